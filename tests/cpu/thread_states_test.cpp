// A recorder's thread states: blocked and waiting periods with the monitor
// records they reach, sleeps, nested network I/O, nested overrides, the
// sampled status and the status history.
#include <gtest/gtest.h>

#include <string>

#include "CpuPartFixture.h"
#include "shared/LiveMonitorManager.h"
#include "shared/LiveProfiling.h"
#include "shared/MonitorEntry.h"
#include "shared/ThreadDesc.h"

namespace {

using cputest::CpuPartTest;

// Each test of this class starts with the thread t inside method a; node_ is the tree node of that
// call, where the periods are booked.
class ThreadStatesTest : public CpuPartTest {
 protected:
  ThreadStatesTest() {
    t_ = thread("t");
    t_->methodEntry(nullptr, m("a"), 0, 0, true, true);
    node_ = t_->getCurrentNode();
  }
  // The same identity leads to the same record, so repeated calls add to one monitor. Raw monitors
  // use another identity, which keeps the two kinds apart.
  LiveMonitorManager* monitor(bool raw = false) { return cpu_->getMonitorManager(raw, identity(raw ? 2 : 1), nullptr, false); }
  // A node may have no values before its first period; the empty none_ then stands in, so the
  // tests can read zeros without a null check.
  const MonitorTimeValues* nodeValues() {
    return node_->getMonitorTimeValues() != nullptr ? node_->getMonitorTimeValues() : &none_;
  }
  std::string statuses() {
    std::string text;
    for (unsigned char s : t_->getThreadDesc()->getThreadStatusList()) text += static_cast<char>(s);
    return text;
  }

