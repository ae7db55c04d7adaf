#ifndef KELMORANT_SHARED_RECORDINGCLOCK_H
#define KELMORANT_SHARED_RECORDINGCLOCK_H

// The clocks of CPU recording: the agent clock (Counter, microseconds, -1
// when it cannot be read) and the calling thread's CPU time from the VM.
// Both are read through a replaceable source so that tests can book exact
// times; the default source is one indirect call away from Counter::getUsec.
class RecordingClock {
 public:
  typedef long long (*Source)();

  // Agent-clock microseconds now.
  static long long now() { return s_source(); }
  // The calling thread's CPU time in microseconds (the VM's nanoseconds
  // divided by 1000); 0 without the VM profiling interface, so that estimated
  // CPU time then books nothing.
  static long long threadCpuTime();

  // Replaces the agent-clock source (null restores Counter) and returns the
  // former one.
  static Source setSource(Source source);

 private:
  static Source s_source;
};

#endif
