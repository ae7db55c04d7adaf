// The CPU part's monitor event handlers: which switches and thresholds let
// them record, the monitor records they make and re-key, the history of
// finished periods, and the reset of the monitor statistics.
#include <gtest/gtest.h>

#include "CpuPartFixture.h"
#include "shared/LiveMonitorManager.h"
#include "shared/LiveProfiling.h"
#include "shared/MonitorEntry.h"

namespace {

using cputest::CpuPartTest;

// Every test starts with the thread t_ inside one open call of method a, monitor profiling on and
// thread profiling off. The switches are static and outlive a test, so the constructor sets all
// three and the destructor turns monitor profiling off again.
class MonitorEventsTest : public CpuPartTest {
 protected:
  MonitorEventsTest() {
    LiveProfiling::monitorProfiling = true;
    LiveProfiling::threadProfiling = false;
    LiveProfiling::recordThreadProfiling = true;
    t_ = thread("t");
    // The open call gives the thread a current node, which the sleep test reads its waiting time
    // from.
    t_->methodEntry(nullptr, m("a"), 0, 0, true, true);
  }
  ~MonitorEventsTest() override {
    LiveProfiling::monitorProfiling = false;
    LiveProfiling::recordThreadProfiling = true;
  }
  // The handlers take two environments, and passing this handle for both makes t_ the reporting
  // thread as well as the affected one.
  JNIEnv* env() const { return t_->getThreadHandle(); }
  // A blocked period of `length` on the monitor, as the VM reports it.
  void block(bool raw, void* monitor, long long length) {
    // The enter stamps the start of the period from the test clock and the entered measures up to
    // the advanced clock, so the recorded duration is exactly `length`. Both calls must name the
    // same thread, kind and monitor.
    cpu_->handleMonitorContendedEnter(raw, env(), env(), monitor, nullptr, false);
    clocks_.advance(length);
    cpu_->handleMonitorContendedEntered(raw, env(), env(), monitor);
  }
  // Waits take no raw flag, and their time lands in the record of an object monitor.
  void wait(void* monitor, long long length) {
    cpu_->handleMonitorWait(env(), env(), monitor, false);
    clocks_.advance(length);
    cpu_->handleMonitorWaited(env(), env(), monitor);
  }
  // Object and raw monitors are kept in two separate collections, so each kind is counted by
  // itself.
  int managers(bool raw) { return cpu_->getMonitorManagers(raw)->size(); }

  LiveThreadManager* t_;
};

TEST_F(MonitorEventsTest, PeriodsOfJavaAndRawMonitorsReachTheirRecordsAndTheHistory) {
  block(false, identity(1), 100);
  block(true, identity(2), 40);
  wait(identity(1), 70);
  ASSERT_EQ(managers(false), 1);
  ASSERT_EQ(managers(true), 1);
  LiveMonitorManager* object = cpu_->getMonitorManagers(false)->get(identity(1));
  LiveMonitorManager* raw = cpu_->getMonitorManagers(true)->get(identity(2));
  EXPECT_EQ(object->getMonitorTimeValues()->getBlockingTime(), 100);
  EXPECT_EQ(object->getMonitorTimeValues()->getWaitingTime(), 70);
  EXPECT_EQ(raw->getMonitorTimeValues()->getBlockingTime(), 40);
  // Both kinds draw display ids from one counter: the object monitor was seen first, so the raw
  // one gets the next number.
  EXPECT_EQ(raw->getDisplayId(), object->getDisplayId() + 1);
  const std::vector<MonitorEntry*>& history = cpu_->getMonitorEntries();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0]->type, MonitorEntry::TYPE_BLOCKED);
  EXPECT_FALSE(history[0]->raw);
  EXPECT_EQ(history[0]->duration, 100);
  EXPECT_EQ(history[0]->threadManager, static_cast<ThreadManager*>(t_));
  EXPECT_TRUE(history[1]->raw);
  EXPECT_EQ(history[1]->classData, nullptr);
  EXPECT_EQ(history[1]->displayId, raw->getDisplayId());
  EXPECT_EQ(history[2]->type, MonitorEntry::TYPE_WAITING);
  EXPECT_EQ(history[2]->ownerThreadManager, nullptr);
  // The thread's own totals mix both kinds: one object and one raw period give a count of 2, while
  // each monitor record holds only its own.
  EXPECT_EQ(t_->getMonitorTimeValues()->getBlockingCount(), 2);
}