  LiveThreadManager* t_;
  CallStackTree* node_;
  MonitorTimeValues none_;
};

// Half the overhead is taken off the thread's and the node's time, with 0 as the floor: 100 - 30/2
// = 85, while 10 - 15 is booked as 0. The monitor's record and the kept entry get the full length.
TEST_F(ThreadStatesTest, ABlockedPeriodLosesHalfTheOverheadOnlyOnTheThreadsSide) {
  struct Case {
    long long length;
    int overhead;
    long long booked;
  } cases[] = {{100, 30, 85}, {10, 30, 0}, {1, 0, 1}};
  long long nodeTime = 0;
  long long monitorTime = 0;
  int count = 0;
  // The sums run on across the cases, so the node goes 85, 85, 86 and the monitor 100, 110, 111.
  // The count rises even for the period booked as 0.
  for (const Case& c : cases) {
    LiveMonitorManager* lock = monitor();
    t_->setMonitorContendedEnter(nullptr, clocks_.now(), lock, nullptr, true);
    EXPECT_EQ(t_->getThreadStatus(), LiveThreadManager::STATUS_BLOCKED);
    EXPECT_EQ(t_->currentMonitorEntry, &t_->monitorEntry);
    clocks_.advance(c.length);
    t_->setMonitorContendedEntered(0, c.overhead);
    nodeTime += c.booked;
    monitorTime += c.length;
    ++count;
    EXPECT_EQ(nodeValues()->getBlockingTime(), nodeTime) << c.length;
    EXPECT_EQ(nodeValues()->getBlockingCount(), count);
    EXPECT_EQ(t_->getMonitorTimeValues()->getBlockingTime(), nodeTime);
    EXPECT_EQ(lock->getMonitorTimeValues()->getBlockingTime(), monitorTime);
    EXPECT_EQ(lock->getMonitorTimeValues()->getBlockingCount(), count);
    ASSERT_EQ(cpu_->getMonitorEntries().size(), static_cast<size_t>(count));
    EXPECT_EQ(cpu_->getMonitorEntries().back()->duration, c.length);
    EXPECT_EQ(t_->getThreadStatus(), LiveThreadManager::STATUS_RUNNABLE);
    EXPECT_EQ(t_->currentMonitorEntry, nullptr);
  }
  // The kept copies are the part's own.
  EXPECT_NE(cpu_->getMonitorEntries().back(), &t_->monitorEntry);
}

TEST_F(ThreadStatesTest, TheRunningIntervalLeavesOutTheBlockedPeriod) {
  clocks_.advance(10);
  t_->setMonitorContendedEnter(nullptr, clocks_.now(), monitor(), nullptr, true);
  clocks_.advance(100);
  t_->setMonitorContendedEntered(0, 0);
  clocks_.advance(30);
  t_->methodExit(nullptr, m("a"), 0, true);
  // 140 pass inside the method, but the 100 spent blocked are counted apart, leaving 10 + 30 = 40.
  EXPECT_EQ(node_->getValue(), 40);
  EXPECT_EQ(nodeValues()->getBlockingTime(), 100);
}

TEST_F(ThreadStatesTest, AContendedEnterWithoutMonitorWhileBlockedChangesOnlyTheEventTime) {
  LiveMonitorManager* lock = monitor();
  const long long start = clocks_.now();
  t_->setMonitorContendedEnter(nullptr, start, lock, nullptr, true);
  t_->threadStatus = LiveThreadManager::STATUS_WAITING;  // whatever the sampler made of it
  clocks_.advance(5);
  // A period is open, so a call without a monitor must not restart it: start, monitor and flag
  // stay, and the waiting status set by hand isn't turned back to blocked. Only the event time
  // moves on by 5.
  t_->setMonitorContendedEnter(nullptr, clocks_.now(), nullptr, nullptr, false);
  EXPECT_EQ(t_->contentionStart, start);
  EXPECT_EQ(t_->currentMonitor, lock);
  EXPECT_TRUE(t_->monitorStateFlag);
  EXPECT_EQ(t_->getThreadStatus(), LiveThreadManager::STATUS_WAITING);
  EXPECT_EQ(t_->lastMonitorEventTime, clocks_.now());
}

TEST_F(ThreadStatesTest, WaitingPeriodsNameNoOwnerAndSleepsLoseNoOverhead) {
  LiveThreadManager* owner = thread("owner");
  LiveMonitorManager* lock = monitor();
  t_->setMonitorWait(nullptr, clocks_.now(), lock, true);
  EXPECT_EQ(t_->getThreadStatus(), LiveThreadManager::STATUS_WAITING);
  EXPECT_EQ(t_->monitorEntry.type, MonitorEntry::TYPE_WAITING);
  EXPECT_EQ(t_->monitorEntry.ownerThreadManager, nullptr);
  clocks_.advance(200);
  t_->setMonitorWaited(0, 30);
  EXPECT_EQ(nodeValues()->getWaitingTime(), 185);
  EXPECT_EQ(lock->getMonitorTimeValues()->getWaitingTime(), 200);

  t_->setMonitorContendedEnter(nullptr, clocks_.now(), lock, owner, true);
  EXPECT_EQ(t_->monitorEntry.ownerThreadManager, static_cast<ThreadManager*>(owner));
  t_->setMonitorContendedEntered(0, 0);

  t_->sleepEnter(nullptr);
  EXPECT_EQ(t_->getThreadStatus(), LiveThreadManager::STATUS_WAITING);
  clocks_.advance(70);
  t_->sleepExit();
  // The sleep adds its full 70 to the 185 left of the wait (200 - 30/2). The blocked period in
  // between doesn't touch the waiting figures.
  EXPECT_EQ(nodeValues()->getWaitingTime(), 255);
  EXPECT_EQ(nodeValues()->getWaitingCount(), 2);
  EXPECT_EQ(t_->getThreadStatus(), LiveThreadManager::STATUS_RUNNABLE);
}

TEST_F(ThreadStatesTest, ASleepInsideAMonitorEventPeriodLeavesThatPeriodAlone) {
  t_->setMonitorWait(nullptr, clocks_.now(), monitor(), true);
  t_->sleepEnter(nullptr);
  // These 50 belong to the wait and the sleep alike. If the sleep booked them as well, they would
  // be counted twice, so only setMonitorWaited ends the period.
  clocks_.advance(50);
  t_->sleepExit();
  EXPECT_EQ(t_->waitingStart, clocks_.now() - 50);  // still open
  t_->setMonitorWaited(0, 0);
  EXPECT_EQ(nodeValues()->getWaitingCount(), 1);
}

TEST_F(ThreadStatesTest, NestedNetworkIOBooksOnePeriodFromTheOuterCallToItsReturn) {
  const long long start = clocks_.now();
  t_->setNetIO(true);
  clocks_.advance(10);
  t_->setNetIO(true);
  clocks_.advance(20);
  // The depth falls from 2 to 1 here, so the period goes on; the outer return then books 10 + 20 +
  // 30 = 60 as one.
  t_->setNetIO(false);  // the inner call returns first
  EXPECT_TRUE(t_->isNetIO());
  EXPECT_EQ(t_->getDisplayThreadStatus(), LiveThreadManager::STATUS_NET_IO);
  clocks_.advance(30);
  t_->setNetIO(false);
  EXPECT_FALSE(t_->isNetIO());
  EXPECT_EQ(nodeValues()->getNetIOTime(), clocks_.now() - start);
  EXPECT_EQ(nodeValues()->getNetIOCount(), 1);
  EXPECT_TRUE(t_->getMonitorTimeValues()->isEmpty());  // the thread's totals are not touched
  // The depth stops at 0, so the next call still counts as an outermost one and opens a period.
  t_->setNetIO(false);  // a return too many
  EXPECT_EQ(t_->netIODepth, 0);
  t_->setNetIO(true);
  t_->setNetIO(true);
  t_->netIOFlag = true;
  // Drops both nested calls at once and books the open period, which brings the count to 2.
  t_->clearNetIO();
  EXPECT_EQ(t_->netIODepth, 0);
  EXPECT_FALSE(t_->isNetIO());
  EXPECT_FALSE(t_->netIOFlag);
  EXPECT_EQ(nodeValues()->getNetIOCount(), 2);
}

TEST_F(ThreadStatesTest, OnlyTheOutermostOverrideCounts) {
  t_->setOverrideThreadStatus(2);
  clocks_.advance(10);
  // Only the depth changes here. The status stays that of mode 2, and two resets are now needed
  // before 10 + 10 = 20 is booked.
  t_->setOverrideThreadStatus(5);  // nested: ignored
  EXPECT_EQ(t_->getDisplayThreadStatus(), LiveThreadManager::STATUS_WAITING);
  clocks_.advance(10);
  t_->resetOverrideThreadStatus();
  EXPECT_TRUE(nodeValues()->isEmpty());
  t_->resetOverrideThreadStatus();
  EXPECT_EQ(nodeValues()->getWaitingTime(), 20);
  EXPECT_EQ(nodeValues()->getWaitingCount(), 1);
  EXPECT_EQ(t_->getDisplayThreadStatus(), LiveThreadManager::STATUS_RUNNABLE);

  // A reset without a set goes below zero; the next set only comes back to 0.
  t_->resetOverrideThreadStatus();
  EXPECT_EQ(t_->overrideDepth, -1);
  // From -1 this reaches depth 0, not 1, so no period opens and mode 3 isn't taken over: the
  // status shown further down is still waiting.
  t_->setOverrideThreadStatus(3);
  EXPECT_EQ(t_->overrideDepth, 0);
  EXPECT_EQ(t_->overrideStart, 0);

  // A mode without a status keeps the status the override had before.
  t_->setOverrideThreadStatus(4);
  EXPECT_EQ(t_->getDisplayThreadStatus(), LiveThreadManager::STATUS_WAITING);
  // Puts the fields back by hand, so that the next set is the outermost again and its mode 3 is
  // booked as blocking.
  t_->overrideDepth = 0;
  t_->overrideStart = 0;
  t_->setOverrideThreadStatus(3);
  clocks_.advance(40);
  t_->resetOverrideThreadStatus();
  EXPECT_EQ(nodeValues()->getBlockingTime(), 40);
}

TEST_F(ThreadStatesTest, TheStatusHistoryKeepsChangesOfTheShownStatus) {
  t_->setThreadStatus('?', 100000, true);
  // The shown status is unchanged, so neither list grows; the time list keeps just the first
  // entry, 100000 stored as 10.
  t_->setThreadStatus('?', 200000, true);
  EXPECT_EQ(statuses(), "?");
  EXPECT_EQ(t_->getThreadDesc()->getThreadStatusTimeList(), std::vector<unsigned int>({10}));
  t_->setNetIO(true);
  t_->setThreadStatus('?', 300000, true);  // network I/O shows whatever the VM says
  EXPECT_EQ(statuses(), "?B");
  t_->setNetIO(false);
  t_->setThreadStatus('A', 400000, false);  // not recorded
  EXPECT_EQ(statuses(), "?B");
  // Sampled states are taken only while the thread accepts them.
  EXPECT_EQ(t_->getThreadStatus(), LiveThreadManager::STATUS_RUNNABLE);
  t_->acceptSampledStatus = true;
  t_->setThreadStatus('A', 500000, false);
  EXPECT_EQ(t_->getThreadStatus(), 'A');
  t_->setIsDead(nullptr);
  t_->setThreadStatus('?', 600000, false);
  EXPECT_TRUE(t_->getIsDead());
}

TEST_F(ThreadStatesTest, TheOpenPeriodCanBeAskedForAndForgotten) {
  LiveMonitorManager* lock = monitor();
  const long long start = clocks_.now();
  EXPECT_EQ(t_->getCurrentMonitorContentionDuration(start + 50, 30), 0);
  t_->setMonitorContendedEnter(nullptr, start, lock, nullptr, true);
  EXPECT_EQ(t_->getCurrentMonitorContentionStartTime(), start);
  // 50 - 30/2 = 35, whereas the same question without an open period gave 0 above. The entry asked
  // for next carries the full 70, with no overhead taken off.
  EXPECT_EQ(t_->getCurrentMonitorContentionDuration(start + 50, 30), 35);
  MonitorEntry* entry = t_->getCurrentMonitorEntry(start + 70, true);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->duration, 70);
  // Forgets the open period. The end event still arrives later and has to pass without booking the
  // 100.
  t_->resetMonitorManager();
  EXPECT_EQ(t_->getCurrentMonitorEntry(start + 80, true), nullptr);
  clocks_.advance(100);
  t_->setMonitorContendedEntered(0, 0);
  EXPECT_TRUE(nodeValues()->isEmpty());  // dropped without booking
  EXPECT_TRUE(cpu_->getMonitorEntries().empty());
}

TEST_F(ThreadStatesTest, TheAgentsOwnMonitorsGetNoEntries) {
  int dummy = 0;
  // The address of a local merely gives a distinct handle. The static field must hold it while the
  // record is created, and goes back to null so that later tests don't see it; the record still
  // counts as the agent's own afterwards.
  JVMPI_RawMonitor own = reinterpret_cast<JVMPI_RawMonitor>(&dummy);
  LiveProfiling::_classMonitor = own;
  LiveMonitorManager* lock = cpu_->getMonitorManager(true, own, nullptr, false);
  LiveProfiling::_classMonitor = nullptr;
  ASSERT_TRUE(lock->isMyMonitor());
  t_->setMonitorContendedEnter(nullptr, clocks_.now(), lock, nullptr, true);
  EXPECT_EQ(t_->currentMonitorEntry, nullptr);
  EXPECT_EQ(t_->getCurrentMonitorEntry(clocks_.now(), false), nullptr);
  clocks_.advance(10);
  t_->setMonitorContendedEntered(0, 0);
  EXPECT_TRUE(lock->getMonitorTimeValues()->isEmpty());
  EXPECT_TRUE(cpu_->getMonitorEntries().empty());
}

}  // namespace
