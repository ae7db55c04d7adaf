// Method entry and the frame stack: the depth limit of the stack= option and
// the calls past it, which entries get nodes (filtered code, ignored and
// agent methods, dynamic instrumentation), line numbers and hints,
// exceptional entries, recursion and the operations that hide a thread or
// restart its tree.
#include <gtest/gtest.h>

#include <string>

#include "CpuTestSupport.h"
#include "shared/AgentSwitches.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveThreadManagerHelper.h"

namespace {

using cputest::RecorderTest;
using cputest::render;

class MethodEntryTest : public RecorderTest {};

TEST_F(MethodEntryTest, FirstEntryStartsTheClockAndCountsTheCall) {
  EXPECT_EQ(enter("a"), clocks_.now());
  EXPECT_EQ(tree(), "root(0,0)[a(1,0)]");
  EXPECT_EQ(thread_->getLastEventTime(), clocks_.now());
  EXPECT_EQ(thread_->getDepth(), 1);
  EXPECT_EQ(thread_->getCurrentCallStackTree(nullptr, false), root()->getFirstChild());
}

TEST_F(MethodEntryTest, CallsPastTheCapAreCountedAndTheirTimeStaysOnTheDeepestNode) {
  session_->setStackSize(4);
  newThread();
  ::testing::internal::CaptureStderr();
  enter("a");
  for (int i = 0; i < 6; ++i) {
    clocks_.advance(10);
    enter("r");  // the last three find the stack full
  }
  EXPECT_EQ(thread_->getDepth(), 4);
  EXPECT_EQ(thread_->getOverflowDepth(), 3);
  EXPECT_EQ(frames(), "a r r r");
  clocks_.advance(10);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(exit("r"), 0);  // nothing was pushed, nothing is popped
    clocks_.advance(10);
  }
  EXPECT_EQ(thread_->getOverflowDepth(), 0);
  EXPECT_EQ(tree(), "root(0,30)[a(1,30)[r(1,20)[r(1,10)[r(1,0)]]]]");
  // The deepest recorded call took the 70 us of the calls below it.
  EXPECT_EQ(exit("r"), clocks_.now());
  EXPECT_EQ(tree(), "root(0,100)[a(1,100)[r(1,90)[r(1,80)[r(1,70)]]]]");
  // Down again past the cap: the new call is counted at the cap, the ones
  // below it are not; the log said it once.
  enter("r");
  enter("r");
  EXPECT_EQ(thread_->getOverflowDepth(), 1);
  EXPECT_EQ(exit("r"), 0);
  for (int i = 0; i < 4; ++i) EXPECT_NE(exit(i < 3 ? "r" : "a"), 0);
  EXPECT_EQ(thread_->getDepth(), 0);
  EXPECT_EQ(tree(), "root(0,100)[a(1,100)[r(1,90)[r(1,80)[r(2,70)]]]]");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Kelmorant> Stack overflow: calls deeper than 4 frames are not recorded.\n"
            "Kelmorant> Increase the stack size by adding ,stack=value to the -agentpath parameter\n");
}

TEST_F(MethodEntryTest, EachThreadLogsItsFirstOverflowAndAResetForgetsTheCount) {
  session_->setStackSize(1);
  newThread();
  ::testing::internal::CaptureStderr();
  enter("a");
  enter("b");
  enter("c");
  EXPECT_EQ(thread_->getOverflowDepth(), 2);
  thread_->reset();  // the sampler's restart, the recording switch
  EXPECT_EQ(thread_->getDepth(), 0);
  EXPECT_EQ(thread_->getOverflowDepth(), 0);
  enter("d");
  EXPECT_EQ(frames(), "d");
  enter("e");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Kelmorant> Stack overflow: calls deeper than 1 frames are not recorded.\n"
            "Kelmorant> Increase the stack size by adding ,stack=value to the -agentpath parameter\n");
  ::testing::internal::CaptureStderr();
  newThread();
  enter("a");
  enter("b");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("calls deeper than 1 frames"), std::string::npos);
}