TEST_F(MonitorEventsTest, AnEntryAsLongAsTheThresholdIsKept) {
  // The block threshold comes first, the wait threshold second. A period equal to its threshold is
  // kept, so of 49, 50, 79 and 80 the history gets only 50 and 80.
  cpu_->setMonitorThresholds(50, 80);
  block(false, identity(1), 49);
  block(false, identity(1), 50);
  wait(identity(1), 79);
  wait(identity(1), 80);
  ASSERT_EQ(cpu_->getMonitorEntries().size(), 2u);
  EXPECT_EQ(cpu_->getMonitorEntries()[0]->duration, 50);
  EXPECT_EQ(cpu_->getMonitorEntries()[1]->duration, 80);
  // Every period still counts in the totals.
  EXPECT_EQ(cpu_->getMonitorManagers(false)->get(identity(1))->getMonitorTimeValues()->getBlockingCount(), 2);
}

TEST_F(MonitorEventsTest, ThresholdsFromTwoBillionSwitchTheRecordsOffButNotTheThreadsState) {
  // A block threshold of 2000000000 works as an off switch, not as a very long limit: even the
  // enter makes no record. The wait threshold of 0 lets every wait through.
  cpu_->setMonitorThresholds(2000000000, 0);
  cpu_->handleMonitorContendedEnter(false, env(), env(), identity(1), nullptr, false);
  EXPECT_EQ(t_->contentionStart, clocks_.now());
  EXPECT_EQ(t_->getThreadStatus(), LiveThreadManager::STATUS_BLOCKED);
  EXPECT_EQ(managers(false), 0);
  clocks_.advance(100);
  cpu_->handleMonitorContendedEntered(false, env(), env(), identity(1));
  EXPECT_TRUE(cpu_->getMonitorEntries().empty());
  // The thread's totals don't depend on the thresholds, so the 100 is counted although no record
  // and no history entry exist.
  EXPECT_EQ(t_->getMonitorTimeValues()->getBlockingTime(), 100);
  wait(identity(1), 10);  // waits are still recorded
  EXPECT_EQ(managers(false), 1);
  EXPECT_EQ(cpu_->getMonitorEntries().size(), 1u);
}

TEST_F(MonitorEventsTest, WithoutMonitorOrThreadProfilingNothingHappens) {
  LiveProfiling::monitorProfiling = false;
  // With both switches off the handlers leave even the thread's own totals alone, so the later
  // check for exactly 100 sees the second period only.
  block(false, identity(1), 100);
  EXPECT_EQ(t_->getMonitorTimeValues()->getBlockingCount(), 0);
  // Thread profiling alone keeps the thread's state, without monitor records.
  LiveProfiling::threadProfiling = true;
  block(false, identity(1), 100);
  EXPECT_EQ(t_->getMonitorTimeValues()->getBlockingTime(), 100);
  EXPECT_EQ(managers(false), 0);
  EXPECT_TRUE(cpu_->getMonitorEntries().empty());
}

TEST_F(MonitorEventsTest, TheHistoryIsKeptOnlyWhileThreadStatesAreRecorded) {
  // This switch governs the history alone; the totals of the monitor record still grow by the full
  // 100.
  LiveProfiling::recordThreadProfiling = false;
  block(false, identity(1), 100);
  EXPECT_TRUE(cpu_->getMonitorEntries().empty());
  EXPECT_EQ(cpu_->getMonitorManagers(false)->get(identity(1))->getMonitorTimeValues()->getBlockingTime(), 100);
}

TEST_F(MonitorEventsTest, HiddenThreadsRecordNoMonitorEvents) {
  LiveThreadManager* hidden = thread("_kelmorant_x");
  // The name makes the thread hidden, and the rest of the test means nothing unless that holds.
  ASSERT_TRUE(hidden->getIgnored());
  cpu_->handleMonitorContendedEnter(false, hidden->getThreadHandle(), hidden->getThreadHandle(), identity(1), nullptr,
                                    false);
  // A start of 0 means that no period is open, so a matching entered event would have nothing to
  // measure.
  EXPECT_EQ(hidden->contentionStart, 0);
  EXPECT_EQ(managers(false), 0);
}

