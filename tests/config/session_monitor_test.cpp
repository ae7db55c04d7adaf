// The live session's internal monitors, its sleep and wakeup, and its Java
// look-ups, through the simulated VM: the order of every raw-monitor call is
// read back from the VM's call log, and the Java-object monitors of the
// Java-half start-up from a recording JNI environment over the real VM.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "LiveProfilingInVm.h"
#include "RecordingEnv.h"
#include "shared/ConfigFileState.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/SessionConfig.h"
#include "simvm/SimVm.h"
#include "simvm/VmChecks.h"

namespace {

using configtest::RecordingEnv;
typedef std::vector<std::string> Lines;
typedef std::chrono::steady_clock Clock;

// The cast truncates, so a wait of 149.9 ms reads as 149 and fails a check for at least 150.
// Elapsed times are therefore never rounded up in the tests' favour.
long long millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Each test gets a new simulated VM with the profiling statics bound to it, plus a session of its
// own. The statics on LiveProfiling outlive a test, so whatever a test changes there has to be put
// back in TearDown.
class SessionMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    vm = simvm::SimVm::create(simvm::SimVm::Options(), &error);
    ASSERT_NE(vm, nullptr) << error;
    env = vm->hostEnv();
    agentcoretest::bindLiveProfiling(*vm, true);
    session.setSessionConfig(new SessionConfig());
    // Cleared last, because the tests compare whole call lists, and calls logged while the VM is
    // created and bound would otherwise show up in them.
    vm->log().clear();
  }

  void TearDown() override {
    // If shuttingDown stayed true, enterMonitor and exitMonitor would do nothing in every later
    // test of the process, so the flags are reset whether or not the test touched them.
    LiveProfiling::shuttingDown = false;
    LiveProfiling::waitsForDisconnect = false;
    LiveProfiling::dying = false;
    g_useNativeMonitors = true;
    agentcoretest::unbindLiveProfiling();
    for (jobject* object : {&LiveProfiling::_heapMonitorObject, &LiveProfiling::_classMonitorObject,
                            &LiveProfiling::_threadMonitorObject,
                            &LiveProfiling::_deadThreadsMonitorObject}) {
      // Tests that never call useObjectMonitors leave these null. Global references belong to the
      // VM that made them, so they go while env still works, and the null left behind keeps the
      // next test from using a stale one.
      if (*object != nullptr) env->DeleteGlobalRef(*object);
      *object = nullptr;
    }
    // googletest runs TearDown even after a fatal failure in SetUp, so vm is null here when its
    // creation failed.
    if (vm == nullptr) return;
    // This has to come before destroy, as it reads the problems from the VM itself.
    simvm::expectNoProblemsOrWarnings(*vm);
    vm->destroy();
  }

  // The raw-monitor calls since the log was cleared, as "Enter _kelmorant_heap".
  Lines rawMonitorCalls() {
    Lines calls;
    for (const simvm::LogEntry& entry : vm->log().entries()) {
      // The prefix is 10 characters long, so RawMonitorEnter is listed as "Enter" followed by the
      // monitor's name. A wait also gets its timeout from argument 1, as in "Wait _kelmorant_sleep
      // 150".
      if (entry.name.compare(0, 10, "RawMonitor") == 0) {
        std::string call = entry.name.substr(10) + " " + entry.text;
        if (entry.name == "RawMonitorWait") call += " " + std::to_string(entry.arg(1));
        calls.push_back(call);
      }
    }
    return calls;
  }

  // Binds four new Java objects as the object monitors, as the Java-half
  // start-up does, and switches to them.
  void useObjectMonitors() {
    jclass objectClass = env->FindClass("java/lang/Object");
    for (jobject* object : {&LiveProfiling::_heapMonitorObject, &LiveProfiling::_classMonitorObject,
                            &LiveProfiling::_threadMonitorObject,
                            &LiveProfiling::_deadThreadsMonitorObject}) {
      jobject local = env->AllocObject(objectClass);
      *object = env->NewGlobalRef(local);
      env->DeleteLocalRef(local);
    }
    env->DeleteLocalRef(objectClass);
    g_useNativeMonitors = false;
  }

  // The object monitors a recorded call list names, as bit numbers.
  static std::vector<int> monitorBits(const std::vector<RecordingEnv::Call>& calls,
                                      const std::string& name) {
    // The numbers are the mask bits of enterMonitor: 1 class, 2 heap, 4 thread, 8 dead threads.
    // Objects are matched by handle, so the session must pass the very global reference that was
    // bound. An unknown object gives -1, which no expected list contains, so a stray lock fails
    // the comparison.
    std::vector<int> bits;
    for (const RecordingEnv::Call& call : calls) {
      if (call.name != name) continue;
      if (call.object == LiveProfiling::_classMonitorObject) bits.push_back(1);
      else if (call.object == LiveProfiling::_heapMonitorObject) bits.push_back(2);
      else if (call.object == LiveProfiling::_threadMonitorObject) bits.push_back(4);
      else if (call.object == LiveProfiling::_deadThreadsMonitorObject) bits.push_back(8);
      else bits.push_back(-1);
    }
    return bits;
  }

  // Thread.holdsLock answers for the calling thread only, so this must run on the thread that
  // entered the monitor. It goes through the plain env, which keeps its own JNI calls out of a
  // RecordingEnv's list.
  bool holdsLock(jobject object) {
    jclass threadClass = env->FindClass("java/lang/Thread");
    jmethodID holdsLockMethod =
        env->GetStaticMethodID(threadClass, "holdsLock", "(Ljava/lang/Object;)Z");
    const bool held = env->CallStaticBooleanMethod(threadClass, holdsLockMethod, object);
    EXPECT_FALSE(env->ExceptionCheck());
    env->DeleteLocalRef(threadClass);
    return held;
  }

  simvm::SimVm* vm = nullptr;
  JNIEnv* env = nullptr;
  // As a fixture member the session is built before SetUp and destroyed after TearDown, so its
  // destructor runs when the VM is already gone.
  LiveProfilingSession session;
};

