#ifndef KELMORANT_SHARED_LIVEHEAPPROFILINGSESSION_H
#define KELMORANT_SHARED_LIVEHEAPPROFILINGSESSION_H

#include "shared/HeapProfilingSession.h"

// The heap part of the running agent.
class LiveHeapProfilingSession : public HeapProfilingSession {
 public:
  explicit LiveHeapProfilingSession(ProfilingSession* session) : HeapProfilingSession(session) {}
};

#endif
