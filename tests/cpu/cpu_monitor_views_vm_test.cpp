// The monitor views (commands 35, 36, 37 and 75) end to end: the agent
// started in the simulated VM of this process, scripted contention on Java
// and raw monitors and waits under the test's clock, the VM's monitor dump
// behind the current views, the answers asked by the test front end over
// TCP.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AgentVmFixture.h"
#include "TestSupport.h"
#include "frontend/answers/Monitors.h"
#include "frontend/answers/ThreadDescriptions.h"
#include "shared/LiveMonitorManager.h"
#include "shared/LiveThreadManager.h"
#include "shared/MonitorTimeValues.h"

namespace {

using agentcoretest::eventually;
using cputest::AgentVmTest;
using frontend::CurrentMonitorsAnswer;
using frontend::MonitorEvent;
using frontend::MonitorHistoryAnswer;
using frontend::MonitorIdAnswer;
using frontend::MonitorStatsAnswer;

// Scripts contention and waits on simulated threads while the test thread moves the clock. A
// period that must stay open is posted to its thread and handed back as a ticket; steps that
// finish at once go through run(). The usual order is: start the period with block() or waitAt(),
// advance the clock, ask for the view, then end it with release() or notify() and wait for the
// ticket. What the front end is told is checked against the agent's own records through threadId()
// and displayId().
class MonitorViewsInVm : public AgentVmTest {
 protected:
  simvm::SimThread& startThread(const std::string& name) {
    simvm::ThreadSpec decl;
    decl.name = name;
    decl.group = "app";
    return vm->startThread(decl);
  }
  // Only allocates, unlike a helper that also enters the monitor, so the object's monitor is still
  // free when block() or waitAt() uses it.
  jobjectID newObject(simvm::SimThread& thread, simvm::SimClass& cls) {
    jobjectID object = nullptr;
    thread.run([&](simvm::SimThread& t) { object = t.allocate(cls); });
    return object;
  }
  // A posted call returns before its thread has got anywhere, so the clock must stand still until
  // the recorder has stamped the start. If the test advanced earlier, the period would begin late
  // and its duration come out short. A start of 0 means no such period is open, so a thread's
  // previous period has to be finished before the next one is awaited.
  void awaitPeriod(simvm::SimThread& thread, bool blocked) {
    LiveThreadManager* t = recorder(thread);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(eventually([&] { return (blocked ? t->contentionStart : t->waitingStart) != 0; }));
  }

  // The owner takes the Java monitor; the thread blocks on it until release().
  simvm::Ticket block(simvm::SimThread& owner, simvm::SimThread& blocked, jobjectID lock, bool ownerEnters = true) {
    // Pass ownerEnters as false when the owner already holds the lock, as for a second blocked
    // thread. Java monitors are reentrant: entering again would need a second exit, and the single
    // exit in release() would no longer free the lock.
    if (ownerEnters) owner.run([&](simvm::SimThread& t) { t.monitorEnter(lock); });
    // Posted rather than run, because the call cannot finish before the owner exits. The blocked
    // thread gives the lock up again itself, so several blocked threads pass through one after
    // another after a single exit by the owner.
    simvm::Ticket ticket = blocked.post([lock](simvm::SimThread& t) {
      t.monitorEnter(lock);
      t.monitorExit(lock);
    });
    awaitPeriod(blocked, true);
    return ticket;
  }
  // The thread waits at the object's monitor until notified.
  simvm::Ticket waitAt(simvm::SimThread& waiter, jobjectID channel) {
    // A timeout of 0 waits without limit, so the period ends only through notify(). Waiting gives
    // up the monitor meanwhile, which is what lets another thread enter it to notify.
    simvm::Ticket ticket = waiter.post([channel](simvm::SimThread& t) {
      t.monitorEnter(channel);
      t.wait(channel, 0);
      t.monitorExit(channel);
    });
    awaitPeriod(waiter, false);
    return ticket;
  }
  void notify(simvm::SimThread& by, jobjectID channel) {
    by.run([channel](simvm::SimThread& t) {
      // Java allows notifyAll only to the thread that holds the monitor, hence the enter and exit
      // around it. The waiter gets on only after that exit, so callers wait for its ticket before
      // they read results.
      t.monitorEnter(channel);
      t.notifyAll(channel);
      t.monitorExit(channel);
    });
  }
  // A finished period of `micros` on a raw monitor.
  void blockOnRaw(simvm::SimThread& owner, simvm::SimThread& blocked, JVMPI_RawMonitor raw, long long micros) {
    owner.run([&](simvm::SimThread&) { vm->jvmpi()->RawMonitorEnter(raw); });
    // The same sequence as for a Java monitor, but through the JVMPI raw monitor calls. The clock
    // moves only between the awaited start and the owner's exit, so the period lasts exactly
    // `micros`.
    simvm::Ticket ticket = blocked.post([this, raw](simvm::SimThread&) {
      vm->jvmpi()->RawMonitorEnter(raw);
      vm->jvmpi()->RawMonitorExit(raw);
    });
    awaitPeriod(blocked, true);
    advance(micros);
    owner.run([&](simvm::SimThread&) { vm->jvmpi()->RawMonitorExit(raw); });
    ASSERT_TRUE(ticket.wait(simvm::Millis(10000)));
  }
  // Waiting for the ticket makes sure the period is closed before the caller looks at it or blocks
  // the same thread again. A failed ASSERT leaves only this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void release(simvm::SimThread& owner, jobjectID lock, simvm::Ticket& blocked) {
    owner.run([lock](simvm::SimThread& t) { t.monitorExit(lock); });
    ASSERT_TRUE(blocked.wait(simvm::Millis(10000)));
  }