// The calls are the complete log of one enter and one exit with the mask, so an extra or repeated
// lock fails as surely as an absent one.
struct MaskCase {
  int mask;
  Lines calls;
};

class RawMonitorOrder : public SessionMonitors, public ::testing::WithParamInterface<MaskCase> {};

// The order is fixed whatever the mask, which keeps two threads with overlapping masks from each
// holding a monitor the other waits for. Mask 13 is 8 + 4 + 1: dead threads, thread, class, then
// the same three backwards.
TEST_P(RawMonitorOrder, EntersDeadThreadClassHeapAndLeavesInReverse) {
  session.enterMonitor(GetParam().mask, nullptr);
  session.exitMonitor(GetParam().mask, nullptr);
  EXPECT_EQ(rawMonitorCalls(), GetParam().calls);
}

// The order does not follow the bit values: mask 3 takes class (1) before heap (2), while mask 12
// takes dead threads (8) before thread (4). The name generator yields names such as Mask13, since
// googletest wants unique names of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Masks, RawMonitorOrder,
    ::testing::Values(
        MaskCase{3, {"Enter _kelmorant_class", "Enter _kelmorant_heap", "Exit _kelmorant_heap",
                     "Exit _kelmorant_class"}},
        MaskCase{12, {"Enter _kelmorant_dead_threads", "Enter _kelmorant_thread",
                      "Exit _kelmorant_thread", "Exit _kelmorant_dead_threads"}},
        MaskCase{13, {"Enter _kelmorant_dead_threads", "Enter _kelmorant_thread",
                      "Enter _kelmorant_class", "Exit _kelmorant_class", "Exit _kelmorant_thread",
                      "Exit _kelmorant_dead_threads"}},
        MaskCase{15, {"Enter _kelmorant_dead_threads", "Enter _kelmorant_thread",
                      "Enter _kelmorant_class", "Enter _kelmorant_heap", "Exit _kelmorant_heap",
                      "Exit _kelmorant_class", "Exit _kelmorant_thread",
                      "Exit _kelmorant_dead_threads"}},
        MaskCase{5, {"Enter _kelmorant_thread", "Enter _kelmorant_class", "Exit _kelmorant_class",
                     "Exit _kelmorant_thread"}},
        MaskCase{1, {"Enter _kelmorant_class", "Exit _kelmorant_class"}},
        MaskCase{2, {"Enter _kelmorant_heap", "Exit _kelmorant_heap"}},
        MaskCase{4, {"Enter _kelmorant_thread", "Exit _kelmorant_thread"}},
        MaskCase{8, {"Enter _kelmorant_dead_threads", "Exit _kelmorant_dead_threads"}},
        MaskCase{0, {}}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return "Mask" + std::to_string(info.param.mask); });