TEST_F(MethodEntryTest, ACallPastTheCapConsumesTheExceptionalMarkAndTheHint) {
  session_->setStackSize(2);
  session_.configure([](SessionConfig* config) { config->lineNumbers = true; });
  newThread();
  ::testing::internal::CaptureStderr();
  enter("a");
  enter("b");
  thread_->enterExceptionalMethod();
  thread_->setLineNumberHint(7);
  EXPECT_EQ(enter("x", LiveThreadManager::LINE_FROM_HINT), 0);
  EXPECT_EQ(exit("x"), 0);
  EXPECT_NE(exit("b"), 0);
  // The next entry is an ordinary one: the mark and the hint belonged to x.
  enter("c", LiveThreadManager::LINE_FROM_HINT);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(render(root(), true, false), "root:0[a:0[c:0 b:0]]");
}

TEST_F(MethodEntryTest, NullMethodIsDropped) {
  EXPECT_EQ(thread_->methodEntry(nullptr, nullptr, 0, 0, false, true), 0);
  EXPECT_EQ(thread_->getDepth(), 0);
  EXPECT_EQ(tree(), "root(0,0)");
}

TEST_F(MethodEntryTest, FilteredCodeGetsANodeOnlyWhereItIsEntered) {
  methods_.filtered("java.F.f");
  methods_.filtered("java.F.g");
  enter("a");
  enter("java.F.f");  // first call into filtered code: recorded
  enter("java.F.g");  // filtered calling filtered: no node
  enter("b");         // unfiltered again: below the first filtered node
  EXPECT_EQ(render(root(), false, false), "root[a[f[b]]]");
  EXPECT_EQ(frames(), "a f g b");
  EXPECT_EQ(thread_->getCurrentNode()->getMethodDesc(), m("b"));
}

TEST_F(MethodEntryTest, FilteredMethodAtTheRootIsRecorded) {
  methods_.filtered("java.F.f");
  methods_.filtered("java.F.g");
  enter("java.F.f");
  enter("java.F.g");
  EXPECT_EQ(render(root(), false, false), "root[f]");
}

TEST_F(MethodEntryTest, AgentMethodsNativeWrappersAndIgnoredMethodsAreRefused) {
  methods_.classOf("com.kelmorant.agent.Agent");
  MethodDesc* agent = m("com.kelmorant.agent.Agent.run");
  EXPECT_TRUE(methods_.classOf("com.kelmorant.agent.Agent")->isAgentClass);
  MethodDesc* wrapper = m("W.__kelmorant_nmp_read");
  EXPECT_TRUE(wrapper->isNativeWrapper);
  session_.configure([](SessionConfig* config) {
    auto* key = new SessionConfig::MethodKey("Ign", "skip", "()V");
    config->_ignoredMethods.put(key, key);
    auto* all = new SessionConfig::MethodKey("Whole", "*", "*");
    config->_ignoredMethods.put(all, all);
  });
  enter("a");
  EXPECT_EQ(thread_->methodEntry(nullptr, agent, 0, 0, false, true), 0);
  EXPECT_EQ(thread_->methodEntry(nullptr, wrapper, 0, 0, false, true), 0);
  EXPECT_EQ(enter("Ign.skip"), 0);
  EXPECT_EQ(enter("Whole.any"), 0);
  EXPECT_NE(enter("Ign.kept"), 0);
  EXPECT_EQ(render(root(), false, false), "root[a[kept]]");
  EXPECT_EQ(frames(), "a run __kelmorant_nmp_read skip any kept");
  // With sample-agent, agent methods are recorded outside dynamic instrumentation.
  g_sampleAgentClasses = true;
  EXPECT_NE(thread_->methodEntry(nullptr, agent, 0, 0, false, true), 0);
  g_sampleAgentClasses = false;
  EXPECT_EQ(render(root(), false, false), "root[a[kept[run]]]");
}

TEST_F(MethodEntryTest, FilteredMethodBelowAnIgnoredCallerIsRefused) {
  session_.configure([](SessionConfig* config) {
    auto* key = new SessionConfig::MethodKey("Ign", "skip", "()V");
    config->_ignoredMethods.put(key, key);
  });
  methods_.filtered("java.F.f");
  enter("a");
  enter("Ign.skip");
  EXPECT_EQ(enter("java.F.f"), 0);
  EXPECT_EQ(render(root(), false, false), "root[a]");
}