  // The id under which the front end knows the thread. It is 0 when the question fails or the name
  // does not fit exactly one thread; since 0 also stands for "no owner" in the events, a test
  // should rule it out before comparing owners.
  uint64_t threadId(const std::string& name) {
    auto answer = client.ask<frontend::ThreadDescriptionsAnswer>(frontend::ThreadDescriptionsAnswer::request());
    EXPECT_TRUE(answer) << client.error();
    if (!answer || answer->named(name).size() != 1) return 0;
    return answer->named(name)[0]->id;
  }
  // Looks among the Java monitors only; -1 means that the object has no monitor record.
  int displayId(jobjectID object) {
    LiveMonitorManager* record = cpu()->getMonitorManagers(false)->get(object);
    return record != nullptr ? record->getDisplayId() : -1;
  }
  template <class Answer>
  Answer ask(const std::vector<uint8_t>& payload = {}) {
    // A failed question is reported here and yields a default answer, so the caller can read
    // fields without testing for a missing value.
    auto answer = client.ask<Answer>(payload);
    EXPECT_TRUE(answer) << client.error();
    return answer.value_or(Answer());
  }
  // The result points into `events`, so the vector passed in must outlive it; do not hand over a
  // temporary answer's list.
  static std::vector<const MonitorEvent*> ofType(const std::vector<MonitorEvent>& events, uint8_t type) {
    std::vector<const MonitorEvent*> found;
    for (const MonitorEvent& e : events) {
      if (e.type == type) found.push_back(&e);
    }
    return found;
  }
};

