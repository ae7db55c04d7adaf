// Full instrumentation end to end in the simulated VM: the agent started
// through JVM_OnLoad, configured and switched on by the test front end over
// TCP, and scripted method, thread and monitor events on simulated threads;
// the per-thread trees, times and monitor records are read from the CPU part
// under a clock that only the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AgentVmFixture.h"
#include "SessionAnswers.h"
#include "TestSupport.h"
#include "shared/CpuRecordingNatives.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveMonitorManager.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MonitorEntry.h"
#include "shared/ThreadDesc.h"
#include "simvm/Host.h"
#include "standins/StandIns.h"

namespace {

using agentcoretest::eventually;
using cputest::AgentVmTest;
using Lines = std::vector<std::string>;

class CpuEventsInVm : public AgentVmTest {
 protected:
  // The shop the scripts call into.
  void declareShop() {
    declare("demo/Worker", {"run"});
    declare("demo/Shop", {"serve", "price", "buy"});
    declare("demo/Inventory", {"lookup"});
    declare("demo/Pricing", {"fib"});
    declare("demo/Other", {"x"});
  }
  simvm::SimThread& startThread(const std::string& name, const std::string& group = "main", bool announce = true) {
    simvm::ThreadSpec decl;
    decl.name = name;
    decl.group = group;
    decl.announce = announce;
    return vm->startThread(decl);
  }
  // Every event 10 us after the one before.
  void step(simvm::SimThread& t, const std::string& qualified) {
    advance(10);
    if (qualified.empty()) {
      exit(t);
    } else {
      enter(t, qualified);
    }
  }
  const MonitorTimeValues& monitorTimes(CallStackTree* at) {
    static const MonitorTimeValues none;
    return at != nullptr && at->getMonitorTimeValues() != nullptr ? *at->getMonitorTimeValues() : none;
  }
  agentcoretest::VmStateAnswer vmState() {
    auto answer = client.ask<agentcoretest::VmStateAnswer>({});
    EXPECT_TRUE(answer) << client.error();
    return answer.value_or(agentcoretest::VmStateAnswer());
  }
  // A new object of the class whose monitor the thread enters and keeps.
  jobjectID heldObject(simvm::SimThread& thread, simvm::SimClass& cls) {
    jobjectID object = nullptr;
    thread.run([&](simvm::SimThread& t) {
      object = t.allocate(cls);
      t.monitorEnter(object);
    });
    return object;
  }
  // Waits until the thread's recorder saw the begin of a blocked (or waiting) period.
  void awaitPeriod(LiveThreadManager* t, bool blocked) {
    ASSERT_TRUE(eventually([&] { return (blocked ? t->contentionStart : t->waitingStart) != 0; }));
  }
};

TEST_F(CpuEventsInVm, NestedAndRecursiveCallsGiveExactTreesOnEveryThread) {
  start("lineNumbers=\"true\"");
  declareShop();
  recordCpu(true);
  simvm::SimThread& w1 = startThread("worker-1");
  simvm::SimThread& w2 = startThread("worker-2");
  for (simvm::SimThread* w : {&w1, &w2}) {
    enter(*w, "demo/Worker.run");
    step(*w, "demo/Shop.serve");
    step(*w, "demo/Inventory.lookup");
    step(*w, "");
    step(*w, "demo/Pricing.fib");
    step(*w, "demo/Pricing.fib");
    strayExit(*w, "demo/Shop.serve");  // on the stack, not on top
    step(*w, "");
    step(*w, "");
    strayExit(*w, "demo/Other.x");  // not on the stack at all
    advance(10);
    step(*w, "");
    step(*w, "demo/Shop.serve");
    step(*w, "");
  }
  step(w1, "");  // worker-1 leaves run; worker-2 is still in it
  // Elapsed time: worker-1's run also holds the 110 us that worker-2 ran meanwhile.
  EXPECT_EQ(tree(recorder(w1)),
            "root(0,230)[Worker.run(1,230)[Shop.serve(2,90)[Inventory.lookup(1,10) Pricing.fib(1,30)[Pricing.fib(1,10)]]]]");
  EXPECT_EQ(tree(recorder(w2)),
            "root(0,110)[Worker.run(1,110)[Shop.serve(2,90)[Inventory.lookup(1,10) Pricing.fib(1,30)[Pricing.fib(1,10)]]]]");
  // The VM's method events carry no line numbers, whatever the configuration says.
  EXPECT_EQ(tree(recorder(w1), true).find(":1"), std::string::npos) << tree(recorder(w1), true);
  EXPECT_EQ(recorder(w2)->getDepth(), 1);
}

TEST_F(CpuEventsInVm, OnlyTheFirstCallIntoAFilteredClassIsRecorded) {
  start("", "<filter name=\"lib.\"/>");
  declare("app/Main", {"a", "b"});
  declare("lib/Util", {"f", "g"});
  recordCpu(true);
  simvm::SimThread& t = startThread("worker");
  enter(t, "app/Main.a");
  step(t, "lib/Util.f");
  step(t, "lib/Util.g");
  step(t, "app/Main.b");
  for (int i = 0; i < 4; ++i) step(t, "");
  EXPECT_EQ(tree(recorder(t)), "root(0,70)[Main.a(1,70)[Util.f(1,50)[Main.b(1,10)]]]");
}

TEST_F(CpuEventsInVm, ThreadsGetTheirRecordsAtStartAndKeepThemAfterTheEnd) {
  start();
  declareShop();
  recordCpu(true);
  LiveThreadManager* mainRecord = recorder(vm->mainThread());
  ASSERT_NE(mainRecord, nullptr);
  EXPECT_EQ(mainRecord, cpu()->getDefaultThreadManager());  // the first "main" takes the kept record
  const int alive = cpu()->getNumThreadsAlive();
  simvm::SimThread& second = startThread("main");
  simvm::SimThread& similar = startThread("mainThread");
  simvm::SimThread& worker = startThread("worker", "pool");
  for (simvm::SimThread* t : {&second, &similar, &worker}) {
    LiveThreadManager* record = recorder(*t);
    ASSERT_NE(record, nullptr) << t->name();
    EXPECT_NE(record, mainRecord);
    EXPECT_EQ(timesListed(record), 1);
    EXPECT_EQ(vm->jvmpi()->GetThreadLocalStorage(t->env()), record);
    EXPECT_FALSE(record->getIgnored());
    ASSERT_NE(record->getThreadDesc(), nullptr);
    EXPECT_EQ(record->getThreadDesc()->getThreadName(), t->name());
    EXPECT_EQ(record->getThreadDesc()->getThreadEndTime(), -1);
  }
  EXPECT_STREQ(recorder(worker)->getThreadDesc()->getGroupName(), "pool");
  EXPECT_EQ(cpu()->getNumThreadsAlive(), alive + 3);

  declare("demo/Job", {"work"});
  LiveThreadManager* workerRecord = recorder(worker);
  enter(worker, "demo/Job.work");
  step(worker, "");
  worker.end();
  EXPECT_TRUE(workerRecord->getIsDead());
  EXPECT_GE(workerRecord->getThreadDesc()->getThreadEndTime(), workerRecord->getThreadDesc()->getThreadStartTime());
  EXPECT_EQ(timesListed(workerRecord), 1);
  EXPECT_EQ(tree(workerRecord), "root(0,10)[Job.work(1,10)]");
  EXPECT_EQ(cpu()->getNumThreadsAlive(), alive + 2);
  EXPECT_FALSE(mainRecord->getIsDead());
}

TEST_F(CpuEventsInVm, EventsOfAThreadNeverSeenStartingGoToMainsRecord) {
  start();
  declareShop();
  recordCpu(true);
  LiveThreadManager* mainRecord = recorder(vm->mainThread());
  const size_t listed = cpu()->getThreadManagers().size();
  const int alive = cpu()->getNumThreadsAlive();
  simvm::SimThread& ghost = startThread("ghost", "main", false);
  enter(ghost, "demo/Shop.buy");
  step(ghost, "");
  EXPECT_EQ(tree(mainRecord), "root(0,10)[Shop.buy(1,10)]");
  EXPECT_EQ(recorder(ghost), nullptr);  // no record of its own
  ghost.end();  // its THREAD_END must not end "main"
  EXPECT_FALSE(mainRecord->getIsDead());
  EXPECT_EQ(mainRecord->getThreadDesc()->getThreadEndTime(), -1);
  EXPECT_EQ(cpu()->getThreadManagers().size(), listed);
  EXPECT_EQ(cpu()->getNumThreadsAlive(), alive);
  enter(vm->mainThread(), "demo/Shop.serve");  // "main" goes on recording
  step(vm->mainThread(), "");
  EXPECT_EQ(tree(mainRecord), "root(0,20)[Shop.buy(1,10) Shop.serve(1,10)]");
}

TEST_F(CpuEventsInVm, TheAgentsThreadsAndTheVmsSystemThreadsStayHidden) {
  start();
  declareShop();
  recordCpu(true);
  simvm::SimThread& agentHelper = startThread("_Kelmorant_helper");
  simvm::SimThread& system = startThread("Finalizer", "system");
  simvm::SimThread& shown = startThread("kelmorant_app");
  for (simvm::SimThread* t : {&agentHelper, &system, &shown}) {
    enter(*t, "demo/Shop.buy");
    step(*t, "");
  }
  EXPECT_TRUE(recorder(agentHelper)->getIgnored());
  EXPECT_EQ(tree(recorder(agentHelper)), "root(0,0)");
  EXPECT_TRUE(recorder(system)->getIgnored());
  EXPECT_EQ(tree(recorder(system)), "root(0,0)");
  EXPECT_FALSE(recorder(shown)->getIgnored());
  EXPECT_EQ(tree(recorder(shown)), "root(0,10)[Shop.buy(1,10)]");
  // The agent's own threads: the Java half's communication thread and the
  // JVMPI system threads for the front end and the sampler.
  int agentThreads = 0;
  for (ThreadManager* record : cpu()->getThreadManagers()) {
    const char* name = record->getThreadDesc() != nullptr ? record->getThreadDesc()->getThreadName() : nullptr;
    if (name != nullptr && std::string(name).rfind("_kelmorant", 0) == 0) {
      ++agentThreads;
      EXPECT_TRUE(record->getIgnored()) << name;
    }
  }
  EXPECT_GE(agentThreads, 2);
}

TEST_F(CpuEventsInVm, ContentionOnJavaAndRawMonitorsBooksBlockedTimes) {
  start();
  declareShop();
  recordCpu(true);
  recordMonitors(true);
  simvm::SimClass* lockClass = declare("demo/Lock", {});
  simvm::SimThread& owner = startThread("owner");
  simvm::SimThread& waiter = startThread("waiter");
  LiveThreadManager* w = recorder(waiter);
  jobjectID lock = heldObject(owner, *lockClass);
  JVMPI_RawMonitor raw = vm->jvmpi()->RawMonitorCreate(const_cast<char*>("app.cache"));

  // Blocked on the Java monitor for 100 us inside Shop.buy, 30 us after it.
  enter(waiter, "demo/Shop.buy");
  simvm::Ticket blocked = waiter.post([&](simvm::SimThread& t) { t.monitorEnter(lock); });
  awaitPeriod(w, true);
  EXPECT_EQ(w->getThreadStatus(), LiveThreadManager::STATUS_BLOCKED);
  advance(100);
  owner.run([&](simvm::SimThread& t) {
    t.monitorExit(lock);
    vm->jvmpi()->RawMonitorEnter(raw);
  });
  ASSERT_TRUE(blocked.wait(simvm::Millis(10000)));
  waiter.run([&](simvm::SimThread& t) { t.monitorExit(lock); });
  advance(30);
  exit(waiter);

  // Blocked on the raw monitor for 40 us inside Shop.price.
  enter(waiter, "demo/Shop.price");
  simvm::Ticket rawBlocked = waiter.post([&](simvm::SimThread&) { vm->jvmpi()->RawMonitorEnter(raw); });
  awaitPeriod(w, true);
  advance(40);
  owner.run([&](simvm::SimThread&) { vm->jvmpi()->RawMonitorExit(raw); });
  ASSERT_TRUE(rawBlocked.wait(simvm::Millis(10000)));
  waiter.run([&](simvm::SimThread&) { vm->jvmpi()->RawMonitorExit(raw); });
  exit(waiter);

  // Node times are runnable times; the blocked periods are the nodes' blocking times.
  EXPECT_EQ(tree(w), "root(0,30)[Shop.buy(1,30) Shop.price(1,0)]");
  EXPECT_EQ(monitorTimes(node(w, {"Shop.buy"})).getBlockingTime(), 100);
  EXPECT_EQ(monitorTimes(node(w, {"Shop.buy"})).getBlockingCount(), 1);
  EXPECT_EQ(monitorTimes(node(w, {"Shop.price"})).getBlockingTime(), 40);
  EXPECT_EQ(w->getMonitorTimeValues()->getBlockingTime(), 140);
  EXPECT_EQ(w->getMonitorTimeValues()->getBlockingCount(), 2);
  EXPECT_EQ(w->getThreadStatus(), LiveThreadManager::STATUS_RUNNABLE);

  LiveMonitorManager* javaRecord = cpu()->getMonitorManagers(false)->get(lock);
  LiveMonitorManager* rawRecord = cpu()->getMonitorManagers(true)->get(raw);
  ASSERT_NE(javaRecord, nullptr);
  ASSERT_NE(rawRecord, nullptr);
  EXPECT_EQ(javaRecord->getMonitorTimeValues()->getBlockingTime(), 100);
  EXPECT_EQ(rawRecord->getMonitorTimeValues()->getBlockingTime(), 40);
  EXPECT_EQ(rawRecord->getClassData(), nullptr);
  const std::vector<MonitorEntry*>& history = cpu()->getMonitorEntries();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]->type, MonitorEntry::TYPE_BLOCKED);
  EXPECT_FALSE(history[0]->raw);
  EXPECT_EQ(history[0]->displayId, javaRecord->getDisplayId());
  EXPECT_EQ(history[0]->duration, 100);
  EXPECT_EQ(history[0]->threadManager, static_cast<ThreadManager*>(w));
  EXPECT_TRUE(history[1]->raw);
  EXPECT_EQ(history[1]->duration, 40);
  EXPECT_EQ(history[1]->classData, nullptr);
  // The owner itself never blocked.
  EXPECT_TRUE(recorder(owner)->getMonitorTimeValues()->isEmpty());
}

