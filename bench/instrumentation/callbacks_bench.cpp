// The callbacks of instrumented code: one method entry and exit through the
// live CPU part as the C entries make them (the thread handle resolved
// through the handed-out set, the method through its id, the real agent
// clock, elapsed time, dynamic instrumentation) with 10 frames on the stack,
// against the least such a pair must do in the same run: two reads of the
// agent clock and one child look-up; and the thread recorder's own entry and
// exit under the callbacks. The entry finds its node already made,
// as in steady recording.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/Instrumenter.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"
#include "shared/MethodIdTable.h"
#include "shared/RecordingClock.h"
#include "shared/SessionConfig.h"
#include "shared/ThreadHandleSet.h"

namespace {

const int kDepth = 10;
const int kFirstId = 900000;  // far from the ids the driver hands out

// A live session with dynamic instrumentation and its live CPU part.
class BenchSession : public LiveProfilingSession {
 public:
  BenchSession() {
    SessionConfig* config = new SessionConfig();
    config->instrumentationType = 1;
    config->timeType = 1;
    setSessionConfig(config);
    _cpuProfilingSession = new LiveCpuProfilingSession(this);
  }
  LiveCpuProfilingSession* cpu() { return getLiveCpuProfilingSession(); }
};

struct Workload {
  BenchSession session;
  ClassData owner{"bench.Workload", ClassData::KIND_ORDINARY};
  std::vector<std::unique_ptr<MethodDesc>> methods;
  LiveThreadManager* thread = nullptr;
  ThreadHandleSet handles;
  long long handle = 0;
  JNIEnv* env = reinterpret_cast<JNIEnv*>(0x1000);

  Workload() {
    for (int i = 0; i < kDepth; ++i) {
      const std::string name = "m" + std::to_string(i);
      methods.emplace_back(new MethodDesc(&owner, name.c_str(), static_cast<int>(name.size()), "()V", 3, nullptr,
                                          nullptr));
      methods.back()->instrumentationState = 1;
      Instrumenter::idToMethodDesc->put(kFirstId + i, methods.back().get());
    }
    thread = new LiveThreadManager(&session, env, nullptr);
    thread->setInstrumentationRecord(true);
    thread->callStackSynced = true;  // the stack was rebuilt before
    handles.add(thread);
    handle = static_cast<long long>(reinterpret_cast<std::uintptr_t>(thread));
    // Nine frames below the measured call, which is frame ten; its node exists.
    for (int i = 0; i < kDepth; ++i) enter(kFirstId + i);
    exit(kFirstId + kDepth - 1);
  }
  ~Workload() { delete thread; }
  long long enter(int id) {
    return session.cpu()->agentMethodEntry(env, id, 0, false, false, handles.find(handle), true);
  }
  long long exit(int id) { return session.cpu()->agentMethodExit(env, id, false, handles.find(handle)); }
};

void BM_CallbackEntryExitPair(benchmark::State& state) {
  Workload workload;
  const int leaf = kFirstId + kDepth - 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(workload.enter(leaf));
    benchmark::DoNotOptimize(workload.exit(leaf));
  }
  if (workload.thread->getDepth() != kDepth - 1) state.SkipWithError("the frame stack drifted");
}
BENCHMARK(BM_CallbackEntryExitPair);

// The thread recorder's share of the pair, for comparison.
void BM_RecorderEntryExitPair(benchmark::State& state) {
  Workload workload;
  MethodDesc* leaf = workload.methods.back().get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(workload.thread->methodEntry(workload.env, leaf, 0, 0, false, true));
    benchmark::DoNotOptimize(workload.thread->methodExit(workload.env, leaf, 0, false));
  }
  if (workload.thread->getDepth() != kDepth - 1) state.SkipWithError("the frame stack drifted");
}
BENCHMARK(BM_RecorderEntryExitPair);

void BM_TwoClockReadsAndAChildLookUp(benchmark::State& state) {
  Workload workload;
  CallStackTree* parent = workload.thread->getCurrentNode();
  const MethodDesc* leaf = workload.methods.back().get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RecordingClock::now());
    benchmark::DoNotOptimize(parent->getChild(leaf, 0));
    benchmark::DoNotOptimize(RecordingClock::now());
  }
}
BENCHMARK(BM_TwoClockReadsAndAChildLookUp);

}  // namespace

BENCHMARK_MAIN();
