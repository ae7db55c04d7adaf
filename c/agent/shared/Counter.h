#ifndef KELMORANT_SHARED_COUNTER_H
#define KELMORANT_SHARED_COUNTER_H

#include <sys/time.h>

// The agent's clock: every time stamp is a signed 64-bit count of
// microseconds since the start of the wall-clock second in which the agent
// first read the clock, or -1 when the clock cannot be read. It follows the
// wall clock, so a change of the system time moves later stamps.
//
// The first reading is not guarded: two threads reading first at the same
// moment may each set the origin (to the same second, barring a boundary).
class Counter {
 public:
  // Takes the origin from the wall clock now, also when it was already set.
  static void init() {
    struct timeval now;
    if (gettimeofday(&now, nullptr) == 0) s_startTime = static_cast<unsigned int>(now.tv_sec);
    initialized = true;
  }

  // Microseconds since the origin; -1 when the clock cannot be read.
  static long long getUsec() {
    if (!initialized) init();
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0) return -1;
    return (static_cast<long long>(now.tv_sec) - static_cast<long long>(s_startTime)) * 1000000LL +
           static_cast<long long>(now.tv_usec);
  }

  static bool initialized;
  static unsigned int s_startTime;  // whole seconds of the first reading; 0 before
};

#endif