TEST_F(MethodEntryTest, DynamicInstrumentationRefusesFilterMismatches) {
  session_.configure([](SessionConfig* config) { config->instrumentationType = 1; });
  methods_.filtered("java.F.f");
  enter("a");
  // The instrumented code thought the method unfiltered: a mismatch below the root.
  EXPECT_EQ(thread_->methodEntry(nullptr, m("java.F.f"), 0, 0, false, true), 0);
  EXPECT_NE(thread_->methodEntry(nullptr, m("b"), 0, 0, false, true), 0);
  EXPECT_EQ(thread_->methodEntry(nullptr, m("c"), 0, 0, true, true), 0);
  EXPECT_EQ(render(root(), false, false), "root[a[b]]");
  // At the root a mismatch does not count.
  newThread();
  EXPECT_NE(thread_->methodEntry(nullptr, m("java.F.f"), 0, 0, false, true), 0);
  // Agent classes are not refused in dynamic mode (their calls are never instrumented).
  newThread();
  enter("a");
  EXPECT_NE(thread_->methodEntry(nullptr, m("com.kelmorant.agent.X.y"), 0, 0, true, true), 0);
}

TEST_F(MethodEntryTest, TheSleepHookIsNotTheCaller) {
  methods_.filtered("java.F.f");
  methods_.filtered("java.F.g");
  methods_.filtered("L.__kelmorant_sleep");
  enter("java.F.f");
  enter("a");
  enter("L.__kelmorant_sleep");
  // g's caller is a (unfiltered) rather than the filtered hook: g is recorded.
  EXPECT_NE(enter("java.F.g"), 0);
  EXPECT_EQ(render(root(), false, false), "root[f[a[__kelmorant_sleep[g]]]]");
}

TEST_F(MethodEntryTest, LineNumbersAndHints) {
  enter("a", 42);
  EXPECT_EQ(tree(true), "root:0(0,0)[a:0(1,0)]");  // line numbers off
  session_.configure([](SessionConfig* config) { config->lineNumbers = true; });
  enter("b", 42);
  thread_->setLineNumberHint(17);
  enter("c", LiveThreadManager::LINE_FROM_HINT);
  enter("d", LiveThreadManager::LINE_FROM_HINT);  // the hint was used up
  EXPECT_EQ(render(root(), true, false), "root:0[a:0[b:42[c:17[d:0]]]]");
  // Below a filtered node the hint waits.
  methods_.filtered("java.F.f");
  newThread();
  enter("java.F.f", 1);
  thread_->setLineNumberHint(9);
  enter("e", LiveThreadManager::LINE_FROM_HINT);
  enter("g", LiveThreadManager::LINE_FROM_HINT);
  EXPECT_EQ(render(root(), true, false), "root:0[f:1[e:0[g:9]]]");
}

TEST_F(MethodEntryTest, ExceptionalEntriesInElapsedTimeOnly) {
  enter("a");
  thread_->enterExceptionalMethod();
  enter("x", 5);
  enter("y", 6);
  EXPECT_EQ(render(root(), true, false), "root:0[a:0[x:65532[y:0]]]");
  session_.configure([](SessionConfig* config) { config->timeType = 2; });
  newThread();
  thread_->enterExceptionalMethod();
  enter("x");
  EXPECT_EQ(render(root(), true, false), "root:0[x:0]");
}

TEST_F(MethodEntryTest, RecursionNestsNodes) {
  for (int i = 0; i < 3; ++i) enter("r");
  exit("r");
  enter("r");
  EXPECT_EQ(render(root()), "root(0,0)[r(1,0)[r(1,0)[r(2,0)]]]");
  EXPECT_EQ(frames(), "r r r");
}