TEST_F(SessionMonitors, MonitorsAreReentrant) {
  session.enterMonitor(15, nullptr);
  session.enterMonitor(4, nullptr);  // as snapshot writing holds 15 while a part takes 4
  // One entry comes from mask 15, which includes bit 4, and one from the mask of 4 alone. Each
  // needs its own exit before the monitor is free.
  EXPECT_EQ(vm->monitors().rawView(LiveProfiling::_threadMonitor).count, 2);
  session.exitMonitor(4, nullptr);
  session.exitMonitor(15, nullptr);
  EXPECT_FALSE(vm->monitors().rawView(LiveProfiling::_threadMonitor).owned);
  EXPECT_FALSE(vm->monitors().rawView(LiveProfiling::_heapMonitor).owned);
}

TEST_F(SessionMonitors, AMonitorHeldByOneThreadBlocksAnother) {
  session.enterMonitor(4, nullptr);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    // Mask 12 takes the dead-threads monitor at once and then blocks on the thread monitor. The
    // main thread holds only the latter and needs nothing more to release it, so the two cannot
    // deadlock.
    session.enterMonitor(12, nullptr);
    entered = true;
    session.exitMonitor(12, nullptr);
  });
  // A slow start of the other thread cannot fail the next check, because entered stays false for
  // as long as the thread monitor is held here.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered);
  session.exitMonitor(4, nullptr);
  other.join();
  EXPECT_TRUE(entered);
}

TEST_F(SessionMonitors, NothingAfterShutdown) {
  LiveProfiling::shuttingDown = true;
  for (int mask = 0; mask <= 15; ++mask) {
    session.enterMonitor(mask, env);
    session.exitMonitor(mask, env);
    // The force flag must not get round the shutdown check either.
    session.exitMonitor(mask, env, true);
  }
  EXPECT_EQ(rawMonitorCalls(), Lines{});
  // The same again with the Java objects, since they are locked through JNI and would leave
  // nothing in the raw-monitor log.
  useObjectMonitors();
  RecordingEnv recording(env);
  session.enterMonitor(15, recording.env());
  session.exitMonitor(15, recording.env());
  EXPECT_TRUE(recording.calls().empty());
}

TEST_F(SessionMonitors, NothingToLockBeforeStartup) {
  g_profilingInterface = nullptr;
  session.enterMonitor(15, nullptr);
  session.exitMonitor(15, nullptr);
  EXPECT_EQ(rawMonitorCalls(), Lines{});
}

// The VM is bound and env is valid here, so the empty log shows that the base class's own methods
// do no locking.
TEST_F(SessionMonitors, TheBaseSessionLocksNothing) {
  ProfilingSession base;
  base.enterMonitor(15, env);
  base.exitMonitor(15, env);
  EXPECT_EQ(rawMonitorCalls(), Lines{});
}

TEST_F(SessionMonitors, OwnMonitorsAreKnownButNotTheSnapshotMonitor) {
  EXPECT_TRUE(LiveProfilingSession::isMyMonitor(LiveProfiling::_classMonitor));
  EXPECT_TRUE(LiveProfilingSession::isMyMonitor(LiveProfiling::_heapMonitor));
  EXPECT_TRUE(LiveProfilingSession::isMyMonitor(LiveProfiling::_threadMonitor));
  EXPECT_TRUE(LiveProfilingSession::isMyMonitor(LiveProfiling::_sleepMonitor));
  EXPECT_TRUE(LiveProfilingSession::isMyMonitor(LiveProfiling::_deadThreadsMonitor));
  EXPECT_FALSE(LiveProfilingSession::isMyMonitor(LiveProfiling::_snapshotMonitor));
  // The snapshot monitor has the same raw name as the dead-threads monitor, yet one is known to
  // isMyMonitor and the other is not. A test by name could not tell them apart; the handle has to
  // decide.
  EXPECT_EQ(vm->monitors().rawName(LiveProfiling::_snapshotMonitor), "_kelmorant_dead_threads");
  JVMPI_RawMonitor application =
      vm->jvmpi()->RawMonitorCreate(const_cast<char*>("application lock"));
  EXPECT_FALSE(LiveProfilingSession::isMyMonitor(application));
  EXPECT_FALSE(LiveProfilingSession::isMyMonitor(nullptr));
}

