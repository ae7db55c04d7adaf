/*
 * Holds the process-wide source behind now() and derives thread CPU time from the VM profiling
 * interface.
 */
#include "shared/RecordingClock.h"

#include "shared/Counter.h"
#include "shared/LiveProfiling.h"

RecordingClock::Source RecordingClock::s_source = &Counter::getUsec;

long long RecordingClock::threadCpuTime() {
  JVMPI_Interface* jvmpi = g_profilingInterface;
  if (jvmpi == nullptr) return 0;
  // Integer division drops the remainder: 1999 ns becomes 1.
  return static_cast<long long>(jvmpi->GetCurrentThreadCpuTime()) / 1000;
}

RecordingClock::Source RecordingClock::setSource(Source source) {
  Source former = s_source;
  s_source = source != nullptr ? source : &Counter::getUsec;
  return former;
}
