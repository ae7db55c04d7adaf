// The recording side of MethodStats: one finished invocation at a time goes
// into its method's histograms and totals.
#include <climits>
#include <cstring>

#include "shared/AgentSwitches.h"
#include "shared/ClassProfilingSession.h"
#include "shared/InternalMonitor.h"
#include "shared/KelmorantAssert.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/MethodStats.h"
#include "shared/MethodStatsEntry.h"
#include "shared/MethodStatsStackEntry.h"

// One scratch table for all methods, which is why enlargements must not overlap.
MethodStatsEntry MethodStats::tempStats[MethodStatsEntry::NUM_BUCKETS];

namespace {

// Gives probe steps from 1 to 21. As 23 is prime, any such step visits all 23 buckets before it
// returns to the first.
const int STEP_MODULUS = 21;

// Holds the thread monitor for the life of the object when asked to.
class ThreadMonitorScope {
 public:
  // With enter false the session is kept as null, and neither constructor nor destructor touches
  // the monitor.
  ThreadMonitorScope(ProfilingSession* session, JNIEnv* env, bool enter)
      : _session(enter ? session : nullptr), _env(env) {
    if (_session != nullptr) _session->enterMonitor(THREAD_MONITOR, _env);
  }
  ~ThreadMonitorScope() {
    if (_session != nullptr) _session->exitMonitor(THREAD_MONITOR, _env);
  }
  // A copy would leave the monitor a second time.
  ThreadMonitorScope(const ThreadMonitorScope&) = delete;
  ThreadMonitorScope& operator=(const ThreadMonitorScope&) = delete;

 private:
  ProfilingSession* _session;
  JNIEnv* _env;
};

// The buckets of the five values under the method's current width; false
// when one of them finds the table full.
bool findBuckets(MethodDesc* methodDesc, const unsigned int* values, MethodStatsEntry** buckets) {
  // All five lookups run even after one fails. Those that succeed may claim empty buckets, which
  // then hold a key with zero counts until a retry finds them again.
  bool found = true;
  for (int c = 0; c < MethodStatsTotals::NUM_CATEGORIES; ++c) {
    buckets[c] = MethodStats::findBucket(methodDesc->methodStatsEntries, methodDesc->methodStatsBucketWidth,
                                         values[c]);
    found = found && buckets[c] != nullptr;
  }
  return found;
}

}  // namespace

// Folds the higher bits into the lower ones. Below 4096 only the last shifts matter: 50 gives 50 ^
// 0 ^ 3 = 49.
unsigned int MethodStats::hash(unsigned int x) {
  const unsigned int h = x ^ (x >> 20) ^ (x >> 12);
  return h ^ (h >> 7) ^ (h >> 4);
}

// Rounds the value down to a multiple of the width and probes from there. With width 10, value 57
// has key 50 and hash 49, so it starts at 49 % 23 = 3 with step 49 % 21 + 1 = 8 and tries buckets
// 3, 18, 10 and so on. The width must be above 1, or the empty mark 1 could be a real key.
MethodStatsEntry* MethodStats::findBucket(MethodStatsEntry* buckets, int width, unsigned int value) {
  const unsigned int bucketWidth = static_cast<unsigned int>(width);
  const unsigned int key = bucketWidth * (value / bucketWidth);
  const unsigned int h = hash(key);
  const int first = static_cast<int>(h % MethodStatsEntry::NUM_BUCKETS);
  const int step = static_cast<int>(h % STEP_MODULUS) + 1;
  int i = first;
  for (;;) {
    MethodStatsEntry& bucket = buckets[i];
    if (bucket.key == key) return &bucket;
    if (bucket.key == MethodStatsEntry::EMPTY_KEY) {
      bucket.key = key;
      return &bucket;
    }
    i -= step;
    if (i < 0) i += MethodStatsEntry::NUM_BUCKETS;
    if (i == first) return nullptr;  // every bucket holds another key
  }
}

// Doubling keeps each old range inside one new range: from width 10 to 20, keys 20 and 30 both go
// to 20. The number of keys cannot grow, so the emptied scratch table has room for each of them.
void MethodStats::enlargeBuckets(MethodDesc* methodDesc) {
  initialize(tempStats);
  const int width = 2 * methodDesc->methodStatsBucketWidth;
  for (int i = 0; i < MethodStatsEntry::NUM_BUCKETS; ++i) {
    const MethodStatsEntry& bucket = methodDesc->methodStatsEntries[i];
    if (bucket.key == MethodStatsEntry::EMPTY_KEY) continue;
    MethodStatsEntry* newEntry = findBucket(tempStats, width, bucket.key);
    KELMORANT_ASSERT(newEntry);
    for (int c = 0; c < MethodStatsTotals::NUM_CATEGORIES; ++c) newEntry->counts[c] += bucket.counts[c];
  }
  // Copied back in place, so the method keeps the same array and bucket pointers taken earlier
  // still point into it.
  std::memcpy(methodDesc->methodStatsEntries, tempStats, sizeof(tempStats));
  methodDesc->methodStatsBucketWidth = width;
}