TEST_F(CpuEventsInVm, WaitsAndSleepsBookWaitingTimes) {
  start();
  declareShop();
  std::vector<simvm::SimClass*> system = simvm::declareSystemClasses(*vm);
  recordCpu(true);
  recordMonitors(true);
  simvm::SimClass* lockClass = declare("demo/Channel", {});
  simvm::SimThread& t = startThread("consumer");
  LiveThreadManager* r = recorder(t);
  jobjectID channel = heldObject(t, *lockClass);

  // Object.wait(long) for 200 us of the test's clock; the VM's wait times
  // out by itself after a while.
  enter(t, "demo/Shop.serve");
  const simvm::SimMethod* wait = vm->findClass("java/lang/Object")->method("wait");
  ASSERT_NE(wait, nullptr);
  simvm::Ticket waited = t.post([&](simvm::SimThread& self) {
    self.enter(*wait);
    self.wait(channel, 300);
    self.exit();
  });
  awaitPeriod(r, false);
  ASSERT_TRUE(eventually([&] { return r->currentMonitor != nullptr; }));
  EXPECT_EQ(r->getThreadStatus(), LiveThreadManager::STATUS_WAITING);
  advance(200);
  ASSERT_TRUE(waited.wait(simvm::Millis(10000)));
  t.run([&](simvm::SimThread& self) { self.monitorExit(channel); });

  // Thread.sleep(long): a waiting period from its entry to its exit.
  enter(t, "java/lang/Thread.sleep");
  advance(70);
  exit(t);
  advance(5);
  exit(t);

  EXPECT_EQ(tree(r), "root(0,5)[Shop.serve(1,5)[Object.wait(1,0) Thread.sleep(1,0)]]");
  EXPECT_EQ(monitorTimes(node(r, {"Shop.serve", "Object.wait"})).getWaitingTime(), 200);
  EXPECT_EQ(monitorTimes(node(r, {"Shop.serve", "Object.wait"})).getWaitingCount(), 1);
  EXPECT_EQ(monitorTimes(node(r, {"Shop.serve", "Thread.sleep"})).getWaitingTime(), 70);
  EXPECT_EQ(r->getMonitorTimeValues()->getWaitingTime(), 270);
  LiveMonitorManager* record = cpu()->getMonitorManagers(false)->get(channel);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->getMonitorTimeValues()->getWaitingTime(), 200);
  ASSERT_EQ(cpu()->getMonitorEntries().size(), 1u);  // a sleep has no monitor
  const MonitorEntry* entry = cpu()->getMonitorEntries()[0];
  EXPECT_EQ(entry->type, MonitorEntry::TYPE_WAITING);
  EXPECT_EQ(entry->duration, 200);
  EXPECT_EQ(entry->ownerThreadManager, nullptr);
  (void)system;
}

