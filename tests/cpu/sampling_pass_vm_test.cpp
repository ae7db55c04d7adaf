// Sampling pass by pass in the simulated VM: the agent started with the
// sampling collection method and a period so long that its sampler thread
// sleeps after its first pass; the test runs each pass itself, scripts the
// simulated threads' stacks between passes and asks command 41 for each
// thread's tree. The recording clock is the test's, so the sampled times are
// exact: every pass comes PASS_US after the one before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgentVmFixture.h"
#include "TestSupport.h"
#include "frontend/Wire.h"
#include "frontend/answers/ThreadDescriptions.h"
#include "shared/CallTreeSampler.h"
#include "shared/CpuRecordingNatives.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/LiveSamplerSession.h"
#include "simvm/Host.h"

namespace {

using agentcoretest::eventually;
using cputest::AgentVmTest;

const long long PASS_US = 1000;
const char* const SAMPLER_THREAD = "_kelmorant_native_sampler";

class SamplingPassInVm : public AgentVmTest {
 protected:
  // Sampling with line numbers; CPU recording switched on, so that every
  // pass samples stacks. The classes are loaded, so that no pass has to ask
  // the VM for a method's class.
  void startSampling(const std::string& agentOptions = "", const std::string& attributes = "") {
    start("samplingFrequency=\"100000\" lineNumbers=\"true\" " + attributes, "", agentOptions, 3);
    awaitSamplerAsleep();
    std::vector<simvm::SimClass*> classes = simvm::declareSystemClasses(*vm);
    classes.push_back(declare("demo/Launcher", {"launch", "run"}));
    classes.push_back(declare("demo/Main", {"main"}));
    classes.push_back(declare("demo/Worker", {"run"}));
    classes.push_back(declare("demo/Shop", {"serve", "price", "buy"}));
    vm->mainThread().run([&](simvm::SimThread& t) {
      for (simvm::SimClass* c : classes) t.loadClass(*c);
    });
    recordCpu(true);
  }
  // The sampler thread made its first pass and sleeps for the long period.
  void awaitSamplerAsleep() {
    ASSERT_TRUE(eventually([&] {
      for (const simvm::LogEntry& e : vm->log().named("RawMonitorEnter")) {
        if (e.thread == SAMPLER_THREAD && e.text == "_kelmorant_sleep") return true;
      }
      return false;
    }));
  }
  LiveSamplerSession* sampler() const { return LiveSamplerHelper::liveSamplerSession; }
  // The count of frames the thread's sampler kept from its last trace, -1
  // without a sampler. Read under the thread monitor: a switch of recording
  // has the sampler thread delete the samplers.
  int previousCount(LiveThreadManager* record) const {
    LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
    session->enterMonitor(THREAD_MONITOR, nullptr);
    CallTreeSampler* found = sampler()->getCallTreeSampler(record);
    const int count = found != nullptr ? found->getPreviousCount() : -1;
    session->exitMonitor(THREAD_MONITOR, nullptr);
    return count;
  }
  // One pass on the test's thread, PASS_US (or the given time) after the one before.
  void pass(long long micros = PASS_US) {
    advance(micros);
    sampler()->doThreadStatusSampling(nullptr);
  }
  // Command 61.
  void threadProfiling(bool on) {
    ASSERT_TRUE(client.request(61, frontend::WireWriter().u1(on ? 1 : 0).bytes())) << client.error();
  }
  // Command 11: the thread's status changes since the last answer, "?@AB"
  // characters with their times in milliseconds.
  std::string statusChanges(const simvm::SimThread& t) {
    auto answer = client.ask<frontend::ThreadDescriptionsAnswer>(frontend::ThreadDescriptionsAnswer::request());
    if (!answer) return "(no answer: " + client.error() + ")";
    std::string text;
    for (const frontend::ThreadDescription* d : answer->named(t.name())) {
      for (const frontend::ThreadStatusChange& c : d->statusChanges) {
        text += (text.empty() ? "" : " ") + std::string(1, static_cast<char>(c.status)) + std::to_string(c.time / 1000);
      }
    }
    return text;
  }
  simvm::SimThread& startThread(const std::string& name) {
    simvm::ThreadSpec decl;
    decl.name = name;
    return vm->startThread(decl);
  }
  // Stack changes between passes; no method event reaches the agent in sampling.
  void push(simvm::SimThread& t, const std::string& qualified) { enter(t, qualified); }
  void pop(simvm::SimThread& t) { exit(t); }
  void line(simvm::SimThread& t, int n) {
    t.run([n](simvm::SimThread& self) { self.setLine(n); });
  }
  std::string tree41(simvm::SimThread& t) { return invocationTree(recorder(t), true); }
  // The test thread's calls of the VM's services since the log was cleared.
  std::vector<simvm::LogEntry> hostCalls() {
    std::vector<simvm::LogEntry> calls;
    for (const simvm::LogEntry& e : vm->log().entries()) {
      if (e.kind == simvm::LogEntry::kCall && e.thread == "host") calls.push_back(e);
    }
    return calls;
  }
};

// Indices of the named calls in the list.
std::vector<size_t> positions(const std::vector<simvm::LogEntry>& calls, const std::string& name) {
  std::vector<size_t> at;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name == name) at.push_back(i);
  }
  return at;
}