void MethodStats::addTotal(MethodStatsTotals& totals, unsigned int value) {
  // The second test admits a first value above the marker, such as 200000000, which is not less
  // than 123456789.
  if (value < totals.min || totals.min == MethodStatsTotals::NO_MIN) totals.min = value;
  if (value > totals.max) totals.max = value;
  totals.sum += value;
}

void MethodStats::initialize(MethodStatsTotals* totals) {
  if (totals == nullptr) return;
  for (int i = 0; i < MethodStatsTotals::NUM_CATEGORIES; ++i) {
    totals[i].sum = 0;
    totals[i].min = MethodStatsTotals::NO_MIN;
    totals[i].max = 0;
  }
}

void MethodStats::initialize(MethodStatsEntry* buckets) {
  if (buckets == nullptr) return;
  for (int i = 0; i < MethodStatsEntry::NUM_BUCKETS; ++i) {
    buckets[i].key = MethodStatsEntry::EMPTY_KEY;
    for (unsigned int& count : buckets[i].counts) count = 0;
  }
}

// A record without tables gets only the width, as both initializers ignore null.
void MethodStats::reset(MethodDesc* methodDesc) {
  methodDesc->methodStatsBucketWidth = MethodDesc::DEFAULT_BUCKET_WIDTH;
  initialize(methodDesc->methodStatsEntries);
  initialize(methodDesc->methodStatsTotals);
}

void MethodStats::initialize(ProfilingSession* session, JNIEnv* env) {
  ClassProfilingSession* registry = session->getClassProfilingSession();
  if (registry == nullptr) return;
  session->enterMonitor(CLASS_MONITOR, env);
  for (MethodDesc* methodDesc : registry->getMethodDescList()) {
    if (methodDesc == nullptr) continue;
    reset(methodDesc);
    // The per-class copies record statistics of their own.
    MethodDesc::CopyMap* copies = methodDesc->classSpecificMethodDescs;
    if (copies == nullptr) continue;
    PHMIterator<MethodDesc, ClassData*> it(copies);
    while (it.hasNext()) {
      MethodDesc* copy = it.next();
      if (copy != nullptr) reset(copy);
    }
  }
  session->exitMonitor(CLASS_MONITOR, env);
}

// Makes sure the tables exist, finds a bucket for each of the five values, enlarging as often as
// needed, and only then counts. Nothing is added before all five buckets are known.
void MethodStats::recordMethodExit(JNIEnv* env, LiveProfilingSession* session, MethodDesc* methodDesc,
                                   MethodStatsStackEntry& entry) {
  if (methodDesc->getIsFiltered(false, false)) return;
  // Held to the end of the method when strict. The scopes below then enter the monitor again on
  // the same thread.
  ThreadMonitorScope strict(session, env, g_exactStatistics);
  if (methodDesc->methodStatsEntries == nullptr) {
    ThreadMonitorScope allocation(session, env, true);
    // Tested again under the monitor: another thread may have allocated meanwhile, and replacing
    // its tables would lose its counts.
    if (methodDesc->methodStatsEntries == nullptr) {
      MethodStatsTotals* totals = new MethodStatsTotals[MethodStatsTotals::NUM_CATEGORIES];
      initialize(totals);
      MethodStatsEntry* buckets = new MethodStatsEntry[MethodStatsEntry::NUM_BUCKETS];
      initialize(buckets);
      methodDesc->methodStatsTotals = totals;
      methodDesc->methodStatsEntries = buckets;
    }
  }
  // The total is computed in 64 bits and saturates in its 32-bit field.
  const unsigned long long sum = static_cast<unsigned long long>(entry.runnable) + entry.waiting +
                                 entry.blocked + entry.netIO;
  const unsigned int values[MethodStatsTotals::NUM_CATEGORIES] = {
      entry.runnable, entry.waiting, entry.blocked, entry.netIO,
      sum > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(sum)};
  MethodStatsEntry* buckets[MethodStatsTotals::NUM_CATEGORIES];
  // One doubling may not be enough: keys 0, 20, 40 and so on under width 10 stay distinct under 20
  // and first merge under 40. All five are looked up again each time, since an enlargement moves
  // keys to other buckets.
  while (!findBuckets(methodDesc, values, buckets)) {
    ThreadMonitorScope enlargement(session, env, true);
    // Another thread may have made room meanwhile.
    if (!findBuckets(methodDesc, values, buckets)) enlargeBuckets(methodDesc);
  }
  // With width 10 and 25 microseconds of runnable time alone, bucket 20 counts categories 0 and 4,
  // and bucket 0 counts the three zero durations.
  for (int c = 0; c < MethodStatsTotals::NUM_CATEGORIES; ++c) {
    addTotal(methodDesc->methodStatsTotals[c], values[c]);
    buckets[c]->counts[c] += 1;
  }
}