TEST_F(CpuEventsInVm, TheAgentsOwnMonitorsNeverAppear) {
  start();
  recordCpu(true);
  recordMonitors(true);
  // A thread start contends for the agent's thread monitor while the test holds it.
  JVMPI_RawMonitor threadMonitor = LiveProfiling::_threadMonitor;
  ASSERT_NE(threadMonitor, nullptr);
  vm->jvmpi()->RawMonitorEnter(threadMonitor);
  simvm::SimThread* started = nullptr;
  std::thread starter([&] { started = &startThread("late"); });
  const bool contended = eventually([&] { return !vm->monitors().rawView(threadMonitor).entering.empty(); });
  advance(50);
  vm->jvmpi()->RawMonitorExit(threadMonitor);
  starter.join();
  ASSERT_TRUE(contended);
  EXPECT_GE(vm->log().count("RAW_MONITOR_CONTENDED_ENTER"), 1u);
  EXPECT_EQ(cpu()->getMonitorManagers(true)->size(), 0);
  EXPECT_TRUE(cpu()->getMonitorEntries().empty());
  LiveThreadManager* late = recorder(*started);
  ASSERT_NE(late, nullptr);
  EXPECT_TRUE(late->getMonitorTimeValues()->isEmpty());
  EXPECT_EQ(late->contentionStart, 0);
}

