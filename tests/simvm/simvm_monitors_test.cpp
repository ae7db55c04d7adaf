// Raw and Java monitors: re-entrance, real blocking and waiting, contention
// and wait events, and the monitor-dump buffer read back by the test's decoder.
#include <chrono>
#include <cstring>

#include "simvm/DumpDecoder.h"
#include "simvm/SimVmFixture.h"

namespace simvm {
namespace {

// Drives the simulated VM's monitors from named threads and checks what the profiler interface,
// the recorder and the monitor tables say about them. A step that must be finished before the test
// goes on is passed to run; one that is expected to block or wait is posted, and its ticket tells
// later whether it ended. Between the two, waitForState holds the test back until the other thread
// has really stopped, which fixes the order of the recorded events. The helper here turns pointers
// into 64-bit numbers, the form in which the decoded dump holds ids, owners and threads.
uint64_t u(const void* p) { return reinterpret_cast<uint64_t>(p); }

class SimVmMonitors : public SimVmTest {
 protected:
  JVMPI_Interface* jvmpi() { return vm->jvmpi(); }
};

TEST_F(SimVmMonitors, RawMonitorsAreReentrantWithDistinctHandlesForEqualNames) {
  onLoad("events=51:52:53");
  JVMPI_RawMonitor m1 = jvmpi()->RawMonitorCreate(const_cast<char*>("_lock"));
  JVMPI_RawMonitor m2 = jvmpi()->RawMonitorCreate(const_cast<char*>("_lock"));
  ASSERT_NE(m1, nullptr);
  EXPECT_NE(m1, m2);
  SimThread& a = vm->startThread({"a"});
  SimThread& b = vm->startThread({"b"});
  a.run([&](SimThread&) {
    jvmpi()->RawMonitorEnter(m1);
    jvmpi()->RawMonitorEnter(m1);
    // Two enters and one exit leave the count at 1, so thread a still owns m1 when b tries it
    // below.
    jvmpi()->RawMonitorExit(m1);
  });
  EXPECT_EQ(vm->monitors().rawView(m1).count, 1);
  EXPECT_EQ(vm->monitors().rawView(m1).owner, a.env());
  // The other monitor of the same name is free.
  b.run([&](SimThread&) {
    jvmpi()->RawMonitorEnter(m2);
    jvmpi()->RawMonitorExit(m2);
  });
  EXPECT_EQ(rec->count(JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER), 0u);

  // Posted, because this body cannot end before a gives up m1; the test itself has to go on to
  // make that happen.
  Ticket entering = b.post([&](SimThread&) {
    jvmpi()->RawMonitorEnter(m1);
    jvmpi()->RawMonitorExit(m1);
  });
  // Without this wait a could leave m1 before b reaches it, and no contention would be recorded.
  ASSERT_TRUE(b.waitForState(SimThread::State::kBlocked, Millis(5000)));
  EXPECT_EQ(jvmpi()->GetThreadStatus(b.env()), JVMPI_THREAD_MONITOR_WAIT);
  EXPECT_FALSE(entering.wait(Millis(50)));
  // The second exit takes the count from 1 to 0, and only that lets b in.
  a.run([&](SimThread&) { jvmpi()->RawMonitorExit(m1); });
  ASSERT_TRUE(entering.wait(Millis(5000)));

  auto events = rec->events();
  // One contention gives three events: b finds the monitor taken, a leaves it, b gets it. The size
  // is asserted first because the indexes below depend on it.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER);
  EXPECT_EQ(events[0].env, b.env());
  EXPECT_EQ(events[0].rawMonitor, m1);
  EXPECT_EQ(events[0].name, "_lock");
  EXPECT_EQ(events[1].type, JVMPI_EVENT_RAW_MONITOR_CONTENDED_EXIT);
  EXPECT_EQ(events[1].env, a.env());
  EXPECT_EQ(events[2].type, JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED);
  EXPECT_EQ(events[2].env, b.env());
  EXPECT_FALSE(vm->monitors().rawView(m1).owned);
}

TEST_F(SimVmMonitors, RawMonitorWaitWaitsForRealAndNotifyAllEndsIt) {
  onLoad("");
  JVMPI_RawMonitor m = jvmpi()->RawMonitorCreate(const_cast<char*>("_sleep"));
  SimThread& sleeper = vm->startThread({"sleeper"});
  auto start = std::chrono::steady_clock::now();
  // Nobody notifies here, so the wait ends by its timeout, and the measured span covers all of it
  // because run returns after the body.
  sleeper.run([&](SimThread&) {
    jvmpi()->RawMonitorEnter(m);
    jvmpi()->RawMonitorWait(m, 120);
    jvmpi()->RawMonitorExit(m);
  });
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));