// Unlike the raw monitors, the object monitors are left in the order they were entered, not in
// reverse: mask 13 gives 8, 4, 1 for both. That is why one list per mask serves for both
// comparisons.
TEST_F(SessionMonitors, JavaObjectMonitorsAreEnteredAndLeftInOneOrder) {
  useObjectMonitors();
  const std::vector<std::pair<int, std::vector<int>>> cases = {
      {3, {1, 2}}, {12, {8, 4}}, {13, {8, 4, 1}}, {15, {8, 4, 1, 2}}, {5, {4, 1}}};
  for (const auto& c : cases) {
    RecordingEnv recording(env);
    session.enterMonitor(c.first, recording.env());
    for (int bit : c.second) {
      const jobject object = bit == 1   ? LiveProfiling::_classMonitorObject
                             : bit == 2 ? LiveProfiling::_heapMonitorObject
                             : bit == 4 ? LiveProfiling::_threadMonitorObject
                                        : LiveProfiling::_deadThreadsMonitorObject;
      EXPECT_TRUE(holdsLock(object)) << "mask " << c.first << " bit " << bit;
    }
    session.exitMonitor(c.first, recording.env());
    EXPECT_EQ(monitorBits(recording.calls(), "MonitorEnter"), c.second) << "mask " << c.first;
    EXPECT_EQ(monitorBits(recording.calls(), "MonitorExit"), c.second) << "mask " << c.first;
    EXPECT_FALSE(holdsLock(LiveProfiling::_threadMonitorObject));
  }
  EXPECT_EQ(rawMonitorCalls(), Lines{}) << "the raw monitors stay untouched";
}

TEST_F(SessionMonitors, ObjectMonitorsWithoutAnEnvironmentUseTheThreadsOwn) {
  useObjectMonitors();
  // With a null environment the session has to find the calling thread's own, and holdsLock
  // confirms that the lock really was taken on this thread.
  session.enterMonitor(4, nullptr);
  EXPECT_TRUE(holdsLock(LiveProfiling::_threadMonitorObject));
  session.exitMonitor(4, nullptr);
  EXPECT_FALSE(holdsLock(LiveProfiling::_threadMonitorObject));
  // A thread the VM does not know has nothing to lock with.
  std::thread stranger([&] {
    // There is no result to compare here; the calls only have to return on a thread without a JNI
    // environment.
    session.enterMonitor(15, nullptr);
    session.exitMonitor(15, nullptr);
  });
  stranger.join();
}

TEST_F(SessionMonitors, TheForceFlagLeavesTheObjectMonitors) {
  useObjectMonitors();
  // useObjectMonitors switched this off. With it on again, a plain exit would go to the raw
  // monitors, so only the force argument can lead to the Java object.
  g_useNativeMonitors = true;
  // Entered directly, because enterMonitor would now take the raw monitor. Going through env also
  // keeps the call out of the recording.
  env->MonitorEnter(LiveProfiling::_classMonitorObject);
  RecordingEnv recording(env);
  session.exitMonitor(1, recording.env(), true);
  EXPECT_EQ(monitorBits(recording.calls(), "MonitorExit"), std::vector<int>{1});
  EXPECT_EQ(rawMonitorCalls(), Lines{});
  EXPECT_FALSE(holdsLock(LiveProfiling::_classMonitorObject));
}