TEST_F(CpuEventsInVm, ConcreteSubclassesSwitchTheEntriesToTheReceiverEvent) {
  start("showSubclassMethods=\"true\"");
  EXPECT_TRUE(vm->isEnabled(JVMPI_EVENT_METHOD_ENTRY2));
  EXPECT_FALSE(vm->isEnabled(JVMPI_EVENT_METHOD_ENTRY));
  EXPECT_TRUE(vm->isEnabled(JVMPI_EVENT_METHOD_EXIT));
  EXPECT_TRUE(log.waitFor("Recording concrete subclasses"));
  declareShop();
  simvm::SimClass* item = declare("demo/Item", {"getPrice"});
  recordCpu(true);
  simvm::SimThread& t = startThread("worker");
  jobjectID receiver = nullptr;
  t.run([&](simvm::SimThread& self) { receiver = self.allocate(*item); });
  enter(t, "demo/Shop.serve");
  advance(10);
  enter(t, "demo/Item.getPrice", receiver);
  step(t, "");
  step(t, "");
  // Until the heap part knows the receiver, its declared method stands.
  EXPECT_EQ(tree(recorder(t)), "root(0,30)[Shop.serve(1,30)[Item.getPrice(1,10)]]");
  EXPECT_GE(vm->log().count("METHOD_ENTRY2"), 2u);
}

