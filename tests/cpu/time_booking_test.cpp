// Time booking under a controllable clock: elapsed intervals less the call
// overhead, waiting and blocked periods closed by the next event, overrides
// and network I/O, estimated CPU time from the thread's CPU clock, sampled
// periods, the running interval added to a copied tree, the per-frame
// statistics times and the payload time record.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "CpuTestSupport.h"
#include "shared/LiveCpuProfilingHelper.h"

namespace {

using cputest::RecorderTest;
using cputest::render;

// Each test moves the clock by hand, so every expected number follows by arithmetic. Trees are
// written as name(count,time). An event closes the interval since the previous one and books it on
// the node that was current before the event, so enter("b") pays for time spent in a, while b
// itself starts at 0.
class TimeBookingTest : public RecorderTest {
 protected:
  CallStackTree* node(const std::string& name) {
    for (CallStackTree* n = thread_->getCurrentNode(); n != nullptr; n = n->getParent()) {
      if (cputest::nameOf(n) == name) return n;
    }
    return nullptr;
  }
  // The setting comes before the thread, so the replacement thread is created under time type 2
  // and starts with its own CPU factor and an empty sum of wall time.
  void useEstimatedCpuTime() {
    session_.configure([](SessionConfig* config) { config->timeType = 2; });
    newThread();
  }
};

TEST_F(TimeBookingTest, IntervalsLoseTheOverheadAndReachEveryAncestor) {
  enter("a");
  clocks_.advance(100);
  // Of the 100 us since a was entered, 30 are call overhead, so a and the root receive 70.
  enter("b", 0, 30);
  EXPECT_EQ(tree(), "root(0,70)[a(1,70)[b(1,0)]]");
  clocks_.advance(20);
  enter("c", 0, 30);  // 20 us less 30 books 0, not a negative amount
  EXPECT_EQ(tree(), "root(0,70)[a(1,70)[b(1,0)[c(1,0)]]]");
  clocks_.advance(250);
  // The interval of 250 less 30 gives c 220, and b, a and the root receive the same 220. The 5 us
  // before the exit of b then carry no overhead, which makes b 225 and brings a and the root to 70
  // + 225 = 295.
  exit("c", 30);
  clocks_.advance(5);
  exit("b");
  EXPECT_EQ(tree(), "root(0,295)[a(1,295)[b(1,225)[c(1,220)]]]");
  EXPECT_EQ(thread_->getLastEventTime(), clocks_.now());
}

TEST_F(TimeBookingTest, ClockFailureBooksNothingNegative) {
  enter("a");
  clocks_.set(-1);  // a failed reading
  // The exit hands the failed reading back to its caller, and the difference between -1 and the
  // entry time never reaches the tree.
  EXPECT_EQ(exit("a"), -1);
  EXPECT_EQ(tree(), "root(0,0)[a(1,0)]");
}

TEST_F(TimeBookingTest, AnOpenWaitIsClosedByTheNextEntryWithHalfTheOverhead) {
  enter("a");
  // The wait starts 10 us after the entry of a, so of the 110 us up to the next event it covers
  // 100. Half of the 30 us overhead comes off: 100 - 15 = 85.
  thread_->waitingStart = clocks_.now() + 10;
  clocks_.advance(110);
  enter("b", 0, 30);
  CallStackTree* a = root()->getFirstChild();
  ASSERT_NE(a->getMonitorTimeValues(), nullptr);
  EXPECT_EQ(a->getMonitorTimeValues()->getWaitingTime(), 85);
  EXPECT_EQ(a->getMonitorTimeValues()->getWaitingCount(), 1);
  // The same 85 is also kept in the thread's own totals, apart from the node that waited.
  EXPECT_EQ(thread_->getMonitorTimeValues()->getWaitingTime(), 85);
  // Zero means that no wait is open. Without this reset the next event would book the same wait
  // again.
  EXPECT_EQ(thread_->waitingStart, 0);
  // The runnable part excludes the whole waiting period: 110 - 100 - 30 < 0.
  EXPECT_EQ(tree(), "root(0,0)[a(1,0)[b(1,0)]]");
  // A blocked period shorter than half the overhead books 0 but counts.
  thread_->contentionStart = clocks_.now();
  // Here 10 - 15 is negative, so the time is held at 0. The period belongs to b, which was current
  // while the thread was blocked, not to c, whose entry closes it.
  clocks_.advance(10);
  enter("c", 0, 30);
  const MonitorTimeValues* b = root()->getFirstChild()->getFirstChild()->getMonitorTimeValues();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->getBlockingTime(), 0);
  EXPECT_EQ(b->getBlockingCount(), 1);
  EXPECT_EQ(thread_->getMonitorTimeValues()->getBlockingCount(), 1);
}