TEST_F(MonitorEventsTest, AMovedObjectKeepsItsRecordUnderTheNewIdentity) {
  block(false, identity(1), 10);
  // The raw monitor shares its address with the object on purpose: the move below must touch the
  // object's record only.
  block(true, identity(1), 10);
  LiveMonitorManager* record = cpu_->getMonitorManagers(false)->get(identity(1));
  JVMPI_Event move{};
  move.event_type = JVMPI_EVENT_OBJECT_MOVE;
  move.u.obj_move.obj_id = static_cast<jobjectID>(identity(1));
  move.u.obj_move.new_obj_id = static_cast<jobjectID>(identity(5));
  cpu_->handleObjectMove(&move);
  EXPECT_EQ(cpu_->getMonitorManagers(false)->get(identity(1)), nullptr);
  // The same record is re-keyed, not copied, so its totals and display id survive and pointers to
  // it stay valid.
  EXPECT_EQ(cpu_->getMonitorManagers(false)->get(identity(5)), record);
  // The id stored in the record has to follow the key, or the two would name different monitors
  // after a move.
  EXPECT_EQ(record->getMonitorId(), reinterpret_cast<long long>(identity(5)));
  // Raw monitors never move; an object without a record changes nothing.
  EXPECT_NE(cpu_->getMonitorManagers(true)->get(identity(1)), nullptr);
  move.u.obj_move.obj_id = static_cast<jobjectID>(identity(7));
  move.u.obj_move.new_obj_id = static_cast<jobjectID>(identity(8));
  cpu_->handleObjectMove(&move);
  EXPECT_EQ(managers(false), 1);
  // A null monitor gets no record.
  EXPECT_EQ(cpu_->getMonitorManager(false, nullptr, nullptr, false), nullptr);
}

TEST_F(MonitorEventsTest, ResettingTheStatisticsLeavesRawMonitorsAndTheHistory) {
  block(false, identity(1), 10);
  block(true, identity(2), 20);
  cpu_->resetMonitorStats(nullptr);
  // The reset empties the totals but keeps the record in its collection, so the monitor is still
  // found under its identity.
  EXPECT_TRUE(cpu_->getMonitorManagers(false)->get(identity(1))->getMonitorTimeValues()->isEmpty());
  EXPECT_EQ(cpu_->getMonitorManagers(true)->get(identity(2))->getMonitorTimeValues()->getBlockingTime(), 20);
  EXPECT_TRUE(t_->getMonitorTimeValues()->isEmpty());
  EXPECT_EQ(cpu_->getMonitorEntries().size(), 2u);
  // The history has its own clearing call, since the reset above left both entries in place.
  cpu_->clearMonitorEntries(nullptr);
  EXPECT_TRUE(cpu_->getMonitorEntries().empty());
}

TEST_F(MonitorEventsTest, SwitchingMonitorProfilingOffForgetsOpenPeriods) {
  cpu_->handleMonitorContendedEnter(false, env(), env(), identity(1), nullptr, true);
  // The enter has no matching entered, so the period is still open here. Clearing must drop start,
  // monitor and flag together, or a later event could be measured from the old start.
  cpu_->clearMonitorStates();
  EXPECT_EQ(t_->contentionStart, 0);
  EXPECT_EQ(t_->currentMonitor, nullptr);
  EXPECT_FALSE(t_->monitorStateFlag);
}

TEST_F(MonitorEventsTest, SleepsReportedByTheJavaHalfAreWaits) {
  // True marks the start of the sleep and false its end. No monitor is involved, so the 30 is
  // booked as waiting time on the node of the open method.
  cpu_->handleSleep(env(), env(), true);
  clocks_.advance(30);
  cpu_->handleSleep(env(), env(), false);
  EXPECT_EQ(t_->getCurrentNode()->getMonitorTimeValues()->getWaitingTime(), 30);
  EXPECT_FALSE(t_->inSleep);
}

}  // namespace
