#ifndef KELMORANT_SHARED_METHODSTATS_H
#define KELMORANT_SHARED_METHODSTATS_H

#include <jni.h>

#include "shared/MethodStatsEntry.h"

class DataReader;
class DataWriter;
class LiveProfilingSession;
class MethodDesc;
class ProfilingSession;
struct MethodStatsStackEntry;

// The statistics of single method invocations kept in the method records:
// their recording at each exit and their snapshot form.
class MethodStats {
 public:
  // For a method with statistics: u4 bucket width, the 23 buckets (u4 key and
  // five u4 counts each), then per category s8 sum, u4 minimum (0 while no
  // value was recorded) and u4 maximum. Otherwise a single u4 0.
  static void write(DataWriter* writer, MethodDesc* methodDesc);
  // Reads that form into the record from snapshot version 23 on (earlier
  // versions carry none). False on a read error.
  static bool read(DataReader* reader, MethodDesc* methodDesc, int version);

  // Recording. A method's histogram holds at most 23 distinct duration
  // ranges (bucket keys: multiples of the bucket width); a 24th doubles the
  // width and merges the buckets. Durations are microseconds.
  static unsigned int hash(unsigned int x);
  // The bucket for the value under the width, claiming an empty one when
  // needed; null when all 23 hold other keys.
  static MethodStatsEntry* findBucket(MethodStatsEntry* buckets, int width, unsigned int value);
  // Doubles the method's bucket width and re-buckets its counts. Requires
  // the thread monitor (4): it works in the one scratch table.
  static void enlargeBuckets(MethodDesc* methodDesc);
  static void addTotal(MethodStatsTotals& totals, unsigned int value);
  // Empty totals (minimum "no value yet") and empty buckets; null is ignored.
  static void initialize(MethodStatsTotals* totals);
  static void initialize(MethodStatsEntry* buckets);
  // Back to the initial width with empty buckets and totals; nothing is freed.
  static void reset(MethodDesc* methodDesc);
  // Resets every method record of the session's registry (and their
  // per-class copies) when method-statistics recording is switched on.
  // Takes the class monitor (1).
  static void initialize(ProfilingSession* session, JNIEnv* env);
  // Adds one finished invocation (its four state durations and their sum)
  // unless the method is filtered. Allocation and enlargement take the thread
  // monitor; with strict-method-stats the whole operation does. Without it,
  // two threads counting one method at the same moment may misplace a count
  // during an enlargement, but never write outside the method's tables.
  static void recordMethodExit(JNIEnv* env, LiveProfilingSession* session, MethodDesc* methodDesc,
                               MethodStatsStackEntry& entry);

 private:
  static MethodStatsEntry tempStats[MethodStatsEntry::NUM_BUCKETS];
};

#endif