TEST_F(SamplingPassInVm, AnUnchangedStackBooksEachPassOnTheCurrentNode) {
  startSampling();
  simvm::SimThread& w = startThread("worker");
  push(w, "demo/Worker.run");
  line(w, 12);
  push(w, "demo/Shop.serve");
  pass();
  // The first sample enters the whole stack, each frame at its caller's line.
  EXPECT_EQ(tree41(w), "root:0(0,1000)[Worker.run:0(0,1000)[Shop.serve:12(0,1000)]]");
  pass();
  pass();
  EXPECT_EQ(tree41(w), "root:0(0,3000)[Worker.run:0(0,3000)[Shop.serve:12(0,3000)]]");
  EXPECT_EQ(recorder(w)->getDepth(), 2);
}

TEST_F(SamplingPassInVm, AChangedTopExitsEachVanishedFrameAndEntersEachNewOneAtItsCallersLine) {
  startSampling();
  simvm::SimThread& w = startThread("worker");
  push(w, "demo/Worker.run");
  push(w, "demo/Shop.serve");
  line(w, 22);
  push(w, "demo/Shop.price");
  pass();
  pop(w);
  line(w, 23);
  push(w, "demo/Shop.buy");
  pass();
  EXPECT_EQ(tree41(w),
            "root:0(0,2000)[Worker.run:0(0,2000)[Shop.serve:10(0,2000)[Shop.buy:23(0,1000) Shop.price:22(0,1000)]]]");
  // Two frames go, two come: the serve frame differs in its line only.
  pop(w);
  pop(w);
  push(w, "demo/Shop.serve");
  line(w, 25);
  push(w, "demo/Shop.price");
  pass();
  EXPECT_EQ(tree41(w),
            "root:0(0,3000)[Worker.run:0(0,3000)[Shop.serve:10(0,3000)[Shop.buy:23(0,1000) "
            "Shop.price:22(0,1000) Shop.price:25(0,1000)]]]");
  EXPECT_EQ(recorder(w)->getDepth(), 3);
  // The whole stack gone: every frame is exited, nothing more is booked.
  pop(w);
  pop(w);
  pop(w);
  pass();
  EXPECT_EQ(recorder(w)->getDepth(), 0);
  EXPECT_EQ(recorder(w)->getCurrentNode(), recorder(w)->getCallStackTree(false, false));
}

// Each thread keeps its own sampler while others end and start between
// passes: its stack goes on from its own previous trace.
TEST_F(SamplingPassInVm, ThreadsThatEndAndStartBetweenPassesLeaveEveryOtherThreadsStackItsOwn) {
  startSampling();
  simvm::SimThread& a = startThread("a");
  simvm::SimThread& b = startThread("b");
  simvm::SimThread& c = startThread("c");
  push(a, "demo/Worker.run");
  push(b, "demo/Shop.serve");
  push(c, "demo/Shop.price");
  pass();
  LiveThreadManager* bRecord = recorder(b);
  b.end();
  pass();
  EXPECT_EQ(previousCount(bRecord), -1) << "an ended thread keeps no sampler";
  simvm::SimThread& d = startThread("d");
  push(d, "demo/Shop.buy");
  push(c, "demo/Shop.buy");
  pass();
  EXPECT_EQ(tree41(a), "root:0(0,3000)[Worker.run:0(0,3000)]");
  EXPECT_EQ(tree41(c), "root:0(0,3000)[Shop.price:0(0,3000)[Shop.buy:20(0,1000)]]");
  EXPECT_EQ(tree41(d), "root:0(0,1000)[Shop.buy:0(0,1000)]");
  EXPECT_EQ(previousCount(recorder(c)), 2);
  EXPECT_EQ(previousCount(recorder(d)), 1);
}

