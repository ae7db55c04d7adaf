#ifndef KELMORANT_SHARED_CALLEESESSION_H
#define KELMORANT_SHARED_CALLEESESSION_H

#include "shared/LiveProfilingSession.h"
#include "shared/NativeLibraryState.h"
#include "shared/kelmorant.h"

class LiveCpuProfilingSession;

// The CPU part that the natives of rewritten code and of the probe handler
// act in; null before the session runs.
inline LiveCpuProfilingSession* calleeCpuPart() {
  LiveProfilingSession* session = kelmorant::initializedSession();
  return session != nullptr ? session->getLiveCpuProfilingSession() : nullptr;
}

// Natives acting for the calling thread cannot do without the session: they
// end the process as a different instance of the library would.
inline LiveCpuProfilingSession* calleeCpuPartOrExit() {
  LiveCpuProfilingSession* cpu = calleeCpuPart();
  if (cpu == nullptr) NativeLibraryState::exitAsDifferentInstance();
  return cpu;
}

#endif
