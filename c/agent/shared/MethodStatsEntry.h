#ifndef KELMORANT_SHARED_METHODSTATSENTRY_H
#define KELMORANT_SHARED_METHODSTATSENTRY_H

// One bucket of a method's histogram of invocation durations: the lower
// bound of its duration range (1 marks an empty bucket) and one count per
// category (runnable, waiting, blocked, network I/O, total).
struct MethodStatsEntry {
  static constexpr int NUM_BUCKETS = 23;
  static constexpr unsigned int EMPTY_KEY = 1;

  unsigned int key;
  unsigned int counts[5];
};

// Sum, minimum and maximum of one category of a method's invocations.
struct MethodStatsTotals {
  static constexpr int NUM_CATEGORIES = 5;
  static constexpr unsigned int NO_MIN = 123456789;  // "no value yet"

  unsigned long long sum;
  unsigned int min;
  unsigned int max;
};

#endif
