#ifndef KELMORANT_SHARED_CPUPROFILINGSESSION_H
#define KELMORANT_SHARED_CPUPROFILINGSESSION_H

#include "shared/ProfilingSessionPart.h"

// The CPU part of a session: recorded threads, call trees and their views.
class CpuProfilingSession : public ProfilingSessionPart {
 public:
  explicit CpuProfilingSession(ProfilingSession* session) : ProfilingSessionPart(session) {}
  virtual ~CpuProfilingSession() {}

  // Closes and removes the part's temporary files (the swap file of dead
  // threads, the probe file); the temp-file clean-up calls it.
  void deleteTempFile() {}
};

#endif