TEST_F(MonitorViewsInVm, CurrentMonitorsShowTheBlockedWithTheirOwnerAndTheWaitingWithout) {
  start();
  simvm::SimClass* lockClass = declare("demo/Lock", {});
  recordCpu(true);
  recordMonitors(true);
  simvm::SimThread& owner = startThread("owner");
  simvm::SimThread& b1 = startThread("b1");
  simvm::SimThread& b2 = startThread("b2");
  simvm::SimThread& waiter = startThread("waiter");
  jobjectID lock = newObject(owner, *lockClass);
  jobjectID channel = newObject(waiter, *lockClass);
  simvm::Ticket t1 = block(owner, b1, lock);
  // The clock has not moved since the block began, so this is the exact start expected in the
  // event.
  const long long firstBlocked = now();
  advance(100);
  // The owner still holds the lock from the first block, so it must not enter again.
  simvm::Ticket t2 = block(owner, b2, lock, false);
  advance(50);
  simvm::Ticket w = waitAt(waiter, channel);
  advance(25);

  const CurrentMonitorsAnswer current = ask<CurrentMonitorsAnswer>();
  ASSERT_EQ(current.open.size(), 3u);
  const std::vector<const MonitorEvent*> blocked = ofType(current.open, 1);
  const std::vector<const MonitorEvent*> waiting = ofType(current.open, 2);
  ASSERT_EQ(blocked.size(), 2u);
  ASSERT_EQ(waiting.size(), 1u);
  const uint64_t ownerId = threadId("owner");
  ASSERT_NE(ownerId, 0u);
  for (const MonitorEvent* e : blocked) {
    EXPECT_EQ(e->owner, ownerId);
    EXPECT_FALSE(e->raw);
    EXPECT_EQ(e->displayId, static_cast<uint32_t>(displayId(lock)));
    // The threads stand in no method: both chains name the merged
    // allocation tree's unknown-stack node, whose method is 0.
    EXPECT_FALSE(e->node.empty());
    EXPECT_FALSE(e->ownerNode.empty());
    for (uint64_t method : e->node) EXPECT_EQ(method, 0u);
    for (uint64_t method : e->ownerNode) EXPECT_EQ(method, 0u);
  }
  const uint64_t b1Id = threadId("b1");
  // The order of the entries is not relied on: the two events are told apart by thread id.
  const MonitorEvent* first = blocked[0]->thread == b1Id ? blocked[0] : blocked[1];
  const MonitorEvent* second = first == blocked[0] ? blocked[1] : blocked[0];
  EXPECT_EQ(first->thread, b1Id);
  EXPECT_EQ(first->start, firstBlocked);
  // b1 was blocked through all three steps, 100 + 50 + 25 = 175 us; b2 came after the first, 50 +
  // 25 = 75 us; the waiter saw only the last 25 us.
  EXPECT_EQ(first->duration, 175u);
  EXPECT_EQ(second->thread, threadId("b2"));
  EXPECT_EQ(second->duration, 75u);
  EXPECT_EQ(waiting[0]->thread, threadId("waiter"));
  EXPECT_EQ(waiting[0]->owner, 0u);
  EXPECT_EQ(waiting[0]->duration, 25u);
  EXPECT_EQ(waiting[0]->displayId, static_cast<uint32_t>(displayId(channel)));
  EXPECT_EQ(current.time, now());
  EXPECT_EQ(current.threads.named("b1").size(), 1u);

  // Everything is wound up before the test ends, so that no simulated thread stays stuck. One exit
  // by the owner frees both b1 and b2, which is why their tickets are awaited by hand instead of
  // through release().
  notify(owner, channel);
  ASSERT_TRUE(w.wait(simvm::Millis(10000)));
  owner.run([lock](simvm::SimThread& t) { t.monitorExit(lock); });
  ASSERT_TRUE(t1.wait(simvm::Millis(10000)));
  ASSERT_TRUE(t2.wait(simvm::Millis(10000)));
  // Nobody waits any more.
  EXPECT_TRUE(ask<CurrentMonitorsAnswer>().open.empty());
}

TEST_F(MonitorViewsInVm, TheHistoryComesOnceAndTheOpenPeriodsEveryTime) {
  start();
  simvm::SimClass* lockClass = declare("demo/Lock", {});
  recordCpu(true);
  // With both thresholds at 0, no period is too short to be sent.
  recordMonitors(true, 0, 0);
  simvm::SimThread& owner = startThread("owner");
  simvm::SimThread& b1 = startThread("b1");
  simvm::SimThread& waiter = startThread("waiter");
  jobjectID lock = newObject(owner, *lockClass);
  jobjectID channel = newObject(waiter, *lockClass);
  // A finished period of 100 us, then an open block and an open wait.
  simvm::Ticket done = block(owner, b1, lock);
  advance(100);
  ASSERT_NO_FATAL_FAILURE(release(owner, lock, done));
  // The same thread and lock again: the first period is now history, and this one stays open
  // through both answers.
  simvm::Ticket open = block(owner, b1, lock);
  simvm::Ticket w = waitAt(waiter, channel);
  advance(40);

  // What a snapshot saves: both lists, the recorded monitors' alone in the second.
  cpu()->rebuildCurrentMonitorLists(nullptr);
  EXPECT_EQ(cpu()->getCurrentMonitorEntries().size(), 2u);
  EXPECT_EQ(cpu()->getToBeRecordedMonitorEntries().size(), 2u);

  const MonitorHistoryAnswer first = ask<MonitorHistoryAnswer>();
  ASSERT_EQ(first.finished.size(), 1u);
  EXPECT_EQ(first.finished[0].type, 1);
  EXPECT_EQ(first.finished[0].duration, 100u);
  EXPECT_EQ(first.finished[0].thread, threadId("b1"));
  EXPECT_EQ(first.open.size(), 2u);
  EXPECT_EQ(ofType(first.open, 1).size(), 1u);
  EXPECT_EQ(ofType(first.open, 2).size(), 1u);
  EXPECT_EQ(first.blockThreshold, 0);
  EXPECT_EQ(first.waitThreshold, 0);
  EXPECT_EQ(first.time, now());

  advance(10);
  const MonitorHistoryAnswer second = ask<MonitorHistoryAnswer>();
  // The 100 us period was delivered with the first answer and is not repeated, while open periods
  // are sent anew with their grown duration: 40 + 10 = 50 us for both, as they began at the same
  // clock time.
  EXPECT_TRUE(second.finished.empty());
  ASSERT_EQ(second.open.size(), 2u);
  for (const MonitorEvent& e : second.open) EXPECT_EQ(e.duration, 50u);

  // Both open periods end here and move to the history, so the next answer holds two finished
  // ones, not three.
  notify(owner, channel);
  ASSERT_TRUE(w.wait(simvm::Millis(10000)));
  ASSERT_NO_FATAL_FAILURE(release(owner, lock, open));
  // The two periods that ended meanwhile.
  EXPECT_EQ(ask<MonitorHistoryAnswer>().finished.size(), 2u);
}