TEST_F(SessionMonitors, AFailedObjectEnterIsReportedAndTheRestIsTaken) {
  useObjectMonitors();
  RecordingEnv recording(env);
  recording.failEnters(1);
  std::string out =
      configtest::captureStdout([&] { session.enterMonitor(12, recording.env()); });
  EXPECT_EQ(out, "_deadThreadsMonitorObject enter error\n");
  EXPECT_TRUE(holdsLock(LiveProfiling::_threadMonitorObject));
  recording.failExits(1);  // leaving the monitor it never entered fails
  session.exitMonitor(12, recording.env());
  std::vector<std::string> names;
  for (const RecordingEnv::Call& call : recording.calls()) names.push_back(call.name);
  // Mask 12 enters 8, which fails, then 4; the exits follow in the same order. The failed exit of
  // 8 is followed by ExceptionClear, since JNI does not allow MonitorExit's successors to run
  // freely with an exception pending, and then 4 is left as usual.
  EXPECT_EQ(names, (Lines{"MonitorEnter", "MonitorEnter", "MonitorExit", "ExceptionClear",
                          "MonitorExit"}));
  EXPECT_FALSE(holdsLock(LiveProfiling::_threadMonitorObject));
}

TEST_F(SessionMonitors, EnterErrorLinesNameEachMonitor) {
  useObjectMonitors();
  RecordingEnv recording(env);
  // All four enters fail, so the output also shows the full locking order, and no monitor is held
  // afterwards that would need an exit.
  recording.failEnters(4);
  std::string out = configtest::captureStdout([&] { session.enterMonitor(15, recording.env()); });
  EXPECT_EQ(out,
            "_deadThreadsMonitorObject enter error\n_threadMonitorObject enter error\n"
            "_classMonitorObject enter error\n_heapMonitorObject enter error\n");
}

TEST_F(SessionMonitors, ATimedSleepWaitsItsFullTimeOnTheSleepMonitor) {
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The wakeup comes at 20 ms, well inside the 150 ms sleep, and must not shorten it.
    session.wakeup();
  });
  const Clock::time_point start = Clock::now();
  session.sleep(150, nullptr);
  EXPECT_GE(millisSince(start), 150);
  waker.join();
  EXPECT_EQ(rawMonitorCalls(),
            (Lines{"Enter _kelmorant_sleep", "Wait _kelmorant_sleep 150", "Exit _kelmorant_sleep"}));
}

TEST_F(SessionMonitors, AZeroSleepLastsUntilWakeup) {
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    session.sleep(0, nullptr);
    done = true;
  });
  // A zero sleep waits in steps of 200 ms and looks for the wakeup between them. In 450 ms the
  // steps at 0, 200 and 400 can begin; the checks below ask for just two waits plus enter and
  // exit, which leaves room for a late thread start.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  EXPECT_FALSE(done);
  session.wakeup();
  sleeper.join();
  const Lines calls = rawMonitorCalls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front(), "Enter _kelmorant_sleep");
  EXPECT_EQ(calls[1], "Wait _kelmorant_sleep 200");
  EXPECT_EQ(calls[2], "Wait _kelmorant_sleep 200");
  EXPECT_EQ(calls.back(), "Exit _kelmorant_sleep");
}

TEST_F(SessionMonitors, WithoutJvmpiTheJavaSleepServes) {
  g_profilingInterface = nullptr;
  RecordingEnv recording(env);
  const Clock::time_point start = Clock::now();
  // Without the profiling interface there is no raw monitor to wait on, so the time is spent in a
  // single static Java call that receives the 60 ms as its argument.
  session.sleep(60, recording.env());
  EXPECT_GE(millisSince(start), 60);
  const std::vector<RecordingEnv::Call> calls = recording.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "CallStaticVoidMethod");
  EXPECT_EQ(calls[0].argument, 60);
  EXPECT_EQ(rawMonitorCalls(), Lines{});
}

TEST_F(SessionMonitors, WithoutJvmpiAZeroSleepStepsUntilWakeup) {
  g_profilingInterface = nullptr;
  std::atomic<bool> done{false};
  // One thread attached to the VM (its environment is looked up), one not.
  std::thread attached([&] {
    JNIEnv* own = nullptr;
    vm->realVm()->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&own), nullptr);
    session.sleep(0, nullptr);
    // JNI requires an attached native thread to detach before it ends.
    vm->realVm()->DetachCurrentThread();
  });
  std::thread plain([&] {
    session.sleep(0, nullptr);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done);
  // One wakeup has to end both sleeps; otherwise a join below would hang.
  session.wakeup();
  attached.join();
  plain.join();
  EXPECT_TRUE(done);
}