TEST_F(CpuEventsInVm, SwitchingCpuRecordingOffAndOnResetsAndRestarts) {
  start();
  declareShop();
  JNIEnv* e = env();
  standins::clearCalls(e);
  recordCpu(true, {5, 6});
  EXPECT_EQ(standins::takeCalls(e),
            (Lines{"AnnotationHandler.reset()", "Agent.setTracking(5)", "Agent.setTracking(6)", "Agent.setTracking(-1)",
                   "Agent.isCallTreeRecording()", "Agent.setCpuRecording(true,false)"}));
  agentcoretest::VmStateAnswer state = vmState();
  EXPECT_TRUE(state.cpuRecording);
  EXPECT_TRUE(state.newCpuData);
  EXPECT_TRUE(state.cpuDataReset);
  state = vmState();  // news are told once
  EXPECT_FALSE(state.newCpuData);
  EXPECT_FALSE(state.cpuDataReset);

  simvm::SimThread& t = startThread("worker");
  LiveThreadManager* r = recorder(t);
  enter(t, "demo/Shop.buy");
  step(t, "");

  recordCpu(false);
  EXPECT_EQ(standins::takeCalls(e),
            (Lines{"Agent.setTracking(-1)", "Agent.isCallTreeRecording()", "Agent.setCpuRecording(false,false)"}));
  EXPECT_FALSE(vmState().cpuRecording);
  EXPECT_FALSE(r->getInstrumentationRecord());
  step(t, "demo/Shop.serve");  // still followed, no longer counted or timed
  step(t, "");
  EXPECT_EQ(tree(r), "root(0,10)[Shop.buy(1,10) Shop.serve(0,0)]");

  recordCpu(true);
  state = vmState();
  EXPECT_TRUE(state.cpuRecording);
  EXPECT_TRUE(state.newCpuData);
  EXPECT_TRUE(state.cpuDataReset);
  EXPECT_TRUE(r->isCleared());
  step(t, "demo/Shop.price");  // the next event zeroes the thread's tree
  step(t, "");
  EXPECT_EQ(tree(r), "root(0,10)[Shop.buy(0,0) Shop.price(1,10) Shop.serve(0,0)]");

  // Switching on while on passes the tracking values and resets nothing.
  standins::clearCalls(e);
  recordCpu(true, {9});
  EXPECT_EQ(standins::takeCalls(e), (Lines{"Agent.setTracking(9)", "Agent.setTracking(-1)"}));
  EXPECT_FALSE(r->isCleared());
  EXPECT_FALSE(vmState().cpuDataReset);
}

