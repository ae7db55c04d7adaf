// The sampler part's thread-state pass and switches driven directly on a live
// CPU part, with the VM's thread states scripted through the profiling
// interface table: the history cadence, the counts by shown state, the
// restart rule of the two recording switches and the active-thread share
// of a CPU clock that went backwards.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CpuPartFixture.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/LiveSamplerSession.h"
#include "shared/ThreadDesc.h"
#include "standins/Jvm.h"
#include "standins/StandIns.h"

namespace {

using cputest::CpuPartTest;

// Drives the status pass and the recording switches by hand and checks the thread states, counts
// and flags they leave. A test writes a VM state for a thread into this map, keyed by the thread's
// JNI environment, and the function installed in the profiling interface table reads it back when
// a pass asks. The fixture adds a sampler to the session; a pass then means moving the clock,
// preparing the sampling and recording, in that order. The map and the restart flag are static and
// outlive a test, so the fixture resets them.
std::map<JNIEnv*, jint> s_vmStatus;

jint JNICALL scriptedStatus(JNIEnv* env) {
  auto it = s_vmStatus.find(env);
  // A thread without an entry counts as runnable, so a test scripts only the threads that should
  // differ.
  return it == s_vmStatus.end() ? JVMPI_THREAD_RUNNABLE : it->second;
}

class SamplerPartTest : public CpuPartTest {
 protected:
  SamplerPartTest() {
    s_vmStatus.clear();
    g_profilingInterface->GetThreadStatus = &scriptedStatus;
    session_->addSampler();
    cpu_->acceptSampledStatus();
  }
  // The flag belongs to the process, not to the session: left set by one test, it would still be
  // set in the next.
  ~SamplerPartTest() override { LiveSamplerHelper::restarted = false; }
  LiveSamplerSession* sampler() { return session_->getLiveSamplerSession(); }
  // The status pass as the sampler's pass runs it.
  void statusPass() {
    clocks_.advance(10000);
    sampler()->initThreadStatusSampling(clocks_.now());
    sampler()->recordThreadStatus(clocks_.now(), nullptr);
  }
  static std::string history(LiveThreadManager* t) {
    std::string text;
    for (unsigned char c : t->getThreadDesc()->getThreadStatusList()) text += static_cast<char>(c);
    return text;
  }
};

TEST_F(SamplerPartTest, TheHistoryIntervalCoversAbout200Milliseconds) {
  // The interval is 200 divided by the period, rounded down but at least 1: a period of 7 gives
  // 28, and 250 would give 0 and so becomes 1.
  const int cases[][2] = {{10, 20}, {500, 1}, {250, 1}, {50, 4}, {200, 1}, {7, 28}, {1, 200}};
  for (const auto& c : cases) {
    LiveSamplerSession part(session_.get(), c[0]);
    EXPECT_EQ(part.getStatusPassInterval(), c[1]) << "period " << c[0];
  }
}

TEST_F(SamplerPartTest, WithAPeriodOf10MsEveryTwentiethPassRecordsTheHistory) {
  LiveSamplerSession part(session_.get(), 10);
  LiveThreadManager* t = thread("worker");
  cpu_->acceptSampledStatus();
  std::string recordedAt;
  for (int i = 1; i <= 41; ++i) {
    // The VM's answer changes at every pass; only history passes keep it.
    const bool waits = i % 2 == 1 || i == 20;
    s_vmStatus[t->getThreadHandle()] = waits ? JVMPI_THREAD_CONDVAR_WAIT : JVMPI_THREAD_RUNNABLE;
    const size_t before = t->getThreadDesc()->getThreadStatusList().size();
    clocks_.advance(10000);
    part.initThreadStatusSampling(clocks_.now());
    part.recordThreadStatus(clocks_.now(), nullptr);
    // A history pass is recognised by the list growing. The loop runs to 41 to show that the pass
    // right after 40 adds nothing, even though the state changed.
    if (t->getThreadDesc()->getThreadStatusList().size() != before) recordedAt += std::to_string(i) + " ";
    // Every pass still takes the state.
    EXPECT_EQ(t->getThreadStatus(), waits ? LiveThreadManager::STATUS_WAITING : LiveThreadManager::STATUS_RUNNABLE);
  }
  EXPECT_EQ(recordedAt, "20 40 ");
  EXPECT_EQ(history(t), "A?");
}

TEST_F(SamplerPartTest, ThreadsAreCountedByTheStateTheViewsShow) {
  LiveThreadManager* running = thread("running");
  LiveThreadManager* waiting = thread("waiting");
  LiveThreadManager* blocked = thread("blocked");
  LiveThreadManager* overridden = thread("overridden");
  LiveThreadManager* dead = thread("dead");
  LiveThreadManager* hidden = thread("_kelmorant_hidden");
  cpu_->acceptSampledStatus();
  // The suspended and interrupted bits come on top of the basic state; the pass has to classify
  // these two threads by the basic state alone.
  s_vmStatus[waiting->getThreadHandle()] = JVMPI_THREAD_CONDVAR_WAIT | JVMPI_THREAD_SUSPENDED;
  s_vmStatus[blocked->getThreadHandle()] = JVMPI_THREAD_MONITOR_WAIT | JVMPI_THREAD_INTERRUPTED;
  overridden->setOverrideThreadStatus(5);  // net I/O, although the VM says runnable
  // The map has no entry for this thread, so the VM would call it runnable; the active count of 1
  // below proves that dead threads are left out.
  dead->setIsDead(nullptr);
  // Were this thread asked, it would show as blocked and raise the blocked count to 2.
  s_vmStatus[hidden->getThreadHandle()] = JVMPI_THREAD_MONITOR_WAIT;
  statusPass();
  EXPECT_EQ(running->getThreadStatus(), LiveThreadManager::STATUS_RUNNABLE);
  EXPECT_EQ(waiting->getThreadStatus(), LiveThreadManager::STATUS_WAITING);
  EXPECT_EQ(blocked->getThreadStatus(), LiveThreadManager::STATUS_BLOCKED);
  EXPECT_EQ(hidden->getThreadStatus(), LiveThreadManager::STATUS_RUNNABLE);  // not asked
  // The default record of "main" has no thread yet and is not counted.
  EXPECT_EQ(sampler()->getNumActiveThreads(), 1);
  EXPECT_EQ(sampler()->getWaitingThreads(), 1);
  EXPECT_EQ(sampler()->getBlockedThreads(), 1);
  EXPECT_EQ(sampler()->getNetIOThreads(), 1);
  // A status the pass does not know changes nothing.
  s_vmStatus[running->getThreadHandle()] = 7;
  // The thread was runnable after the first pass and must still be so, since the unknown 7 leaves
  // the earlier state in place.
  statusPass();
  EXPECT_EQ(running->getThreadStatus(), LiveThreadManager::STATUS_RUNNABLE);
}

TEST_F(SamplerPartTest, StackSamplingRestartsOnlyWhenSwitchedOnFromFullyOff) {
  struct Case {
    const char* name;
    bool times, allocs;  // before
    bool switchTimes;    // which switch is set
    bool on;
    bool restarts;
  };
  const Case cases[] = {
      {"times from off", false, false, true, true, true},
      {"allocation stacks from off", false, false, false, true, true},
      {"allocation stacks while times are on", true, false, false, true, false},
      {"times while allocation stacks are on", false, true, true, true, false},
      {"times again", true, false, true, true, false},
      {"off", true, false, true, false, false},
  };
  for (const Case& c : cases) {
    // All rows share one sampler, so both switches are set each time, whatever the previous row
    // left. This setup can itself raise the restart flag, which is why the flag is cleared only
    // afterwards, just before the switch under test.
    sampler()->setRecordTimes(c.times);
    sampler()->setRecordAllocStacks(c.allocs);
    LiveSamplerHelper::restarted = false;
    if (c.switchTimes) {
      sampler()->setRecordTimes(c.on);
    } else {
      sampler()->setRecordAllocStacks(c.on);
    }
    EXPECT_EQ(LiveSamplerHelper::restarted.load(), c.restarts) << c.name;
    EXPECT_EQ(c.switchTimes ? sampler()->isRecordTimes() : sampler()->isRecordAllocStacks(), c.on) << c.name;
  }
}

TEST_F(SamplerPartTest, ACpuClockThatWentBackwardsSharesTheTimeAmongTheRunnableThreads) {
  restart([](SessionConfig* config) { config->timeType = 2; });
  // The restart gives the test a session with another time type, so the scripted status function
  // and the sampler are put in place again.
  g_profilingInterface->GetThreadStatus = &scriptedStatus;
  session_->addSampler();
  for (const char* name : {"a", "b", "c", "d"}) thread(name);
  statusPass();
  // The expected share rests on this count. The measured thread is created after the pass and so
  // is not among the four.
  ASSERT_EQ(sampler()->getNumActiveThreads(), 4);
  LiveThreadManager* t = thread("measured");
  clocks_.setCpu(1000);
  t->methodEntry(nullptr, m("a"), 0, 0, true, true);
  clocks_.advance(80);
  t->methodEntry(nullptr, m("b"), 0, 0, true, true);
  clocks_.setCpu(500);
  clocks_.advance(10);
  t->methodEntry(nullptr, m("c"), 0, 0, true, true);
  // The CPU clock was set back from 1000 to 500 between two entries, so its difference is
  // unusable; the factor falls back to one share among four active threads, 1 / 4 = 0.25.
  EXPECT_DOUBLE_EQ(t->getCpuFactor(), 0.25);
}

TEST_F(SamplerPartTest, TheThreadManagerRequestMethodsAreBoundOnce) {
  JNIEnv* env = standins::attach();
  ASSERT_NE(env, nullptr);
  LiveSamplerHelper::initRefs(env);
  ASSERT_NE(LiveSamplerHelper::initRequestState.load(), nullptr);
  EXPECT_NE(LiveSamplerHelper::getRequests, nullptr);
  EXPECT_NE(LiveSamplerHelper::getRequestCount, nullptr);
  const jclass bound = LiveSamplerHelper::threadManagerClass;
  // A second call must keep the class reference already held instead of binding again.
  LiveSamplerHelper::initRefs(env);
  EXPECT_EQ(LiveSamplerHelper::threadManagerClass, bound);
  // The references are usable: the stand-in logs the call.
  standins::clearCalls(env);
  env->CallStaticVoidMethod(bound, LiveSamplerHelper::initRequestState.load());
  standins::failOnException(env, "initRequestState");
  EXPECT_EQ(standins::takeCalls(env), std::vector<std::string>{"ThreadManager.initRequestState()"});
  standins::expectNoVmWarnings();
}

}  // namespace