TEST_F(SamplingPassInVm, ABlockedThreadLeavesItsStackAndEntersItAgainWhenItRunsAgain) {
  startSampling();
  simvm::SimClass* lockClass = declare("demo/Lock", {"hold"});
  simvm::SimThread& owner = startThread("owner");
  simvm::SimThread& w = startThread("worker");
  jobjectID lock = nullptr;
  owner.run([&](simvm::SimThread& t) {
    lock = t.allocate(*lockClass);
    t.monitorEnter(lock);
  });
  push(w, "demo/Worker.run");
  push(w, "demo/Shop.serve");
  pass();
  simvm::Ticket entered = w.post([lock](simvm::SimThread& t) { t.monitorEnter(lock); });
  LiveThreadManager* record = recorder(w);
  ASSERT_TRUE(eventually([&] { return record->contentionStart != 0; }));
  pass();
  // Blocked: an empty trace, every frame exited, no time booked.
  EXPECT_EQ(record->getDepth(), 0);
  EXPECT_EQ(previousCount(record), 0);
  EXPECT_EQ(tree41(w), "root:0(0,1000)[Worker.run:0(0,1000)[Shop.serve:10(0,1000)]]");
  owner.run([lock](simvm::SimThread& t) { t.monitorExit(lock); });
  ASSERT_TRUE(entered.wait(simvm::Millis(10000)));
  pass();
  EXPECT_EQ(record->getDepth(), 2);
  EXPECT_EQ(tree41(w), "root:0(0,2000)[Worker.run:0(0,2000)[Shop.serve:10(0,2000)]]");
}

TEST_F(SamplingPassInVm, AThreadThatDidNotRunKeepsItsPreviousStack) {
  startSampling();
  simvm::SimThread& w = startThread("worker");
  push(w, "demo/Worker.run");
  push(w, "demo/Shop.serve");
  pass();
  push(w, "demo/Shop.price");
  w.setHasRun(false);
  pass();
  // No trace is taken; elapsed time still goes to the node it was in.
  EXPECT_EQ(tree41(w), "root:0(0,2000)[Worker.run:0(0,2000)[Shop.serve:10(0,2000)]]");
  w.clearHasRun();
  pass();
  EXPECT_EQ(tree41(w), "root:0(0,3000)[Worker.run:0(0,3000)[Shop.serve:10(0,3000)[Shop.price:10(0,1000)]]]");
}

TEST_F(SamplingPassInVm, ASleepOnTopBooksNoRunnableTime) {
  startSampling();
  simvm::SimThread& w = startThread("worker");
  push(w, "demo/Worker.run");
  pass();
  push(w, "java/lang/Thread.sleep");
  pass();
  // The sleep is entered and its sample books nothing (a node without time
  // is not sent).
  EXPECT_EQ(tree41(w), "root:0(0,1000)[Worker.run:0(0,1000)]");
  EXPECT_EQ(tree(recorder(w), true), "root:0(0,1000)[Worker.run:0(0,1000)[Thread.sleep:10(0,0)]]");
  // The sampled frame opened no waiting period: once the sleep is over, the
  // thread is sampled running again.
  EXPECT_EQ(recorder(w)->waitingStart, 0);
  pop(w);
  pass();
  EXPECT_EQ(tree41(w), "root:0(0,2000)[Worker.run:0(0,2000)]");
  EXPECT_EQ(recorder(w)->getThreadStatus(), LiveThreadManager::STATUS_RUNNABLE);
}