TEST_F(CpuEventsInVm, TheAgentsMainThreadRestartsItsTreeAtMainAndFixesTheStartTime) {
  start();
  declare("app/Launcher", {"main", "setup", "work"});
  recordCpu(true);
  LiveThreadManager* mainRecord = recorder(vm->mainThread());
  simvm::SimThread& app = startThread("app-main");
  LiveThreadManager* appRecord = recorder(app);
  enter(app, "app/Launcher.setup");
  step(app, "");
  step(app, "app/Launcher.main");
  app.run([](simvm::SimThread& self) { agentMainThreadStarted(self.env()); });
  EXPECT_TRUE(appRecord->isAgentMainThread());
  EXPECT_TRUE(mainRecord->getIgnored());  // "main" does not run the application here
  EXPECT_EQ(tree(appRecord), "root(0,0)[Launcher.main(0,0)]");
  EXPECT_EQ(LiveProfiling::liveProfilingSession->getVmStartTime(), appRecord->getThreadDesc()->getThreadStartTime());
  step(app, "app/Launcher.work");
  step(app, "");
  EXPECT_EQ(tree(appRecord), "root(0,20)[Launcher.main(0,20)[Launcher.work(1,10)]]");
  // Only the first report counts.
  LiveProfiling::liveProfilingSession->setVmStartTime(123);
  app.run([](simvm::SimThread& self) { agentMainThreadStarted(self.env()); });
  EXPECT_EQ(LiveProfiling::liveProfilingSession->getVmStartTime(), 123);
}

// A recursion past the frame stack's cap (stack=5: Worker.run and four fib
// frames), through either entry event of the VM.
struct DeepRecursionCase {
  const char* name;
  const char* attributes;
};

class DeepRecursionInVm : public CpuEventsInVm, public ::testing::WithParamInterface<DeepRecursionCase> {
 protected:
  static constexpr const char* OVERFLOW_LINE = "Stack overflow: calls deeper than 5 frames are not recorded.";
  static constexpr const char* HINT_LINE = "Increase the stack size by adding ,stack=value to the -agentpath parameter";

