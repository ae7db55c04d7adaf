#ifndef KELMORANT_SHARED_LIVECPUPROFILINGSESSION_H
#define KELMORANT_SHARED_LIVECPUPROFILINGSESSION_H

#include "shared/CpuProfilingSession.h"

// The CPU part of the running agent.
class LiveCpuProfilingSession : public CpuProfilingSession {
 public:
  explicit LiveCpuProfilingSession(ProfilingSession* session) : CpuProfilingSession(session) {}
};

#endif