  // A wait without timeout ends at NotifyAll and gets the monitor back with its count.
  int countAfter = 0;
  Ticket waiting = sleeper.post([&](SimThread&) {
    jvmpi()->RawMonitorEnter(m);
    // Entered twice so that the wait has to give up both levels; otherwise the enter on the test's
    // own thread below would block.
    jvmpi()->RawMonitorEnter(m);
    jvmpi()->RawMonitorWait(m, 0);
    // Read while the monitor is still held, before the two exits lower the count.
    countAfter = vm->monitors().rawView(m).count;
    jvmpi()->RawMonitorExit(m);
    jvmpi()->RawMonitorExit(m);
  });
  ASSERT_TRUE(sleeper.waitForState(SimThread::State::kWaiting, Millis(5000)));
  EXPECT_EQ(jvmpi()->GetThreadStatus(sleeper.env()), JVMPI_THREAD_CONDVAR_WAIT);
  EXPECT_EQ(vm->monitors().rawView(m).waiting, std::vector<JNIEnv*>{sleeper.env()});
  EXPECT_FALSE(waiting.wait(Millis(50)));
  // The notifying thread must own the monitor, and the waiter can return only after the exit that
  // follows.
  jvmpi()->RawMonitorEnter(m);
  jvmpi()->RawMonitorNotifyAll(m);
  jvmpi()->RawMonitorExit(m);
  ASSERT_TRUE(waiting.wait(Millis(5000)));
  // The sleeper writes countAfter through a reference, so it is read only once the ticket has
  // ended.
  EXPECT_EQ(countAfter, 2);
}

TEST_F(SimVmMonitors, JavaMonitorContentionAndWaitsPostTheirEvents) {
  onLoad("events=54:55:56:57:58");
  jobjectID lock = reinterpret_cast<jobjectID>(0x5000);
  SimThread& owner = vm->startThread({"owner"});
  SimThread& contender = vm->startThread({"contender"});
  owner.run([&](SimThread& t) { t.monitorEnter(lock); });
  Ticket blocked = contender.post([&](SimThread& t) {
    t.monitorEnter(lock);
    // No thread notifies this lock, so the wait runs into its 30 ms timeout and adds a wait and a
    // waited event after the three of the contention.
    t.wait(lock, 30);
    t.monitorExit(lock);
  });
  ASSERT_TRUE(contender.waitForState(SimThread::State::kBlocked, Millis(5000)));
  EXPECT_EQ(jvmpi()->GetThreadStatus(contender.env()), JVMPI_THREAD_MONITOR_WAIT);
  owner.run([&](SimThread& t) { t.monitorExit(lock); });
  ASSERT_TRUE(blocked.wait(Millis(5000)));

  auto events = rec->events();
  const std::pair<jint, JNIEnv*> expected[] = {
      {JVMPI_EVENT_MONITOR_CONTENDED_ENTER, contender.env()}, {JVMPI_EVENT_MONITOR_CONTENDED_EXIT, owner.env()},
      {JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, contender.env()}, {JVMPI_EVENT_MONITOR_WAIT, contender.env()},
      {JVMPI_EVENT_MONITOR_WAITED, contender.env()}};
  ASSERT_EQ(events.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(events[i].type, expected[i].first) << i;
    EXPECT_EQ(events[i].env, expected[i].second) << i;
    EXPECT_EQ(events[i].object, lock) << i;
  }
  EXPECT_EQ(events[3].timeout, 30);
  // For the wait event the field is the requested timeout, here it is the measured time; 29 leaves
  // one millisecond of tolerance.
  EXPECT_GE(events[4].timeout, 29);  // the time waited
}

