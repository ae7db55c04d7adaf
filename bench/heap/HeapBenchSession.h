// A live session with the parts an allocation event meets, made as the
// agent's start-up makes them but without a VM: the class registry, the CPU
// part whose recorder for one thread stands in a call stack, the heap part
// recording allocations, and the merged allocation tree. Without the VM
// interface the monitors are not taken, so one thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shared/ClassData.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveHeapdump.h"
#include "shared/LiveHeapdumpHelper.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"

class HeapBenchSession : public LiveProfilingSession {
 public:
  explicit HeapBenchSession(int allocTreeRecordingType) {
    SessionConfig* config = new SessionConfig();
    config->instrumentationType = 2;
    config->timeType = 1;
    config->allocTreeRecordingType = allocTreeRecordingType;
    setSessionConfig(config);
    _classProfilingSession = new LiveClassProfilingSession(this, nullptr);
    _heapProfilingSession = new LiveHeapProfilingSession(this);
    _cpuProfilingSession = new LiveCpuProfilingSession(this);
    LiveHeapdump* dump = new LiveHeapdump(this);
    _heapdump = dump;
    LiveHeapdumpHelper::liveHeapdump = dump;
    thread()->setInstrumentationRecord(true);
    heap()->setAllocRecord(true, false, nullptr);
  }

  LiveHeapProfilingSession* heap() const { return getLiveHeapProfilingSession(); }
  JNIEnv* env() const { return reinterpret_cast<JNIEnv*>(0x1000); }
  LiveThreadManager* thread() { return getLiveCpuProfilingSession()->getThreadManager(env(), true, false); }

  // Methods m0 ... of one class, made once.
  MethodDesc* method(size_t index) {
    while (methods.size() <= index) {
      const std::string name = "m" + std::to_string(methods.size());
      methods.emplace_back(
          new MethodDesc(&owner, name.c_str(), static_cast<int>(name.size()), "()V", 3, nullptr, nullptr));
    }
    return methods[index].get();
  }
  void enter(size_t index) { thread()->methodEntry(nullptr, method(index), 0, 0, false, true); }
  void exit(size_t index) { thread()->methodExit(nullptr, method(index), 0, true); }

  // A class of the registry, as a class load makes it.
  ClassData* addClass(const std::string& name) {
    ClassData* cls = new ClassData(name.c_str(), getClassProfilingSession());
    getClassProfilingSession()->addClassData(cls, nullptr);
    return cls;
  }

 private:
  ClassData owner{"bench.Site", ClassData::KIND_ORDINARY};
  std::vector<std::unique_ptr<MethodDesc>> methods;
};