TEST_F(MonitorViewsInVm, AWaitBelowItsThresholdIsLeftOutWhileABlockAsLongIsSent) {
  start();
  simvm::SimClass* lockClass = declare("demo/Lock", {});
  recordCpu(true);
  // The block threshold is 0 and the wait threshold 2,000,000 us. After 1,500,000 us the block
  // passes its limit and the wait falls short of its own.
  recordMonitors(true, 0, 2000000);
  simvm::SimThread& owner = startThread("owner");
  simvm::SimThread& b1 = startThread("b1");
  simvm::SimThread& waiter = startThread("waiter");
  jobjectID lock = newObject(owner, *lockClass);
  jobjectID channel = newObject(waiter, *lockClass);
  simvm::Ticket open = block(owner, b1, lock);
  simvm::Ticket w = waitAt(waiter, channel);
  advance(1500000);

  const MonitorHistoryAnswer history = ask<MonitorHistoryAnswer>();
  EXPECT_EQ(history.waitThreshold, 2000000);
  ASSERT_EQ(history.open.size(), 1u);
  EXPECT_EQ(history.open[0].type, 1);
  EXPECT_EQ(history.open[0].duration, 1500000u);
  // The current view knows no thresholds.
  EXPECT_EQ(ask<CurrentMonitorsAnswer>().open.size(), 2u);

  notify(owner, channel);
  ASSERT_TRUE(w.wait(simvm::Millis(10000)));
  ASSERT_NO_FATAL_FAILURE(release(owner, lock, open));
  // The threshold holds for finished periods too: the wait ended at 1,500,000 us, so only the
  // block is in the history.
  const MonitorHistoryAnswer ended = ask<MonitorHistoryAnswer>();
  ASSERT_EQ(ended.finished.size(), 1u);
  EXPECT_EQ(ended.finished[0].type, 1);
}

// Gives the statistics tests one common set of numbers, to be summed by monitor, by class or by
// thread. Each test calls start() first, then record() under ASSERT_NO_FATAL_FAILURE, since the
// later checks use the monitors it leaves in the members.
class MonitorStatsInVm : public MonitorViewsInVm {
 protected:
  // Two Java monitors of demo/Lock blocked on for 10 and 20 us, three raw
  // monitors for 1, 2 and 3 us, a monitor with network I/O alone.
  void record() {
    simvm::SimClass* lockClass = declare("demo/Lock", {});
    recordCpu(true);
    recordMonitors(true);
    simvm::SimThread& owner = startThread("owner");
    simvm::SimThread& b1 = startThread("b1");
    lock1 = newObject(owner, *lockClass);
    lock2 = newObject(owner, *lockClass);
    // No thread ever blocks on this one, so its row can come only from the network I/O booked
    // below.
    quiet = newObject(owner, *lockClass);
    long long micros = 10;
    for (jobjectID lock : {lock1, lock2}) {
      simvm::Ticket t = block(owner, b1, lock);
      advance(micros);
      ASSERT_NO_FATAL_FAILURE(release(owner, lock, t));
      micros += 10;
    }
    // `i` is both the name's suffix and the blocked time, so the raw monitors add up to 1 + 2 + 3
    // = 6 us.
    for (int i = 1; i <= 3; ++i) {
      std::string name = "app.raw" + std::to_string(i);
      JVMPI_RawMonitor raw = vm->jvmpi()->RawMonitorCreate(&name[0]);
      raws.push_back(raw);
      ASSERT_NO_FATAL_FAILURE(blockOnRaw(owner, b1, raw, i));
    }
    // Network I/O is booked to a monitor record by no VM event here.
    LiveMonitorManager* io = cpu()->getMonitorManager(false, quiet, nullptr, true);
    ASSERT_NE(io, nullptr);
    // Shows up as netIoTime 7 and netIoCount 1 with a blockingCount of 0: a record without any
    // blocking still counts as having data.
    io->getMonitorTimeValues()->addNetIOEvent(7, 1);
  }
  jobjectID lock1 = nullptr;
  jobjectID lock2 = nullptr;
  jobjectID quiet = nullptr;
  std::vector<JVMPI_RawMonitor> raws;
};

