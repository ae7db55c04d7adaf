#ifndef KELMORANT_SHARED_METHODSTATSSTACKENTRY_H
#define KELMORANT_SHARED_METHODSTATSSTACKENTRY_H

// The durations one recorded frame accumulates while it is on the stack, per
// thread state (microseconds): what method statistics record at its exit.
struct MethodStatsStackEntry {
  unsigned int runnable;
  unsigned int waiting;
  unsigned int blocked;
  unsigned int netIO;
};

#endif