TEST_F(SamplingPassInVm, OnTheAgentsMainThreadNothingBelowMainIsEntered) {
  startSampling();
  simvm::SimThread& main = vm->mainThread();
  push(main, "demo/Launcher.launch");
  push(main, "demo/Launcher.run");
  push(main, "demo/Main.main");
  line(main, 31);
  push(main, "demo/Shop.serve");
  main.run([](simvm::SimThread& t) { agentMainThreadStarted(t.env()); });
  ASSERT_TRUE(recorder(main)->isAgentMainThread());
  pass();
  EXPECT_EQ(tree41(main), "root:0(0,1000)[Main.main:20(0,1000)[Shop.serve:31(0,1000)]]");
  // A call made below main later (as the launcher's frames change) stays out too.
  pop(main);
  pop(main);
  pop(main);
  push(main, "demo/Shop.buy");
  push(main, "demo/Main.main");
  pass();
  EXPECT_EQ(tree41(main), "root:0(0,2000)[Main.main:20(0,1000)[Shop.serve:31(0,1000)] Main.main:30(0,1000)]");
}

TEST_F(SamplingPassInVm, TheConstructorOfObjectNeverBecomesANode) {
  startSampling();
  simvm::SimThread& w = startThread("worker");
  push(w, "demo/Worker.run");
  push(w, "java/lang/Object.<init>");
  pass();
  EXPECT_EQ(tree41(w), "root:0(0,1000)[Worker.run:0(0,1000)]");
  pop(w);
  push(w, "demo/Shop.serve");
  pass();
  EXPECT_EQ(tree41(w), "root:0(0,2000)[Worker.run:0(0,2000)[Shop.serve:10(0,1000)]]");
}

TEST_F(SamplingPassInVm, SwitchingRecordingOnFromOffSamplesEveryStackAfresh) {
  startSampling();
  simvm::SimThread& w = startThread("worker");
  push(w, "demo/Worker.run");
  push(w, "demo/Shop.serve");
  pass();
  ASSERT_NE(previousCount(recorder(w)), -1);
  recordCpu(false);
  pass();  // no stack pass: nothing changes
  EXPECT_EQ(recorder(w)->getDepth(), 2);
  pop(w);
  push(w, "demo/Shop.price");
  recordCpu(true);
  EXPECT_TRUE(LiveSamplerHelper::restarted.load());
  pass();
  EXPECT_FALSE(LiveSamplerHelper::restarted.load());
  // The recorder started at its root and the whole stack was entered again;
  // the switch cleared the values.
  EXPECT_EQ(recorder(w)->getDepth(), 2);
  EXPECT_EQ(tree41(w), "root:0(0,1000)[Worker.run:0(0,1000)[Shop.price:10(0,1000)]]");
  EXPECT_EQ(tree(recorder(w), true), "root:0(0,1000)[Worker.run:0(0,1000)[Shop.price:10(0,1000) Shop.serve:10(0,0)]]");
  EXPECT_EQ(previousCount(recorder(w)), 2);
}

TEST_F(SamplingPassInVm, APassAfterTheStopFlagChangesNothingAndLeavesGcAndTheMonitorFree) {
  startSampling();
  simvm::SimThread& w = startThread("worker");
  push(w, "demo/Worker.run");
  pass();
  const std::string before = tree41(w);
  push(w, "demo/Shop.serve");
  LiveSamplerHelper::stop(nullptr);
  vm->log().clear();
  pass();
  EXPECT_EQ(tree41(w), before);
  EXPECT_EQ(vm->log().count("GetCallTrace"), 0u);
  EXPECT_EQ(vm->log().count("SuspendThread"), 0u);
  EXPECT_EQ(vm->log().count("GetThreadStatus"), 0u);
  EXPECT_EQ(vm->gcDisableDepth(), 0);
  // The monitor is free: another thread takes it at once.
  simvm::Ticket taken = w.post([](simvm::SimThread& t) {
    LiveProfiling::liveProfilingSession->enterMonitor(THREAD_MONITOR, t.env());
    LiveProfiling::liveProfilingSession->exitMonitor(THREAD_MONITOR, t.env());
  });
  EXPECT_TRUE(taken.wait(simvm::Millis(10000)));
}