TEST_F(MonitorStatsInVm, ByMonitorsEveryMonitorWithCountsIsARow) {
  start();
  ASSERT_NO_FATAL_FAILURE(record());
  const MonitorStatsAnswer answer = ask<MonitorStatsAnswer>(MonitorStatsAnswer::request(1));
  // Three Java monitors, the quiet one among them, and three raw ones.
  ASSERT_EQ(answer.rows.size(), 6u);
  // The expected label follows the record: a monitor without class data is listed like a raw one,
  // and only the id then tells the two apart.
  const std::string cls = cpu()->getMonitorManagers(false)->get(lock1)->getClassData() != nullptr ? "demo.Lock" : "[raw monitor]";
  const MonitorStatsAnswer::Row* first = answer.named(cls + " (id: " + std::to_string(displayId(lock1)) + ")");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->times.blockingCount, 1u);
  EXPECT_EQ(first->times.blockingTime, 10);
  const MonitorStatsAnswer::Row* io = answer.named(cls + " (id: " + std::to_string(displayId(quiet)) + ")");
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->times.blockingCount, 0u);
  EXPECT_EQ(io->times.netIoCount, 1u);
  EXPECT_EQ(io->times.netIoTime, 7);
  for (JVMPI_RawMonitor raw : raws) {
    LiveMonitorManager* record = cpu()->getMonitorManagers(true)->get(raw);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(answer.named("[raw monitor] (id: " + std::to_string(record->getDisplayId()) + ")"), nullptr);
  }
}

TEST_F(MonitorStatsInVm, ByClassesMonitorsOfAClassShareARowAndRawMonitorsAnother) {
  start();
  ASSERT_NO_FATAL_FAILURE(record());
  // Any grouping but 1 and 2 groups by classes.
  for (uint32_t grouping : {3u, 7u}) {
    SCOPED_TRACE(grouping);
    const MonitorStatsAnswer answer = ask<MonitorStatsAnswer>(MonitorStatsAnswer::request(grouping));
    ASSERT_EQ(answer.rows.size(), 2u);
    const std::string cls = cpu()->getMonitorManagers(false)->get(lock1)->getClassData() != nullptr ? "demo.Lock" : "";
    const MonitorStatsAnswer::Row* java = answer.named(cls);
    ASSERT_NE(java, nullptr);
    // lock1 and lock2 merge into two blocks of 10 + 20 = 30 us, and the quiet monitor adds its
    // network I/O to the same row.
    EXPECT_EQ(java->times.blockingCount, 2u);
    EXPECT_EQ(java->times.blockingTime, 30);
    EXPECT_EQ(java->times.netIoCount, 1u);
    const MonitorStatsAnswer::Row* raw = answer.named("[raw monitor]");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->times.blockingCount, 3u);
    EXPECT_EQ(raw->times.blockingTime, 6);
  }
}

TEST_F(MonitorStatsInVm, ByThreadsEveryShownThreadIsARow) {
  start();
  ASSERT_NO_FATAL_FAILURE(record());
  const MonitorStatsAnswer answer = ask<MonitorStatsAnswer>(MonitorStatsAnswer::request(2));
  const MonitorStatsAnswer::Row* b1 = answer.named("b1 [app]");
  ASSERT_NE(b1, nullptr);
  // b1 did all the blocking: two Java and three raw periods, 10 + 20 + 1 + 2 + 3 = 36 us. The row
  // name joins the thread's name with the group set in startThread().
  EXPECT_EQ(b1->times.blockingCount, 5u);
  EXPECT_EQ(b1->times.blockingTime, 36);
  const MonitorStatsAnswer::Row* owner = answer.named("owner [app]");
  ASSERT_NE(owner, nullptr);  // rows without counts too
  EXPECT_EQ(owner->times.blockingCount, 0u);
  EXPECT_NE(answer.named("main [main]"), nullptr);
  // The agent's own threads are hidden.
  for (const MonitorStatsAnswer::Row& row : answer.rows) EXPECT_EQ(row.name.find("_kelmorant"), std::string::npos);
}

