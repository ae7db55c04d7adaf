#ifndef KELMORANT_SHARED_LIVEHEAPDUMP_H
#define KELMORANT_SHARED_LIVEHEAPDUMP_H

#include "platform/jvmpi.h"
#include "shared/Heapdump.h"

// The heap-dump part of the running agent, which takes dumps through the VM.
class LiveHeapdump : public Heapdump {
 public:
  explicit LiveHeapdump(ProfilingSession* session) : Heapdump(session) {}

  // Removes the current dump file (unless temporary snapshots are kept).
  void cleanup() {}
  // HEAP_DUMP, on the thread that requested the dump.
  void handleHeapDump(JVMPI_Event* event) { (void)event; }
};

#endif
