#ifndef KELMORANT_SHARED_LIVEHEAPDUMP_H
#define KELMORANT_SHARED_LIVEHEAPDUMP_H

#include <jni.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/jvmpi.h"
#include "shared/Heapdump.h"

// The heap-dump part of the running agent, which takes dumps through the VM.
class FileDataWriter;
class LiveCpuProfilingSession;
class LiveHeapProfilingSession;

class LiveHeapdump : public Heapdump {
 public:
  // Publishes itself in LiveHeapdumpHelper::liveHeapdump.
  explicit LiveHeapdump(ProfilingSession* session);

  // The merged-tree node with the call path of `node` (a node of any call
  // tree), created when missing. A null node or a thread's root maps to the
  // unknown-stack node (method 0), the marker 1 to the not-recorded node
  // (method 1); a node of the merged tree maps to itself. A size of 0 or
  // more is counted on every node of the path (not on a node that was
  // already merged); a negative one maps without counting. With lock the
  // heap monitor is taken; without, the caller holds it.
  CallStackTree* mergeAllocationBacktrace(JNIEnv* env, CallStackTree* node, int size, bool lock);

  // Takes a heap dump through the VM into a new "kmh" file (the header,
  // then the VM's buffer rewritten record by record); false when the file
  // is complete.
  bool capture(bool optionA, bool optionC, bool primitiveData, bool optionB, JNIEnv* env) override;
  // Agent.triggerHprofDump(null, optionA, hprofOption) of the Java half.
  std::string doHprofDump(bool optionA, bool hprofOption, JNIEnv* env) override;

  // Removes the current dump file (unless temporary snapshots are kept).
  void cleanup() { forgetDumpFile(); }
  // HEAP_DUMP, on the thread that requested the dump; an event that no
  // capture of this thread waits for is ignored. Holds the thread, class
  // and heap monitors (mask 7, in that fixed order) while it rewrites.
  void handleHeapDump(JVMPI_Event* event);

  // Rewrites the VM's buffer into `out`, with the heap part's records and
  // the CPU part's threads (either may be null). False, with the damage
  // logged, when a record runs past the end or a class record names a class
  // the registry does not know (not logged); `out` then holds a partial file.
  // What the next rewrite writes: allocation times, primitive values.
  void setDumpFlags(bool chrono, bool primitiveData) {
    _chrono = chrono;
    _primitiveData = primitiveData;
  }
  bool parseHeapDump(const char* begin, size_t length, LiveHeapProfilingSession* heap, LiveCpuProfilingSession* cpu,
                     FileDataWriter* out);

 private:
  // The capture waiting for its event: set by the requesting thread before
  // it asks, read by the event on the same thread.
  std::atomic<bool> _waiting{false};
  pthread_t _waitingThread{};
  FileDataWriter* _dumpWriter = nullptr;
  bool _delivery = false;  // the event came with a buffer
  bool _parseFailed = false;
};

#endif
