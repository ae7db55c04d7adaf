// Method statistics: the bucket keys and their double hashing, the table
// filling up and doubling its width, the totals with their minimum
// sentinel, saturating totals, filtered methods, the reset, and invocations
// recorded by the thread recorder at their exit.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>

#include "CpuTestSupport.h"
#include "shared/ClassProfilingSession.h"
#include "shared/MethodStats.h"
#include "shared/MethodStatsEntry.h"

namespace {

using cputest::Methods;
using cputest::RecorderTest;

// A standalone bucket table for tests that call findBucket directly, without a method record. It
// must be initialised first: 0 is a real bucket key, so zeroed memory would not mean an empty
// table.
struct Buckets {
  Buckets() { MethodStats::initialize(entries); }
  MethodStatsEntry entries[MethodStatsEntry::NUM_BUCKETS];
};

// Builds one finished invocation. Its parts are added to the categories in argument order, with
// runnable at index 0, waiting at 1 and blocked at 2. Index 4 holds the total of all four parts.
MethodStatsStackEntry invocation(unsigned runnable, unsigned waiting = 0, unsigned blocked = 0, unsigned netIO = 0) {
  return MethodStatsStackEntry{runnable, waiting, blocked, netIO};
}

// The count of one category summed over all buckets.
unsigned countOf(const MethodDesc* method, int category) {
  // One recorded invocation adds one count per category, so this sum equals the number of
  // invocations however the buckets are laid out. The method needs at least one recorded
  // invocation before the call, because the bucket array is null until then.
  unsigned sum = 0;
  for (int i = 0; i < MethodStatsEntry::NUM_BUCKETS; ++i) sum += method->methodStatsEntries[i].counts[category];
  return sum;
}

// The count of one category in the bucket with the given key (0 when none).
unsigned countAt(const MethodDesc* method, unsigned key, int category) {
  for (int i = 0; i < MethodStatsEntry::NUM_BUCKETS; ++i) {
    if (method->methodStatsEntries[i].key == key) return method->methodStatsEntries[i].counts[category];
  }
  return 0;
}

TEST(MethodStatsBuckets, HashMixesTheKey) {
  const struct {
    unsigned in;
    unsigned out;
  } cases[] = {{0, 0}, {50, 49}, {1u << 20, 1122579}, {123456789, 119583776}, {0xFFFFFFFFu, 4059098911u}};
  for (const auto& c : cases) EXPECT_EQ(MethodStats::hash(c.in), c.out) << c.in;
}

TEST(MethodStatsBuckets, BucketsAreKeyedByTheLowerBoundOfTheirRange) {
  Buckets b;
  // The key is the value rounded down to a multiple of the width: with width 50, the values 0 to
  // 49 share key 0 and 50 opens the next bucket.
  MethodStatsEntry* zero = MethodStats::findBucket(b.entries, 50, 0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->key, 0u);
  EXPECT_EQ(MethodStats::findBucket(b.entries, 50, 49), zero);
  MethodStatsEntry* fifty = MethodStats::findBucket(b.entries, 50, 50);
  ASSERT_NE(fifty, nullptr);
  EXPECT_NE(fifty, zero);
  EXPECT_EQ(fifty->key, 50u);
  // hash(50) is 49 and 49 % 23 is 3, while key 0 hashes to slot 0. The two keys do not collide, so
  // the first probe already decides the slot.
  EXPECT_EQ(fifty - b.entries, static_cast<long>(MethodStats::hash(50) % 23));
}

TEST(MethodStatsBuckets, TwentyThreeKeysFillTheTable) {
  Buckets b;
  std::set<MethodStatsEntry*> used;
  for (unsigned k = 0; k < 23; ++k) {
    // The offset of 7 makes the rounding visible: k = 2 looks up 107 and must get key 100.
    MethodStatsEntry* bucket = MethodStats::findBucket(b.entries, 50, k * 50 + 7);
    ASSERT_NE(bucket, nullptr) << k;
    EXPECT_EQ(bucket->key, k * 50);
    used.insert(bucket);
  }
  // 23 distinct pointers show that probing reached every slot and gave none to two keys.
  EXPECT_EQ(used.size(), 23u);
  // 1150 would be a 24th key. Null reports the full table, and recordMethodExit answers that case
  // by doubling the width.
  EXPECT_EQ(MethodStats::findBucket(b.entries, 50, 23 * 50), nullptr);
  // Known keys are still found in a full table.
  EXPECT_EQ(MethodStats::findBucket(b.entries, 50, 1100)->key, 1100u);
}

class MethodStatsRecordingTest : public ::testing::Test {
 protected:
  // Hands over a finished invocation with chosen times, so these tests need neither a thread
  // recorder nor a clock.
  void record(MethodDesc* method, MethodStatsStackEntry entry) {
    MethodStats::recordMethodExit(nullptr, session_.get(), method, entry);
  }
  cputest::TestSession session_;
  Methods methods_;
};

TEST_F(MethodStatsRecordingTest, TheTwentyFourthKeyDoublesTheWidthAndKeepsEveryCount) {
  MethodDesc* method = methods_.get("m");
  EXPECT_EQ(method->methodStatsEntries, nullptr);
  // All categories share one table. Runnable and total use the same keys, 0 to 1100, and the other
  // parts fall on key 0, so exactly 23 keys are taken.
  for (unsigned k = 0; k < 23; ++k) record(method, invocation(k * 50));
  EXPECT_EQ(method->methodStatsBucketWidth, 50);
  // Key 1150 finds no slot. At width 100 the old keys pair up, 0 with 50 and so on, which leaves
  // 12 keys and merges their counts.
  record(method, invocation(23 * 50));
  EXPECT_EQ(method->methodStatsBucketWidth, 100);
  EXPECT_EQ(countOf(method, 0), 24u);  // runnable
  EXPECT_EQ(countOf(method, 1), 24u);  // waiting: every invocation at 0
  EXPECT_EQ(countOf(method, 4), 24u);  // total
  EXPECT_EQ(countAt(method, 0, 0), 2u);    // 0 and 50
  EXPECT_EQ(countAt(method, 100, 0), 2u);  // 100 and 150
  // One count was moved here from the old bucket 1100; the other is the invocation of 1150 that
  // forced the doubling.
  EXPECT_EQ(countAt(method, 1100, 0), 2u);
  EXPECT_EQ(countAt(method, 0, 1), 24u);
  // Totals add the exact values, not bucket keys, so the doubling leaves them alone: 50 * (0 + ...
  // + 23) = 13800.
  EXPECT_EQ(method->methodStatsTotals[0].sum, 50ull * (23 * 24 / 2));
  EXPECT_EQ(method->methodStatsTotals[0].min, 0u);
  EXPECT_EQ(method->methodStatsTotals[0].max, 1150u);
}

TEST_F(MethodStatsRecordingTest, TotalsAndTheirMinimumSentinel) {
  MethodDesc* method = methods_.get("m");
  record(method, invocation(0, 70, 5, 1));
  // The pointer is used again after the second record, so the totals have to be updated in place.
  const MethodStatsTotals* totals = method->methodStatsTotals;
  ASSERT_NE(totals, nullptr);
  EXPECT_EQ(totals[0].min, 0u);  // a first value of 0 replaces the sentinel
  EXPECT_EQ(totals[1].min, 70u);
  EXPECT_EQ(totals[4].min, 76u);
  EXPECT_EQ(totals[4].max, 76u);
  record(method, invocation(10, 30, 0, 0));
  EXPECT_EQ(totals[0].min, 0u);
  EXPECT_EQ(totals[0].max, 10u);
  EXPECT_EQ(totals[1].min, 30u);
  EXPECT_EQ(totals[2].min, 0u);
  EXPECT_EQ(totals[4].sum, 76u + 40u);
  EXPECT_EQ(countAt(method, 50, 4), 1u);  // the total of 76
  EXPECT_EQ(countAt(method, 0, 4), 1u);   // the total of 40
}

TEST_F(MethodStatsRecordingTest, TotalsSaturateInTheirThirtyTwoBits) {
  MethodDesc* method = methods_.get("m");
  // The sum of the parts would wrap around to 4. It is clamped to UINT_MAX instead, and the
  // clamped value is what reaches max and sum.
  record(method, invocation(UINT_MAX - 5, 10, 0, 0));
  EXPECT_EQ(method->methodStatsTotals[4].max, UINT_MAX);
  EXPECT_EQ(method->methodStatsTotals[4].sum, static_cast<unsigned long long>(UINT_MAX));
  EXPECT_EQ(countOf(method, 4), 1u);
}

TEST_F(MethodStatsRecordingTest, FilteredMethodsRecordNothing) {
  MethodDesc* method = methods_.filtered("java.F.f");
  record(method, invocation(10));
  EXPECT_EQ(method->methodStatsEntries, nullptr);
  EXPECT_EQ(method->methodStatsTotals, nullptr);
}

TEST_F(MethodStatsRecordingTest, ResetReturnsToTheInitialWidthWithEmptyBuckets) {
  MethodDesc* method = methods_.get("m");
  // The values run to 4950. The width doubles at 1150, at 2300 and at 4600, since 23 buckets cover
  // 1150, 2300 and 4600 at widths 50, 100 and 200.
  for (unsigned k = 0; k < 100; ++k) record(method, invocation(k * 50));
  EXPECT_EQ(method->methodStatsBucketWidth, 400);
  MethodStats::reset(method);
  EXPECT_EQ(method->methodStatsBucketWidth, 50);
  // A reset empties the arrays but keeps them allocated.
  ASSERT_NE(method->methodStatsEntries, nullptr);
  for (int i = 0; i < MethodStatsEntry::NUM_BUCKETS; ++i) {
    EXPECT_EQ(method->methodStatsEntries[i].key, MethodStatsEntry::EMPTY_KEY);
    EXPECT_EQ(method->methodStatsEntries[i].counts[0], 0u);
  }
  for (int c = 0; c < MethodStatsTotals::NUM_CATEGORIES; ++c) {
    // Were the minimum reset to 0, no later invocation could lower it, and it would stay 0 for
    // good.
    EXPECT_EQ(method->methodStatsTotals[c].min, MethodStatsTotals::NO_MIN);
    EXPECT_EQ(method->methodStatsTotals[c].sum, 0u);
  }
}

// A session with a class registry, as the running agent has.
class RegistrySession : public LiveProfilingSession {
 public:
  RegistrySession() {
    setSessionConfig(new SessionConfig());
    _classProfilingSession = new ClassProfilingSession(this);
  }
};

TEST(MethodStatsReset, SwitchingStatisticsOnResetsEveryRecordAndCopy) {
  // Both classes are declared before the session and so are destroyed after it, which keeps them
  // valid while the session still holds records that refer to them.
  std::unique_ptr<ClassData> owner(new ClassData("R", ClassData::KIND_ORDINARY));
  std::unique_ptr<ClassData> concrete(new ClassData("S", ClassData::KIND_ORDINARY));
  RegistrySession session;
  MethodDesc* method = new MethodDesc(owner.get(), "m", 1, "()V", 3, nullptr, nullptr);
  session.getClassProfilingSession()->addMethodDesc(method, nullptr);
  MethodDesc* copy = method->getMethodDescForSpecificClassData(concrete.get(), &session);
  ASSERT_NE(copy, method);
  for (MethodDesc* target : {method, copy}) {
    // The values run to 1450, past the 1150 that forces one doubling, so each record has a changed
    // width for the reset to undo.
    for (unsigned k = 0; k < 30; ++k) {
      MethodStatsStackEntry entry = invocation(k * 50);
      MethodStats::recordMethodExit(nullptr, &session, target, entry);
    }
    EXPECT_EQ(target->methodStatsBucketWidth, 100);
  }
  // Only the session is passed, so the method and its copy for class S both have to be found
  // through the class registry.
  MethodStats::initialize(&session, nullptr);
  for (MethodDesc* target : {method, copy}) {
    EXPECT_EQ(target->methodStatsBucketWidth, 50);
    EXPECT_EQ(countOf(target, 0), 0u);
    EXPECT_EQ(target->methodStatsTotals[0].min, MethodStatsTotals::NO_MIN);
  }
}

class RecordedStatsTest : public RecorderTest {};

TEST_F(RecordedStatsTest, EachRecordedExitAddsItsInvocation) {
  // Switched on before the first entry, so both invocations are followed from their start.
  thread_->setStatisticsRecord(true);
  enter("outer");
  clocks_.advance(10);
  enter("inner");
  clocks_.advance(120);
  exit("inner");
  // Opens a waiting period by hand inside outer, without entering a sleep or wait method; the exit
  // of outer closes it.
  thread_->waitingStart = clocks_.now();
  clocks_.advance(60);
  exit("outer", 30);
  const MethodDesc* inner = m("inner");
  const MethodDesc* outer = m("outer");
  ASSERT_NE(inner->methodStatsTotals, nullptr);
  EXPECT_EQ(inner->methodStatsTotals[0].sum, 120u);
  // 120 lies in the range 100 to 149 of the initial width 50.
  EXPECT_EQ(countAt(inner, 100, 0), 1u);
  ASSERT_NE(outer->methodStatsTotals, nullptr);
  // Runnable: 10 before inner, 120 inside it; the wait of 60 less half the
  // overhead is waiting time, and the interval after it books nothing more.
  EXPECT_EQ(outer->methodStatsTotals[0].sum, 130u);
  EXPECT_EQ(outer->methodStatsTotals[1].sum, 45u);
  // 130 + 45 = 175, although 190 us passed: the 15 us of half the overhead are booked in no
  // category.
  EXPECT_EQ(outer->methodStatsTotals[4].sum, 175u);
  // Each exit must take its own entry off the stack, or a later exit would pick up the times of
  // another invocation.
  EXPECT_TRUE(thread_->getStatsStack()->empty());
}

}  // namespace