TEST_F(MethodEntryTest, EntriesWithoutTimeCountNothing) {
  thread_->setInstrumentationRecord(false);
  EXPECT_EQ(enter("a"), 0);
  EXPECT_EQ(thread_->methodEntry(nullptr, m("b"), 0, 0, false, false), 0);
  EXPECT_EQ(render(root()), "root(0,0)[a(0,0)[b(0,0)]]");
  EXPECT_EQ(thread_->getLastEventTime(), -1);
}

TEST_F(MethodEntryTest, HiddenThreadsRefuseEverything) {
  enter("a");
  thread_->setIgnored(true, nullptr, true);
  EXPECT_TRUE(thread_->getIgnored());
  EXPECT_EQ(enter("b"), 0);
  EXPECT_EQ(exit("a"), 0);
  EXPECT_EQ(render(root(), false, false), "root[a]");
  EXPECT_EQ(thread_->getCurrentNode(), root());
  newThread();
  enter("a");
  thread_->setIgnored(true, nullptr, false);
  EXPECT_EQ(render(root()), "root(0,0)");
}

TEST_F(MethodEntryTest, AgentMainThreadRestartsAtMain) {
  enter("Launcher.boot");
  enter("App.main");
  enter("App.work");
  thread_->setAgentMainThread();
  EXPECT_TRUE(thread_->isAgentMainThread());
  EXPECT_EQ(render(root()), "root(0,0)[main(0,0)]");
  EXPECT_EQ(thread_->getCurrentNode(), root()->getFirstChild());
  EXPECT_EQ(frames(), "boot main work");
  // In sampling mode nothing but the flag changes.
  session_.configure([](SessionConfig* config) { config->instrumentationType = 3; });
  newThread();
  enter("App.main");
  thread_->setAgentMainThread();
  EXPECT_EQ(render(root(), false, false), "root[main]");
}

TEST_F(MethodEntryTest, ClearedTreesAreZeroedAtTheNextEntry) {
  enter("a");
  clocks_.advance(50);
  enter("b");
  root()->getFirstChild()->setAnnotationId(4);
  thread_->clear();
  EXPECT_EQ(thread_->getCallStackTree(true, false), ThreadManager::s_emptyCallStackTree);
  clocks_.advance(50);
  enter("c");
  // Zeroed without booking the interval since b; the clock restarts at c.
  EXPECT_EQ(render(root()), "root(0,0)[a(0,0)[b(0,0)[c(1,0)]]]");
  EXPECT_EQ(root()->getFirstChild()->getAnnotationId(), 4);
  EXPECT_EQ(thread_->getLastEventTime(), clocks_.now());
  EXPECT_FALSE(thread_->isCleared());
}

TEST_F(MethodEntryTest, SleepAndWaitMethodsOpenAWaitingPeriod) {
  MethodDesc* sleep = m("java.lang.Thread.sleep");
  MethodDesc* previous = LiveClassProfilingHelper::sleepMethodDesc;
  LiveClassProfilingHelper::sleepMethodDesc = sleep;
  enter("a");
  clocks_.advance(10);
  enter("java.lang.Thread.sleep");
  EXPECT_EQ(thread_->waitingStart, clocks_.now());
  EXPECT_EQ(thread_->getThreadStatus(), LiveThreadManager::STATUS_WAITING);
  EXPECT_TRUE(thread_->inSleepOrWaitMethod);
  clocks_.advance(1000);
  // Leaving the method closes the period as of now, less half the overhead.
  exit("java.lang.Thread.sleep", 30);
  LiveClassProfilingHelper::sleepMethodDesc = previous;
  const CallStackTree* sleepNode = root()->getFirstChild()->getFirstChild();
  ASSERT_NE(sleepNode->getMonitorTimeValues(), nullptr);
  EXPECT_EQ(sleepNode->getMonitorTimeValues()->getWaitingTime(), 985);
  EXPECT_EQ(sleepNode->getMonitorTimeValues()->getWaitingCount(), 1);
  EXPECT_EQ(thread_->getMonitorTimeValues()->getWaitingTime(), 985);
  // The waiting time is not runnable time: only the 10 us before the sleep are.
  EXPECT_EQ(render(root()), "root(0,10)[a(1,10)[sleep(1,0)]]");
  EXPECT_EQ(thread_->getThreadStatus(), LiveThreadManager::STATUS_RUNNABLE);
}