TEST_F(TimeBookingTest, PeriodsReportedByTheirOwnEventsStayOpen) {
  enter("a");
  thread_->waitingStart = clocks_.now();
  // While this flag is set, a method entry leaves the start of the wait alone, so the full period
  // is still there for the event that ends it. A thread in sleep is treated the same way, on entry
  // and on exit.
  thread_->monitorStateFlag = true;
  clocks_.advance(100);
  enter("b");
  EXPECT_EQ(thread_->waitingStart, clocks_.now() - 100);
  thread_->monitorStateFlag = false;
  thread_->inSleep = true;
  enter("c");
  exit("c");
  EXPECT_NE(thread_->waitingStart, 0);
  // Sampling closes nothing on method events.
  thread_->inSleep = false;
  session_.configure([](SessionConfig* config) { config->instrumentationType = 3; });
  enter("d");
  EXPECT_NE(thread_->waitingStart, 0);
}

TEST_F(TimeBookingTest, OverridesAndNetworkIOBookByTheirState) {
  enter("a");
  struct Case {
    int overrideStatus;  // 0: none
    bool netIO;
    const char* booking;
  };
  // The last row has both an override and open network I/O, and the override decides: its 100 us
  // are waiting time and no network time appears.
  const Case cases[] = {
      {'A', false, "waiting"}, {'@', false, "blocking"}, {'B', false, "netIO"},
      {'?', false, "value"},   {0, true, "netIO"},       {'A', true, "waiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.overrideStatus)) + (c.netIO ? " netIO" : ""));
    newThread();
    session_.configure([](SessionConfig* config) { config->timeType = 1; });
    enter("a");
    // The '?' row shows the difference: it books the full 100, not 100 - 30 = 70. The field is
    // cleared by the event in all rows, including those that did not use it.
    thread_->blockedSinceEvent = 30;  // subtracted only from plain runnable intervals
    thread_->overrideStart = c.overrideStatus != 0 ? clocks_.now() : 0;
    thread_->overrideStatus = c.overrideStatus != 0 ? c.overrideStatus : '?';
    thread_->netIOStart = c.netIO ? clocks_.now() : 0;
    clocks_.advance(100);
    enter("b");
    const CallStackTree* a = root()->getFirstChild();
    const MonitorTimeValues* v = a->getMonitorTimeValues();
    const std::string booking = c.booking;
    EXPECT_EQ(a->getValue(), booking == "value" ? 100 : 0);
    EXPECT_EQ(v != nullptr ? v->getWaitingTime() : 0, booking == "waiting" ? 100 : 0);
    EXPECT_EQ(v != nullptr ? v->getBlockingTime() : 0, booking == "blocking" ? 100 : 0);
    EXPECT_EQ(v != nullptr ? v->getNetIOTime() : 0, booking == "netIO" ? 100 : 0);
    if (v != nullptr) {
      // isEmpty() goes by the counts, so a node can hold 100 us here and still report empty.
      EXPECT_TRUE(v->isEmpty());  // times without counts
    }
    EXPECT_EQ(thread_->blockedSinceEvent, 0);
    if (c.overrideStatus != 0) {
      // The state stays open after the event, but its start moves up to now. If it kept the old
      // start, the next event would book these 100 us a second time.
      EXPECT_EQ(thread_->overrideStart, clocks_.now());
    } else {
      EXPECT_EQ(thread_->netIOStart, clocks_.now());
    }
  }
}

TEST_F(TimeBookingTest, EstimatedCpuTimeSharesCpuTicksByParkedWallTime) {
  useEstimatedCpuTime();
  // This is the factor of a new thread, before any CPU tick has been compared with wall time.
  EXPECT_DOUBLE_EQ(thread_->getCpuFactor(), 0.1);
  clocks_.setCpu(5000);
  enter("a");
  clocks_.advance(300);
  enter("b");
  clocks_.advance(100);
  enter("c");
  // The CPU clock has not moved between these entries, so 300 us for a and 100 us for b are only
  // parked with their nodes, and the tree shows zeros until a tick arrives.
  EXPECT_EQ(tree(), "root(0,0)[a(1,0)[b(1,0)[c(1,0)]]]");
  EXPECT_EQ(thread_->getWallTimeSum(), 400);
  clocks_.advanceCpu(200);
  clocks_.advance(60);
  enter("d");
  // The tick of 200 is spread over the 400 us parked so far, a factor of 200 / 400 = 0.5. That
  // gives a 150 and b 50, and since times include callees, a and the root show 200. The 60 us of c
  // are not part of the division.
  EXPECT_EQ(tree(), "root(0,200)[a(1,200)[b(1,50)[c(1,0)[d(1,0)]]]]");
  EXPECT_DOUBLE_EQ(thread_->getCpuFactor(), 0.5);
  EXPECT_EQ(thread_->getWallTimeSum(), 60);  // the last interval waits for the next tick
}

TEST_F(TimeBookingTest, EstimatedCpuTimeWithAStillCpuClockBooksNothing) {
  useEstimatedCpuTime();
  for (int i = 0; i < 5; ++i) {
    enter("a");
    clocks_.advance(1000);
  }
  for (int i = 0; i < 5; ++i) {
    exit("a");
    clocks_.advance(1000);
  }
  EXPECT_EQ(root()->getValue(), 0);
  // Ten events close nine intervals of 1000 us. The first entry has nothing before it, and the
  // last advance is not followed by an event.
  EXPECT_EQ(thread_->getWallTimeSum(), 9000);
}

TEST_F(TimeBookingTest, EstimatedCpuTimeWithABackwardCpuClockCountsWallTime) {
  useEstimatedCpuTime();
  clocks_.setCpu(1000);
  enter("a");
  clocks_.advance(80);
  enter("b");
  // The CPU clock drops from 1000 to 500, so no usable tick can be formed. The factor becomes 1.0
  // and the 80 us parked for a are booked in full, while the 10 us of b stay parked.
  clocks_.setCpu(500);
  clocks_.advance(10);
  enter("c");
  EXPECT_DOUBLE_EQ(thread_->getCpuFactor(), 1.0);
  EXPECT_EQ(tree(), "root(0,80)[a(1,80)[b(1,0)[c(1,0)]]]");
}

TEST_F(TimeBookingTest, SampledPeriodsByThreadState) {
  struct Case {
    const char* name;
    int overrideStatus;  // 0: none
    bool netIO;
    bool topIsSleep;
    unsigned char status;
    bool hasRun;
    int timeType;
    const char* expected;  // value, waiting, blocking, netIO: "v", "w", "b", "n" or "-"
  };
  // The rows fix the order in which states are asked: an override first, then open network I/O,
  // then a sleep on top of the stack, and the thread status last. Whether the thread has run
  // matters for a runnable status under time type 2 only; under type 1 the period counts either
  // way.
  const Case cases[] = {
      {"runnable, ran", 0, false, false, '?', true, 2, "v"},
      {"runnable, did not run, estimated", 0, false, false, '?', false, 2, "-"},
      {"runnable, did not run, elapsed", 0, false, false, '?', false, 1, "v"},
      {"waiting", 0, false, false, 'A', true, 1, "w"},
      {"blocked", 0, false, false, '@', true, 1, "b"},
      {"other status counts as blocked", 0, false, false, 'B', true, 1, "b"},
      {"sleeping on top", 0, false, true, '?', true, 1, "-"},
      {"sleeping with network I/O open", 0, true, true, '?', true, 1, "n"},
      {"network I/O", 0, true, false, 'A', true, 1, "n"},
      {"override waiting", 'A', true, true, '?', true, 1, "w"},
      {"override network", 'B', false, false, '?', true, 1, "n"},
      {"override blocked", '@', false, false, '?', true, 1, "b"},
      {"override runnable", '?', false, false, 'A', false, 1, "v"},
      {"override of another status", 'x', false, false, '?', true, 1, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.configure([&c](SessionConfig* config) { config->timeType = c.timeType; });
    newThread();
    enter("a");
    // The value 5 only has to differ from 0, which stands for no open period. The 700 passed to
    // sampleTime is booked whole, whatever the start says.
    thread_->overrideStart = c.overrideStatus != 0 ? 5 : 0;
    thread_->overrideStatus = c.overrideStatus;
    thread_->netIOStart = c.netIO ? 5 : 0;
    thread_->threadStatus = c.status;
    thread_->sampleTime(700, c.hasRun, c.topIsSleep);
    const CallStackTree* a = root()->getFirstChild();
    const MonitorTimeValues* v = a->getMonitorTimeValues();
    // Letters are appended for each kind of time found, so a period booked in two places would
    // read "vw" and fail, as would a waiting period without its count of 1.
    std::string got;
    if (a->getValue() == 700 && root()->getValue() == 700) got += "v";
    if (v != nullptr && v->getWaitingTime() == 700 && v->getWaitingCount() == 1) got += "w";
    if (v != nullptr && v->getBlockingTime() == 700 && v->getBlockingCount() == 1) got += "b";
    if (v != nullptr && v->getNetIOTime() == 700 && v->getNetIOCount() == 1) got += "n";
    EXPECT_EQ(got.empty() ? "-" : got, c.expected);
  }
  // Nothing is booked on the root.
  newThread();
  thread_->sampleTime(700, true, false);
  EXPECT_EQ(tree(), "root(0,0)");
}

TEST_F(TimeBookingTest, RunningIntervalIsAddedToACopyUntilTheNextEvent) {
  enter("a");
  clocks_.advance(40);
  RecordingTimes times;
  // The snapshot remembers the node that is current now. addCurrentTime later adds the running
  // time to a node of another tree, which is why the target is passed separately.
  thread_->initRecordingTimes(times);
  EXPECT_EQ(times.currentNode, root()->getFirstChild());
  InstancePool<CallStackTree> pool;
  CallStackTree* copy = cputest::newRoot(&pool);
  CallStackTree* target = copy->addChild(m("a"), 0, &pool);
  thread_->addCurrentTime(times, target, true, 1);
  EXPECT_EQ(render(copy), "root(0,40)[a(0,40)]");
  thread_->addCurrentTime(times, target, true, 3);  // runnable time is not blocking time
  EXPECT_EQ(render(copy), "root(0,40)[a(0,40)]");
  // An open wait: as value with a count, or as waiting time.
  thread_->waitingStart = clocks_.now() - 25;
  thread_->initRecordingTimes(times);
  // The wait has been open for 25 us, so the value goes from 40 to 65. Both the target and its
  // root gain a count of 1.
  thread_->addCurrentTime(times, target, true, 2);
  EXPECT_EQ(render(copy), "root(1,65)[a(1,65)]");
  // Only the 25 us of the open wait are added, 65 + 25 = 90, not the whole 40 us since the last
  // event.
  thread_->addCurrentTime(times, target, true, 4);  // all states: no count
  EXPECT_EQ(render(copy), "root(1,90)[a(1,90)]");
  thread_->addCurrentTime(times, target, false, 2);
  EXPECT_EQ(target->getMonitorTimeValues()->getWaitingTime(), 25);
  EXPECT_EQ(target->getMonitorTimeValues()->getWaitingCount(), 1);
  // After another event the snapshot is stale.
  enter("b");
  // The entry of b has already booked the interval in the thread's own tree. Adding it from the
  // old snapshot would count it twice.
  thread_->addCurrentTime(times, target, true, 4);
  EXPECT_EQ(render(copy), "root(1,90)[a(1,90)]");
  // Without instrumentation recording the snapshot is empty and adds nothing.
  thread_->setInstrumentationRecord(false);
  thread_->initRecordingTimes(times);
  EXPECT_EQ(times.currentNode, nullptr);
  thread_->addCurrentTime(times, target, true, 1);
  EXPECT_EQ(render(copy), "root(1,90)[a(1,90)]");
  copy->freeAll(&pool);
}

TEST_F(TimeBookingTest, RunningOverrideIntervals) {
  enter("a");
  thread_->overrideStart = clocks_.now();
  thread_->overrideStatus = 'A';
  clocks_.advance(30);
  RecordingTimes times;
  thread_->initRecordingTimes(times);
  InstancePool<CallStackTree> pool;
  CallStackTree* copy = cputest::newRoot(&pool);
  CallStackTree* target = copy->addChild(m("a"), 0, &pool);
  thread_->addCurrentTime(times, target, true, 1);  // a waiting override is not runnable
  EXPECT_EQ(render(copy), "root(0,0)[a(0,0)]");
  thread_->addCurrentTime(times, target, false, 2);
  EXPECT_EQ(target->getMonitorTimeValues()->getWaitingTime(), 30);
  // A running override gives time without a count, unlike the open wait in the test above, which
  // counts once.
  EXPECT_EQ(target->getMonitorTimeValues()->getWaitingCount(), 0);
  thread_->addCurrentTime(times, target, true, 4);
  EXPECT_EQ(render(copy), "root(0,30)[a(0,30)]");
  copy->freeAll(&pool);
}

TEST_F(TimeBookingTest, StatisticsTimesAccumulateOnEveryOpenFrameAndSaturate) {
  thread_->setStatisticsRecord(true);
  enter("a");
  clocks_.advance(10);
  enter("b");
  clocks_.advance(7);
  thread_->recordStatsTime('A', 3);
  thread_->recordStatsTime('@', 4);
  thread_->recordStatsTime('B', 5);
  // An unknown status and a negative amount are both dropped: no entry below shows the 99 or the
  // -1.
  thread_->recordStatsTime('x', 99);
  thread_->recordStatsTime('?', -1);
  ASSERT_NE(thread_->getStatsStack(), nullptr);
  const std::vector<MethodStatsStackEntry>& stack = *thread_->getStatsStack();
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack[0].runnable, 10u);
  // The 10 us were booked when b was entered, before b had a stack entry of its own. The 7 us
  // after that have not been closed by an event.
  EXPECT_EQ(stack[1].runnable, 0u);
  for (const MethodStatsStackEntry& entry : stack) {
    EXPECT_EQ(entry.waiting, 3u);
    EXPECT_EQ(entry.blocked, 4u);
    EXPECT_EQ(entry.netIO, 5u);
  }
  // The fields are unsigned int and hold at most 4294967295, so 5000000000 stops at that limit
  // instead of wrapping round to a small number.
  thread_->recordStatsTime('?', 5000000000LL);
  EXPECT_EQ(stack[0].runnable, UINT_MAX);
  thread_->setStatisticsRecord(false);
  // The stack is given up at the next entry after recording is switched off, so the reference
  // taken above must not be used from here on.
  enter("c");
  EXPECT_EQ(thread_->getStatsStack(), nullptr);
}

TEST_F(TimeBookingTest, PayloadTimeRecord) {
  enter("a");
  long long record[7];
  clocks_.advance(100);
  thread_->waitingSincePayload = 30;
  thread_->fillAnnotationInfo(nullptr, record, 0, false, 0, nullptr);
  EXPECT_EQ(record[0], 0);
  // The cast to the base class comes first because the record holds the address of the
  // ThreadManager part, which need not equal that of the derived object.
  EXPECT_EQ(record[1], reinterpret_cast<long long>(static_cast<ThreadManager*>(thread_.get())));
  EXPECT_EQ(record[2], 70);  // runnable since the base time: 100 - 30
  EXPECT_EQ(record[3], 30);
  EXPECT_EQ(record[4], 0);
  EXPECT_EQ(record[5], 0);
  EXPECT_EQ(record[6], clocks_.now());
  // Writing the record uses up the waiting time, so the next record does not report these 30 us
  // again.
  EXPECT_EQ(thread_->waitingSincePayload, 0);
  // With a call site: the current node receives an annotation id once.
  clocks_.advance(10);
  thread_->fillAnnotationInfo(nullptr, record, 0, true, 0, nullptr);
  EXPECT_NE(record[0], 0);
  EXPECT_EQ(record[0], root()->getFirstChild()->getAnnotationId());
  // The runnable time runs on from record to record: 70 + 10 = 80. The 30 us of waiting stay
  // deducted although their field was cleared.
  EXPECT_EQ(record[2], 80);
  const long long id = record[0];
  thread_->fillAnnotationInfo(nullptr, record, 0, true, 0, nullptr);
  EXPECT_EQ(record[0], id);
  // Estimated CPU time reports the thread's CPU clock.
  useEstimatedCpuTime();
  clocks_.setCpu(1234);
  thread_->fillAnnotationInfo(nullptr, record, 0, false, 0, nullptr);
  EXPECT_EQ(record[2], 1234);
}

TEST_F(TimeBookingTest, PayloadCallSiteFallsBackWhenOnlyFilteredCodeRuns) {
  methods_.filtered("java.F.f");
  enter("java.F.f");
  long long record[7];
  // The flag is static and outlives the test, so it is set explicitly for both halves and put back
  // to false before the checks.
  LiveCpuProfilingHelper::cpuRecording = false;
  thread_->fillAnnotationInfo(nullptr, record, 0, true, 0, nullptr);
  EXPECT_EQ(record[0], 0);
  LiveCpuProfilingHelper::cpuRecording = true;
  thread_->fillAnnotationInfo(nullptr, record, 0, true, 0, nullptr);
  LiveCpuProfilingHelper::cpuRecording = false;
  EXPECT_NE(record[0], 0);
  // With the flag on, the root takes the place of the filtered method as call site and receives
  // the annotation id.
  EXPECT_EQ(record[0], root()->getAnnotationId());
}

}  // namespace
