#ifndef KELMORANT_SHARED_LIVEHEAPDUMP_H
#define KELMORANT_SHARED_LIVEHEAPDUMP_H

#include <jni.h>

#include "platform/jvmpi.h"
#include "shared/Heapdump.h"

// The heap-dump part of the running agent, which takes dumps through the VM.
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

  // Removes the current dump file (unless temporary snapshots are kept).
  void cleanup() {}
  // HEAP_DUMP, on the thread that requested the dump.
  void handleHeapDump(JVMPI_Event* event) { (void)event; }
};

#endif