TEST_F(SamplingPassInVm, EveryThreadIsSuspendedBeforeTheFirstTraceAndResumedAfterTheLastWithGcOffAroundTheMonitor) {
  startSampling();
  std::vector<simvm::SimThread*> workers;
  for (const char* name : {"w1", "w2", "w3"}) {
    simvm::SimThread& t = startThread(name);
    push(t, "demo/Worker.run");
    workers.push_back(&t);
  }
  vm->log().clear();
  pass();
  const std::vector<simvm::LogEntry> calls = hostCalls();
  const std::vector<size_t> suspends = positions(calls, "SuspendThread");
  const std::vector<size_t> resumes = positions(calls, "ResumeThread");
  const std::vector<size_t> traces = positions(calls, "GetCallTrace");
  // main and the three workers; the hidden communication thread is not sampled.
  ASSERT_EQ(suspends.size(), 4u);
  ASSERT_EQ(resumes.size(), 4u);
  ASSERT_GE(traces.size(), 3u);  // the workers ran; main's trace is taken when it ran too
  EXPECT_LT(suspends.back(), traces.front());
  EXPECT_GT(resumes.front(), traces.back());
  std::vector<size_t> gcOff = positions(calls, "DisableGC");
  std::vector<size_t> gcOn = positions(calls, "EnableGC");
  ASSERT_FALSE(gcOff.empty());
  ASSERT_EQ(gcOn.size(), gcOff.size());
  size_t monitorIn = calls.size();
  size_t monitorOut = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].text != "_kelmorant_thread") continue;
    if (calls[i].name == "RawMonitorEnter" && monitorIn == calls.size()) monitorIn = i;
    if (calls[i].name == "RawMonitorExit") monitorOut = i;
  }
  EXPECT_LT(gcOff.front(), monitorIn);
  EXPECT_GT(gcOn.back(), monitorOut);
  EXPECT_LT(monitorIn, suspends.front());
  EXPECT_GT(monitorOut, resumes.back());
  // Resolving a method the registry does not know yet (here Worker.run, on
  // its first sample) may wait on another thread: never while one is suspended.
  for (const char* name : {"GetMethodClass", "RequestEvent"}) {
    for (size_t at : positions(calls, name)) EXPECT_TRUE(at < suspends.front() || at > resumes.back()) << name;
  }
  for (simvm::SimThread* t : workers) EXPECT_FALSE(t->suspended()) << t->name();
}

TEST_F(SamplingPassInVm, AThreadDrivingThePassIsNeverSuspended) {
  startSampling(",kelmorant-threads");
  simvm::SimThread& w = startThread("worker");
  push(w, "demo/Worker.run");
  simvm::SimThread& driver = startThread("_kelmorant_java_sampler");
  LiveThreadManager* driverRecord = recorder(driver);
  ASSERT_NE(driverRecord, nullptr);
  ASSERT_FALSE(driverRecord->getIgnored());
  vm->log().clear();
  advance(PASS_US);
  driver.run([this](simvm::SimThread& t) { sampler()->doThreadStatusSampling(t.env()); });
  bool workerSuspended = false;
  for (const simvm::LogEntry& e : vm->log().named("SuspendThread")) {
    EXPECT_NE(e.text, driver.name());
    workerSuspended = workerSuspended || e.text == "worker";
  }
  EXPECT_TRUE(workerSuspended);
  for (const simvm::LogEntry& e : vm->log().named("ResumeThread")) EXPECT_NE(e.text, driver.name());
  // The driver's own stack is still sampled.
  EXPECT_NE(previousCount(driverRecord), -1);
  EXPECT_EQ(tree41(w), "root:0(0,1000)[Worker.run:0(0,1000)]");
}

TEST_F(SamplingPassInVm, WithALongPeriodEveryPassRecordsTheStatusHistory) {
  startSampling();
  EXPECT_EQ(sampler()->getStatusPassInterval(), 1);  // 200 ms / 100 s, at least 1
  simvm::SimThread& w = startThread("worker");
  threadProfiling(false);
  threadProfiling(true);  // from off: the next sampled states are taken
  statusChanges(w);       // what the sampler thread's first pass left
  const long long start = now();
  pass(20000);
  w.setStatus(JVMPI_THREAD_CONDVAR_WAIT);
  pass(20000);
  EXPECT_EQ(sampler()->getWaitingThreads(), 1);
  w.setStatus(JVMPI_THREAD_MONITOR_WAIT);
  pass(20000);
  EXPECT_EQ(sampler()->getBlockedThreads(), 1);
  EXPECT_EQ(sampler()->getWaitingThreads(), 0);
  w.clearStatus();
  pass(20000);
  pass(20000);  // no change, no entry
  const long long ms = start / 1000;
  EXPECT_EQ(statusChanges(w), "?" + std::to_string(ms + 20) + " A" + std::to_string(ms + 40) + " @" +
                                  std::to_string(ms + 60) + " ?" + std::to_string(ms + 80));
  EXPECT_EQ(statusChanges(w), "");  // each change is sent once
}