TEST_F(SimVmMonitors, NotifyWakesOneWaiterAtATime) {
  onLoad("");
  jobjectID lock = reinterpret_cast<jobjectID>(0x6000);
  SimThread& w1 = vm->startThread({"w1"});
  SimThread& w2 = vm->startThread({"w2"});
  SimThread& n = vm->startThread({"notifier"});
  auto waitBody = [&](SimThread& t) {
    t.monitorEnter(lock);
    t.wait(lock, 0);
    t.monitorExit(lock);
  };
  Ticket t1 = w1.post(waitBody);
  // w1 has to be waiting before w2 starts, since the test expects the single notify to wake the
  // thread that has waited longer.
  ASSERT_TRUE(w1.waitForState(SimThread::State::kWaiting, Millis(5000)));
  Ticket t2 = w2.post(waitBody);
  ASSERT_TRUE(w2.waitForState(SimThread::State::kWaiting, Millis(5000)));
  n.run([&](SimThread& t) {
    t.monitorEnter(lock);
    t.notify(lock);
    t.monitorExit(lock);
  });
  ASSERT_TRUE(t1.wait(Millis(5000)));
  // A second woken waiter would end within this pause; w2 has to be still waiting.
  EXPECT_FALSE(t2.wait(Millis(50)));
  n.run([&](SimThread& t) {
    t.monitorEnter(lock);
    t.notifyAll(lock);
    t.monitorExit(lock);
  });
  ASSERT_TRUE(t2.wait(Millis(5000)));
}