TEST_F(MonitorStatsInVm, MonitorIdsAreFoundForJavaMonitorsOnly) {
  start();
  ASSERT_NO_FATAL_FAILURE(record());
  // The id sent back is the object's reference as a number.
  EXPECT_EQ(ask<MonitorIdAnswer>(MonitorIdAnswer::request(displayId(lock2))).id,
            static_cast<int64_t>(reinterpret_cast<uintptr_t>(lock2)));
  LiveMonitorManager* raw = cpu()->getMonitorManagers(true)->get(raws[0]);
  ASSERT_NE(raw, nullptr);
  // The display id is a real one taken from the record, so the 0 comes from the monitor being raw
  // and not from an unknown id.
  EXPECT_EQ(ask<MonitorIdAnswer>(MonitorIdAnswer::request(raw->getDisplayId())).id, 0);
  EXPECT_EQ(ask<MonitorIdAnswer>(MonitorIdAnswer::request(0)).id, 0);
  // A request without its display id reads 0.
  EXPECT_EQ(ask<MonitorIdAnswer>({}).id, 0);
}

// A monitor dump cut short: the record of the blocked monitor (45 bytes:
// kind, identity, owner, entry count, two entering threads, no waiting
// threads) gives its entries only when it arrives whole.
struct DumpCut {
  const char* name;
  // Where the dump is cut off, and how many open entries the current view may then show.
  int bytes;
  size_t entries;
};

class MonitorDumpCutInVm : public MonitorViewsInVm, public ::testing::WithParamInterface<DumpCut> {};

TEST_P(MonitorDumpCutInVm, OnlyWholeRecordsGiveEntries) {
  start();
  simvm::SimClass* lockClass = declare("demo/Lock", {});
  recordCpu(true);
  recordMonitors(true);
  simvm::SimThread& owner = startThread("owner");
  simvm::SimThread& b1 = startThread("b1");
  simvm::SimThread& b2 = startThread("b2");
  jobjectID lock = newObject(owner, *lockClass);
  simvm::Ticket t1 = block(owner, b1, lock);
  simvm::Ticket t2 = block(owner, b2, lock, false);
  // Set only once both threads are blocked, so the cut hits a dump that has something to lose.
  // Setting it back to -1 lifts the cut, and the unchanged scene must then give both entries,
  // which shows that the short dump left nothing behind.
  vm->faults().monitorDumpCut = GetParam().bytes;
  EXPECT_EQ(ask<CurrentMonitorsAnswer>().open.size(), GetParam().entries);
  vm->faults().monitorDumpCut = -1;
  EXPECT_EQ(ask<CurrentMonitorsAnswer>().open.size(), 2u);
  owner.run([lock](simvm::SimThread& t) { t.monitorExit(lock); });
  ASSERT_TRUE(t1.wait(simvm::Millis(10000)));
  ASSERT_TRUE(t2.wait(simvm::Millis(10000)));
}

// With 8-byte ids the fields end at 1 (kind), 9 (identity), 17 (owner), 21 (entry count), 25
// (entering count), 41 (two threads) and 45 (waiting count). So 12 falls inside the owner, and 33
// leaves room for just one of the two threads that the count promises. At 43 both threads are
// there, yet the record is still refused because its last count is incomplete.
INSTANTIATE_TEST_SUITE_P(Cuts, MonitorDumpCutInVm,
                         ::testing::Values(DumpCut{"Empty", 0, 0}, DumpCut{"InTheKind", 1, 0},
                                           DumpCut{"InTheOwner", 12, 0}, DumpCut{"BeforeTheCount", 21, 0},
                                           DumpCut{"CountBeyondTheBytes", 33, 0},
                                           DumpCut{"InTheWaitingCount", 43, 0}, DumpCut{"Whole", 45, 2}),
                         [](const ::testing::TestParamInfo<DumpCut>& info) { return std::string(info.param.name); });

}  // namespace