// A negative time returns before the sleep monitor is even entered, so it cannot be mistaken for
// the endless sleep that 0 asks for.
TEST_F(SessionMonitors, ANegativeSleepDoesNotWait) {
  session.sleep(-5, nullptr);
  EXPECT_EQ(rawMonitorCalls(), Lines{});
}

TEST_F(SessionMonitors, WakeupCleansUpWhenTheVmWaitsForTheFrontEnd) {
  configtest::ScratchDir tmp;
  configtest::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  const std::string path = tmp.write("config.xml", "<session id=\"2\"/>");
  SessionConfig* config = new SessionConfig();
  config->readFromFile(path.c_str(), 2, &session);
  session.setSessionConfig(config);
  // Taken by value, so the path can still be checked after wakeup has cleaned up.
  const std::string copy = config->_configFileState->_fileName;
  ASSERT_TRUE(configtest::fileExists(copy));
  vm->log().clear();

  LiveProfiling::liveProfilingSession = &session;
  LiveProfiling::waitsForDisconnect = true;
  session.wakeup();
  // The session is a fixture member, so the static pointer must not outlast this test.
  LiveProfiling::liveProfilingSession = nullptr;
  EXPECT_TRUE(LiveProfiling::dying);
  EXPECT_TRUE(LiveProfiling::shouldWakeup);
  EXPECT_FALSE(configtest::fileExists(copy));
  // The clean-up runs under the snapshot monitor.
  EXPECT_EQ(rawMonitorCalls(),
            (Lines{"Enter _kelmorant_dead_threads", "Exit _kelmorant_dead_threads"}));
  // The name in the log fits both the snapshot and the dead-threads monitor, so the handle in
  // argument 0 is what proves which one was entered.
  const std::vector<simvm::LogEntry> enters = vm->log().named("RawMonitorEnter");
  ASSERT_EQ(enters.size(), 1u);
  EXPECT_EQ(enters[0].arg(0), reinterpret_cast<int64_t>(LiveProfiling::_snapshotMonitor));
}

TEST_F(SessionMonitors, PlainWakeupOnlyEndsTheSleep) {
  LiveProfiling::dying = false;
  session.wakeup();
  EXPECT_TRUE(LiveProfiling::shouldWakeup);
  EXPECT_FALSE(LiveProfiling::dying);
  // Wakeup sets a flag and notifies no monitor, so a sleeper with no time limit notices it only
  // when its current wait step ends.
  EXPECT_EQ(rawMonitorCalls(), Lines{});
}

TEST_F(SessionMonitors, VmIdentifierComesFromTheJavaHalf) {
  // With no environment there is no Java field to read, and the result is 0.
  EXPECT_EQ(session.getVmIdentifier(nullptr), 0);
  jclass agent = env->FindClass("com/kelmorant/agent/Agent");
  ASSERT_NE(agent, nullptr);
  jfieldID field = env->GetStaticFieldID(agent, "vmIdentifier", "J");
  ASSERT_NE(field, nullptr);
  // The value needs more than 32 bits; cut to an int it would come back as 0x3456789A. The later
  // -2 checks that the sign survives as well.
  env->SetStaticLongField(agent, field, 0x123456789ALL);
  EXPECT_EQ(session.getVmIdentifier(env), 0x123456789ALL);
  // Reading the identifier also looks up the agent's Java methods, so their cached IDs must be set
  // after the call.
  EXPECT_TRUE(LiveProfiling::sessionReferencedInitialized);
  EXPECT_NE(LiveProfiling::triggerHprofDumpMethod, nullptr);
  EXPECT_NE(LiveProfiling::annotationEnterMethod, nullptr);
  env->SetStaticLongField(agent, field, -2);
  EXPECT_EQ(session.getVmIdentifier(env), -2);
  env->DeleteLocalRef(agent);
}

}  // namespace