TEST(FrameStackHelper, ExitsRepairMissedFramesAndIgnoreStrangers) {
  cputest::Methods methods;
  InstancePool<CallStackTree> pool;
  CallStackTree* root = cputest::newRoot(&pool);
  MethodDesc* a = methods.get("a");
  MethodDesc* b = methods.get("b");
  MethodDesc* c = methods.get("c");
  MethodDesc* frames[8] = {nullptr, a, b, c};
  CallStackTree* current = cputest::path(root, {a, b, c}, &pool);
  int depth = 3;
  FrameStackOverflow overflow;
  EXPECT_EQ(LiveThreadManagerHelper::checkPrevMethodExit(frames, depth, b), c);
  EXPECT_EQ(LiveThreadManagerHelper::checkPrevMethodExit(frames, depth, c), nullptr);
  EXPECT_EQ(LiveThreadManagerHelper::checkPrevMethodExit(frames, depth, nullptr), nullptr);
  EXPECT_EQ(LiveThreadManagerHelper::checkPrevMethodExit(frames, 0, b), nullptr);
  // A method not on the stack changes nothing.
  EXPECT_FALSE(LiveThreadManagerHelper::checkMethodExit(current, frames, &depth, &overflow, methods.get("z")));
  EXPECT_EQ(depth, 3);
  // An exit two frames below the top drops the two frames above it.
  CallStackTree* bNode = current->getParent();
  EXPECT_FALSE(LiveThreadManagerHelper::checkMethodExit(current, frames, &depth, &overflow, a));
  EXPECT_EQ(depth, 0);  // a's frame is popped; the current node was c's, not a's
  depth = 3;
  EXPECT_TRUE(LiveThreadManagerHelper::checkMethodExit(bNode, frames, &depth, &overflow, b));
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(LiveThreadManagerHelper::exitMethod(&bNode), root->getFirstChild());
  root->freeAll(&pool);
}

TEST(FrameStackHelper, ExitsPastTheCapOnlyLowerTheOverflow) {
  cputest::Methods methods;
  InstancePool<CallStackTree> pool;
  CallStackTree* root = cputest::newRoot(&pool);
  MethodDesc* a = methods.get("a");
  MethodDesc* b = methods.get("b");
  MethodDesc* frames[3] = {nullptr, nullptr, nullptr};
  int depth = 0;
  FrameStackOverflow overflow;
  overflow.reported = true;  // keeps the log quiet
  ASSERT_TRUE(LiveThreadManagerHelper::pushFrame(frames, &depth, 2, &overflow, a));
  ASSERT_TRUE(LiveThreadManagerHelper::pushFrame(frames, &depth, 2, &overflow, b));
  EXPECT_FALSE(LiveThreadManagerHelper::pushFrame(frames, &depth, 2, &overflow, a));
  EXPECT_FALSE(LiveThreadManagerHelper::pushFrame(frames, &depth, 2, &overflow, b));
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(overflow.depth, 2);
  CallStackTree* current = cputest::path(root, {a, b}, &pool);
  // a is a recorded frame, but the exit belongs to a call past the cap.
  EXPECT_FALSE(LiveThreadManagerHelper::checkMethodExit(current, frames, &depth, &overflow, a));
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(overflow.depth, 1);
  // Unwinding to a catcher past the cap keeps everything; to a recorded one
  // it drops every call past the cap.
  EXPECT_FALSE(LiveThreadManagerHelper::catchPastCapacity(frames, depth, &overflow, methods.get("z")));
  EXPECT_EQ(overflow.depth, 1);
  EXPECT_TRUE(LiveThreadManagerHelper::catchPastCapacity(frames, depth, &overflow, a));
  EXPECT_EQ(overflow.depth, 0);
  EXPECT_TRUE(LiveThreadManagerHelper::checkMethodExit(current, frames, &depth, &overflow, b));
  EXPECT_EQ(depth, 1);
  root->freeAll(&pool);
}

}  // namespace