TEST_F(SamplingPassInVm, WithThreadProfilingOffAStackPassStillTakesEachThreadsState) {
  startSampling();
  simvm::SimThread& w = startThread("worker");
  threadProfiling(false);
  push(w, "demo/Worker.run");
  push(w, "demo/Shop.serve");
  pass();
  const int runnable = sampler()->getNumActiveThreads();
  w.setStatus(JVMPI_THREAD_MONITOR_WAIT);
  pass();
  // Not sampled as running: the stack is left, nothing is booked.
  EXPECT_EQ(recorder(w)->getDepth(), 0);
  EXPECT_EQ(tree41(w), "root:0(0,1000)[Worker.run:0(0,1000)[Shop.serve:10(0,1000)]]");
  w.clearStatus();
  w.run([](simvm::SimThread&) {});  // it runs again
  pass();
  EXPECT_EQ(recorder(w)->getDepth(), 2);
  EXPECT_EQ(tree41(w), "root:0(0,2000)[Worker.run:0(0,2000)[Shop.serve:10(0,2000)]]");
  // Neither counts nor history.
  EXPECT_EQ(sampler()->getNumActiveThreads(), runnable);
  EXPECT_EQ(sampler()->getBlockedThreads(), 0);
  threadProfiling(true);
  EXPECT_EQ(statusChanges(w), "");
}

TEST_F(SamplingPassInVm, TheVmsSamplerThreadShownAsAThreadNeverSuspendsItself) {
  // The agent's threads and the system group shown, the sampler thread at a
  // period of 20 ms: its own passes sample it like any other thread.
  start("samplingFrequency=\"20\" showSystemThreads=\"true\"", "", ",kelmorant-threads", 3);
  simvm::SimClass* worker = declare("demo/Worker", {"run"});
  vm->mainThread().run([&](simvm::SimThread& t) { t.loadClass(*worker); });
  simvm::SimThread& w = startThread("worker");
  push(w, "demo/Worker.run");
  recordCpu(true);
  const auto samplerCalls = [this](const std::string& name) {
    std::vector<simvm::LogEntry> calls;
    for (const simvm::LogEntry& e : vm->log().named(name)) {
      if (e.thread == SAMPLER_THREAD) calls.push_back(e);
    }
    return calls;
  };
  // A few stack passes of the sampler thread, each tracing itself too.
  ASSERT_TRUE(eventually([&] {
    int selfTraces = 0;
    for (const simvm::LogEntry& e : samplerCalls("GetCallTrace")) {
      if (e.arg(0) == static_cast<int64_t>(reinterpret_cast<intptr_t>(e.env))) ++selfTraces;
    }
    return selfTraces >= 3;
  }));
  bool workerSuspended = false;
  for (const simvm::LogEntry& e : samplerCalls("SuspendThread")) {
    EXPECT_NE(e.text, SAMPLER_THREAD);
    workerSuspended = workerSuspended || e.text == "worker";
  }
  for (const simvm::LogEntry& e : samplerCalls("ResumeThread")) EXPECT_NE(e.text, SAMPLER_THREAD);
  EXPECT_TRUE(workerSuspended);
}

// A sampler takes at most min(samplingstack=, stack= - 2) frames.
struct DepthCase {
  const char* name;
  const char* options;
  int depth;
};