TEST_F(SimVmMonitors, MonitorDumpListsOwnersEnteringAndWaitingThreads) {
  onLoad("");
  jobjectID obj = reinterpret_cast<jobjectID>(0x7000);
  jobjectID other = reinterpret_cast<jobjectID>(0x7100);
  jobjectID idle = reinterpret_cast<jobjectID>(0x7200);
  JVMPI_RawMonitor raw = jvmpi()->RawMonitorCreate(const_cast<char*>("_app_lock"));
  SimThread& owner = vm->startThread({"owner"});
  SimThread& entering = vm->startThread({"entering"});
  SimThread& waiter = vm->startThread({"waiter"});
  SimThread& rawOwner = vm->startThread({"raw-owner"});
  SimThread& rawEntering = vm->startThread({"raw-entering"});
  // Leaves obj held with a count of 2, and idle used once but with no owner or waiter left.
  owner.run([&](SimThread& t) {
    t.monitorEnter(obj);
    t.monitorEnter(obj);
    t.monitorEnter(idle);
    t.monitorExit(idle);
  });
  Ticket e1 = entering.post([&](SimThread& t) {
    t.monitorEnter(obj);
    t.monitorExit(obj);
  });
  // Waiting gives other up, so the dump shows it with a waiter and owner 0.
  Ticket e2 = waiter.post([&](SimThread& t) {
    t.monitorEnter(other);
    t.wait(other, 0);
    t.monitorExit(other);
  });
  rawOwner.run([&](SimThread&) { jvmpi()->RawMonitorEnter(raw); });
  Ticket e3 = rawEntering.post([&](SimThread&) {
    jvmpi()->RawMonitorEnter(raw);
    jvmpi()->RawMonitorExit(raw);
  });
  // All three threads must have stopped before the dump is requested, or it could miss an entering
  // or waiting entry.
  ASSERT_TRUE(entering.waitForState(SimThread::State::kBlocked, Millis(5000)));
  ASSERT_TRUE(waiter.waitForState(SimThread::State::kWaiting, Millis(5000)));
  ASSERT_TRUE(rawEntering.waitForState(SimThread::State::kBlocked, Millis(5000)));

  ASSERT_EQ(rec->request(JVMPI_EVENT_MONITOR_DUMP, nullptr), JVMPI_SUCCESS);
  auto dumps = rec->eventsOf(JVMPI_EVENT_MONITOR_DUMP);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(dumps[0].requested);
  EXPECT_TRUE(dumps[0].insideRequest);
  EXPECT_EQ(dumps[0].env, vm->hostEnv());
  ASSERT_EQ(dumps[0].numTraces, 6);  // main and the five above
  // Index 0 is main and 1 is "owner", so "entering" is 2 and "waiter" 3.
  EXPECT_EQ(dumps[0].statuses[2], JVMPI_THREAD_MONITOR_WAIT);  // "entering", in start order
  EXPECT_EQ(dumps[0].statuses[3], JVMPI_THREAD_CONDVAR_WAIT);  // "waiter"
  std::vector<decode::MonitorRecord> r;
  std::string error;
  ASSERT_TRUE(decode::monitorDump(dumps[0].buffer, &r, &error)) << error;
  ASSERT_EQ(r.size(), 3u);  // the idle monitor is left out
  EXPECT_EQ(r[0].kind, JVMPI_MONITOR_JAVA);
  EXPECT_EQ(r[0].id, u(obj));
  EXPECT_EQ(r[0].owner, u(owner.env()));
  EXPECT_EQ(r[0].entryCount, 2u);
  EXPECT_EQ(r[0].entering, std::vector<uint64_t>{u(entering.env())});
  EXPECT_TRUE(r[0].waiting.empty());
  EXPECT_EQ(r[1].id, u(other));
  EXPECT_EQ(r[1].owner, 0u);
  EXPECT_EQ(r[1].waiting, std::vector<uint64_t>{u(waiter.env())});
  EXPECT_EQ(r[2].kind, JVMPI_MONITOR_RAW);
  EXPECT_EQ(r[2].id, u(raw));
  EXPECT_STREQ(reinterpret_cast<const char*>(r[2].name), "_app_lock");
  EXPECT_EQ(r[2].owner, u(rawOwner.env()));
  EXPECT_EQ(r[2].entering, std::vector<uint64_t>{u(rawEntering.env())});

  // Both levels of obj are released for "entering"; then other, free while its waiter waits, is
  // entered to notify it.
  owner.run([&](SimThread& t) {
    t.monitorExit(obj);
    t.monitorExit(obj);
    t.monitorEnter(other);
    t.notifyAll(other);
    t.monitorExit(other);
  });
  rawOwner.run([&](SimThread&) { jvmpi()->RawMonitorExit(raw); });
  // The posted bodies use this test's locals by reference, so they have to end before it returns.
  EXPECT_TRUE(e1.wait(Millis(5000)));
  EXPECT_TRUE(e2.wait(Millis(5000)));
  EXPECT_TRUE(e3.wait(Millis(5000)));
}

TEST_F(SimVmMonitors, MisuseIsReportedAndChangesNothing) {
  // The three problems below are provoked on purpose.
  expectNoProblems = false;
  onLoad("");
  JVMPI_RawMonitor m = jvmpi()->RawMonitorCreate(const_cast<char*>("_m"));
  // Nobody has entered m, so this exit is the first problem; it leaves m free, and the destroy
  // that follows reports nothing.
  jvmpi()->RawMonitorExit(m);
  jvmpi()->RawMonitorDestroy(m);
  jvmpi()->RawMonitorEnter(m);
  // A number that RawMonitorCreate never returned, unlike m, which is a known handle that has been
  // destroyed.
  jvmpi()->RawMonitorEnter(reinterpret_cast<JVMPI_RawMonitor>(0x10));
  std::vector<std::string> problems = vm->problems();
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("does not hold"), std::string::npos);
  EXPECT_NE(problems[1].find("destroyed"), std::string::npos);
  EXPECT_NE(problems[2].find("bad handle"), std::string::npos);
  // The refused enter has not brought m back, and its handle can still be asked about.
  EXPECT_TRUE(vm->monitors().rawDestroyed(m));
}

}  // namespace
}  // namespace simvm