  void startCapped() { start(GetParam().attributes, "", ",stack=5"); }
  void recurse(simvm::SimThread& t, int calls) {
    for (int i = 0; i < calls; ++i) step(t, "demo/Pricing.fib");
  }
  void unwind(simvm::SimThread& t, int exits) {
    for (int i = 0; i < exits; ++i) step(t, "");
  }
};

TEST_P(DeepRecursionInVm, CallsPastTheCapAreNotRecordedAndTheThreadGoesOn) {
  startCapped();
  declareShop();
  recordCpu(true);
  simvm::SimThread& w1 = startThread("worker-1");
  simvm::SimThread& w2 = startThread("worker-2");
  for (simvm::SimThread* w : {&w1, &w2}) {
    enter(*w, "demo/Worker.run");
    recurse(*w, 12);  // 8 calls past the cap
    EXPECT_EQ(recorder(*w)->getDepth(), 5);
    EXPECT_EQ(recorder(*w)->getOverflowDepth(), 8);
    unwind(*w, 10);  // back in the second fib
    step(*w, "demo/Shop.price");
    unwind(*w, 3);  // back in run
    recurse(*w, 6);  // past the cap again
    unwind(*w, 6);
  }
  // The deepest fib took the time of the calls below it: 170 us the first
  // time, 50 us the second; the price call hangs below the second fib.
  const std::string expected =
      "root(0,380)[Worker.run(1,380)[Pricing.fib(2,360)[Pricing.fib(2,320)[Pricing.fib(2,260)[Pricing.fib(2,220)] "
      "Shop.price(1,10)]]]]";
  for (simvm::SimThread* w : {&w1, &w2}) {
    EXPECT_EQ(tree(recorder(*w)), expected) << w->name();
    EXPECT_EQ(recorder(*w)->getDepth(), 1);
    EXPECT_EQ(recorder(*w)->getOverflowDepth(), 0);
  }
  // Once per thread, though each went past the cap twice.
  EXPECT_EQ(log.count(OVERFLOW_LINE), 2);
  EXPECT_EQ(log.count(HINT_LINE), 2);
  EXPECT_EQ(log.count("FATAL ERROR: Stack overflow. Aborting."), 0);
  step(w1, "");
  w1.end();
  EXPECT_EQ(tree(recorder(w2)), expected);
  EXPECT_TRUE(client.request(59)) << client.error();  // the agent serves on
}

TEST_P(DeepRecursionInVm, RecordingSwitchedOnWhileDeepKeepsTheFramesBalanced) {
  startCapped();
  declareShop();
  simvm::SimThread& w = startThread("worker");
  enter(w, "demo/Worker.run");
  recurse(w, 7);  // 3 calls past the cap, before recording
  EXPECT_EQ(log.count(OVERFLOW_LINE), 1);
  recordCpu(true);
  LiveThreadManager* r = recorder(w);
  EXPECT_EQ(r->getOverflowDepth(), 3);
  unwind(w, 3);  // the calls past the cap
  EXPECT_EQ(r->getDepth(), 5);
  unwind(w, 2);  // the two deepest fibs, entered before recording
  step(w, "demo/Shop.price");  // below the second fib: the first event that counts
  recurse(w, 2);  // one fib below price at the cap, one past it
  unwind(w, 3);
  unwind(w, 2);  // the second and the first fib
  EXPECT_EQ(r->getDepth(), 1);
  EXPECT_EQ(r->getOverflowDepth(), 0);
  EXPECT_EQ(tree(r),
            "root(0,70)[Worker.run(0,70)[Pricing.fib(0,70)[Pricing.fib(0,60)[Pricing.fib(0,0)[Pricing.fib(0,0)] "
            "Shop.price(1,50)[Pricing.fib(1,30)]]]]]");
  EXPECT_EQ(log.count(OVERFLOW_LINE), 1);
}

INSTANTIATE_TEST_SUITE_P(EntryEvents, DeepRecursionInVm,
                         ::testing::Values(DeepRecursionCase{"MethodEntry", ""},
                                           DeepRecursionCase{"MethodEntry2", "showSubclassMethods=\"true\""}),
                         [](const ::testing::TestParamInfo<DeepRecursionCase>& info) { return info.param.name; });

}  // namespace