class SamplingDepthInVm : public SamplingPassInVm, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(SamplingDepthInVm, TracesAreTakenNoDeeperThanBothCapsAllow) {
  startSampling(GetParam().options);
  simvm::SimThread& w = startThread("worker");
  for (int i = 0; i < 6; ++i) push(w, "demo/Shop.serve");
  vm->log().clear();
  pass();
  bool found = false;
  for (const simvm::LogEntry& e : vm->log().named("GetCallTrace")) {
    if (e.arg(0) != static_cast<int64_t>(reinterpret_cast<intptr_t>(w.env()))) continue;
    found = true;
    EXPECT_EQ(e.arg(1), GetParam().depth);
    EXPECT_EQ(e.result, GetParam().depth);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(recorder(w)->getDepth(), GetParam().depth);
  EXPECT_EQ(recorder(w)->getOverflowDepth(), 0);
}

INSTANTIATE_TEST_SUITE_P(Caps, SamplingDepthInVm,
                         ::testing::Values(DepthCase{"FrameStack", ",stack=5", 3},
                                           DepthCase{"SamplingStack", ",stack=50,samplingstack=2", 2},
                                           DepthCase{"FrameStackBelowSamplingStack", ",stack=6,samplingstack=5", 4}),
                         [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A stack of DEEP frames, Deep.m0 at the bottom to Deep.m39 on top, frame k
// at line 100 + k, in which one frame is another method's (Deep.alt at the
// same line) at the next pass. Stacks are compared from the bottom in runs
// of frames, so the changed frame lies at the edges of those runs, inside
// them, at the bottom and on top.
const int DEEP = 40;

struct DeepChange {
  const char* name;
  int changed;  // the frame, counted from the bottom, that another method takes
};

class SamplingDeepStackInVm : public SamplingPassInVm, public ::testing::WithParamInterface<DeepChange> {};

std::string deepMethod(int level) { return "m" + std::to_string(level); }

// Command 41's text of the frames from `from` up, each node entered at its
// caller's line and booked `value`; the frame at `from` is `bottomName`'s.
std::string deepChain(int from, const std::string& bottomName, long long value) {
  std::string text;
  for (int k = DEEP - 1; k >= from; --k) {
    const std::string name = k == from ? bottomName : deepMethod(k);
    text = "Deep." + name + ":" + std::to_string(k == 0 ? 0 : 100 + k - 1) + "(0," + std::to_string(value) + ")" +
           (text.empty() ? "" : "[" + text + "]");
  }
  return text;
}

TEST_P(SamplingDeepStackInVm, AnotherMethodInAFrameExitsAndReentersTheFramesFromItUp) {
  std::vector<std::string> methods;
  for (int k = 0; k < DEEP; ++k) methods.push_back(deepMethod(k));
  methods.push_back("alt");
  startSampling(",stack=100,samplingstack=100");
  simvm::SimClass* deep = declare("demo/Deep", methods);
  vm->mainThread().run([&](simvm::SimThread& t) { t.loadClass(*deep); });
  simvm::SimThread& w = startThread("worker");
  const int d = GetParam().changed;
  for (int k = 0; k < DEEP; ++k) {
    push(w, "demo/Deep." + deepMethod(k));
    line(w, 100 + k);
  }
  pass();
  for (int k = DEEP - 1; k >= d; --k) pop(w);
  for (int k = d; k < DEEP; ++k) {
    push(w, "demo/Deep." + (k == d ? std::string("alt") : deepMethod(k)));
    line(w, 100 + k);
  }
  pass();
  // The frames below the changed one are the same nodes, booked twice; from
  // it up, the second pass's chain (Deep.alt first) beside the first's.
  std::string expected = deepChain(d, "alt", 1000) + " " + deepChain(d, deepMethod(d), 1000);
  for (int k = d - 1; k >= 0; --k) {
    expected = "Deep." + deepMethod(k) + ":" + std::to_string(k == 0 ? 0 : 100 + k - 1) + "(0,2000)[" + expected + "]";
  }
  EXPECT_EQ(tree41(w), "root:0(0,2000)[" + expected + "]");
  EXPECT_EQ(recorder(w)->getDepth(), DEEP);
}

INSTANTIATE_TEST_SUITE_P(Frames, SamplingDeepStackInVm,
                         ::testing::Values(DeepChange{"Bottom", 0}, DeepChange{"TopOfTheBottomRun", 15},
                                           DeepChange{"BottomOfTheSecondRun", 16}, DeepChange{"InsideARun", 23},
                                           DeepChange{"TopOfTheSecondRun", 31},
                                           DeepChange{"BottomOfTheTopRun", 32}, DeepChange{"Top", DEEP - 1}),
                         [](const ::testing::TestParamInfo<DeepChange>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
