// Method exit: exits that do not match the frame stack, filtered frames,
// recursion, the root frame, exception unwinding, and the folding of
// exceptional invocations into the slots that keep the slowest ones.
#include <gtest/gtest.h>

#include <string>

#include "CpuTestSupport.h"
#include "shared/AgentSwitches.h"
#include "shared/MethodPolicy.h"

namespace {

using cputest::RecorderTest;
using cputest::render;

class MethodExitTest : public RecorderTest {
 protected:
  // One invocation of the exceptional method x below the current node that
  // runs `micros` microseconds.
  void exceptional(long long micros) {
    thread_->enterExceptionalMethod();
    enter("x");
    clocks_.advance(micros);
    exit("x");
  }
  std::string slots() { return render(root()->getFirstChild(), true); }
};

TEST_F(MethodExitTest, ExitOfAMethodNotOnTheStackChangesNothing) {
  enter("a");
  enter("b");
  clocks_.advance(10);
  for (bool exact : {true, false}) {
    EXPECT_EQ(exit("never", 0, exact), 0);
    EXPECT_EQ(frames(), "a b");
    EXPECT_EQ(tree(), "root(0,0)[a(1,0)[b(1,0)]]");
  }
}

TEST_F(MethodExitTest, ExactExitsWhileRecordingTouchOnlyTheTopFrame) {
  enter("a");
  enter("b");
  clocks_.advance(10);
  EXPECT_EQ(exit("a", 0, true), 0);
  EXPECT_EQ(frames(), "a b");
  EXPECT_EQ(tree(), "root(0,0)[a(1,0)[b(1,0)]]");
  // Not exact: b is exited first, then a.
  EXPECT_EQ(exit("a", 0, false), clocks_.now());
  EXPECT_EQ(frames(), "");
  EXPECT_EQ(tree(), "root(0,10)[a(1,10)[b(1,10)]]");
  EXPECT_EQ(thread_->getCurrentNode(), root());
  // Without recording, an exact exit unwinds as well.
  newThread();
  thread_->setInstrumentationRecord(false);
  enter("a");
  enter("b");
  EXPECT_EQ(exit("a", 0, true), -1);  // exited, with no event time ever taken
  EXPECT_EQ(thread_->getDepth(), 0);
}

TEST_F(MethodExitTest, FilteredFramesArePoppedWithoutBooking) {
  methods_.filtered("java.F.f");
  methods_.filtered("java.F.g");
  enter("a");
  enter("java.F.f");
  enter("java.F.g");  // no node
  clocks_.advance(10);
  EXPECT_EQ(exit("java.F.g"), 0);
  EXPECT_EQ(thread_->getDepth(), 2);
  EXPECT_EQ(cputest::nameOf(thread_->getCurrentNode()), "f");
  EXPECT_EQ(tree(), "root(0,0)[a(1,0)[f(1,0)]]");
  EXPECT_EQ(exit("java.F.f"), clocks_.now());
  EXPECT_EQ(tree(), "root(0,10)[a(1,10)[f(1,10)]]");
}

TEST_F(MethodExitTest, RecursionUnwindsLevelByLevel) {
  for (int i = 0; i < 3; ++i) {
    enter("r");
    clocks_.advance(10);
  }
  for (int i = 0; i < 3; ++i) {
    exit("r");
    clocks_.advance(1);
  }
  EXPECT_EQ(tree(), "root(0,32)[r(1,32)[r(1,21)[r(1,10)]]]");
  EXPECT_EQ(thread_->getDepth(), 0);
}

TEST_F(MethodExitTest, ExitWithoutMethodPopsTheTopAndFinallyTheRoot) {
  enter("a");
  EXPECT_NE(exit(""), 0);
  EXPECT_EQ(thread_->getDepth(), 0);
  EXPECT_EQ(thread_->getCurrentNode(), root());
  exit("");  // the root frame
  EXPECT_EQ(thread_->getDepth(), -1);
  EXPECT_EQ(thread_->getCurrentNode(), nullptr);
  // The next event starts again from the root at depth 0.
  enter("b");
  EXPECT_EQ(thread_->getDepth(), 1);
  EXPECT_EQ(render(root(), false, false), "root[b a]");
}

TEST_F(MethodExitTest, ExceptionHandlerUnwindsToTheCatchingMethod) {
  enter("a");
  enter("b");
  enter("c");
  clocks_.advance(10);
  thread_->methodExceptionHandler(nullptr, m("a"), 0);
  EXPECT_EQ(frames(), "a");
  EXPECT_EQ(cputest::nameOf(thread_->getCurrentNode()), "a");
  EXPECT_EQ(tree(), "root(0,10)[a(1,10)[b(1,10)[c(1,10)]]]");
  thread_->methodExceptionHandler(nullptr, m("elsewhere"), 0);
  EXPECT_EQ(frames(), "");
}

TEST_F(MethodExitTest, UnwindingPastTheCapStopsAtTheCatcher) {
  session_->setStackSize(2);
  newThread();
  ::testing::internal::CaptureStderr();
  enter("a");
  enter("b");
  enter("c");
  enter("d");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(thread_->getOverflowDepth(), 2);
  // c was never pushed: only the unrecorded calls above it are unwound, and
  // those are not known one by one, so everything stays.
  thread_->methodExceptionHandler(nullptr, m("c"), 0);
  EXPECT_EQ(frames(), "a b");
  EXPECT_EQ(thread_->getOverflowDepth(), 2);
  clocks_.advance(10);
  thread_->methodExceptionHandler(nullptr, m("a"), 0);
  EXPECT_EQ(frames(), "a");
  EXPECT_EQ(thread_->getOverflowDepth(), 0);
  EXPECT_EQ(tree(), "root(0,10)[a(1,10)[b(1,10)]]");
  // An exceptional frame exit past the cap pops nothing and marks nothing.
  enter("b");
  enter("c");
  EXPECT_FALSE(thread_->exitExceptionalFrame(m("c")));
  EXPECT_EQ(frames(), "a b");
  enter("c");
  EXPECT_EQ(exit("c"), 0);
  EXPECT_NE(exit("b"), 0);
  enter("e");
  EXPECT_EQ(render(root(), true, false), "root:0[a:0[e:0 b:0]]");
}

TEST_F(MethodExitTest, ExceptionalFrameExitMarksTheNextEntry) {
  enter("a");
  enter("b");
  EXPECT_TRUE(thread_->exitExceptionalFrame(m("b")));
  enter("c");
  EXPECT_EQ(render(root(), true, false), "root:0[a:0[c:65532 b:0]]");
  EXPECT_FALSE(thread_->exitExceptionalFrame(m("zzz")));
}

TEST_F(MethodExitTest, ExceptionalInvocationsKeepTheSlowestInSlots) {
  session_.configure([](SessionConfig* config) {
    config->exceptionalCap = 3;
    config->exceptionalTimeType = 1;
  });
  enter("a");
  exceptional(30);
  EXPECT_EQ(slots(), "a:0(1,30)[x:65530(1,30) x:65532(0,0)]");
  exceptional(10);
  exceptional(20);
  EXPECT_EQ(slots(), "a:0(1,60)[x:65528(1,20) x:65529(1,10) x:65530(1,30) x:65532(0,0)]");
  // Faster than every slot: into the rest node.
  exceptional(5);
  EXPECT_EQ(slots(), "a:0(1,65)[x:65531(1,5) x:65528(1,20) x:65529(1,10) x:65530(1,30) x:65532(0,0)]");
  // Slower than the fastest slot: it evicts that slot into the rest node.
  exceptional(25);
  EXPECT_EQ(slots(), "a:0(1,90)[x:65531(2,15) x:65528(1,20) x:65529(1,25) x:65530(1,30) x:65532(0,0)]");
  // A tie with the fastest slot: the new invocation goes to the rest node.
  exceptional(20);
  EXPECT_EQ(slots(), "a:0(1,110)[x:65531(3,35) x:65528(1,20) x:65529(1,25) x:65530(1,30) x:65532(0,0)]");
  // The fastest of the slots is the one evicted.
  exceptional(40);
  EXPECT_EQ(slots(), "a:0(1,150)[x:65531(4,55) x:65528(1,40) x:65529(1,25) x:65530(1,30) x:65532(0,0)]");
}

TEST_F(MethodExitTest, AmongSlotsOfEqualTimeTheHigherLineIsReplaced) {
  session_.configure([](SessionConfig* config) {
    config->exceptionalCap = 3;
    config->exceptionalTimeType = 1;
  });
  enter("a");
  for (int i = 0; i < 3; ++i) exceptional(10);
  exceptional(20);
  EXPECT_EQ(slots(), "a:0(1,50)[x:65531(1,10) x:65528(1,10) x:65529(1,10) x:65530(1,20) x:65532(0,0)]");
}

TEST_F(MethodExitTest, ExceptionalSubtreesAndMonitorTimesMoveWithTheirInvocation) {
  session_.configure([](SessionConfig* config) {
    config->exceptionalCap = 3;
    config->exceptionalTimeType = 4;
  });
  enter("a");
  thread_->enterExceptionalMethod();
  enter("x");
  clocks_.advance(5);
  enter("y");
  thread_->contentionStart = clocks_.now();
  clocks_.advance(40);
  exit("y");
  exit("x");
  CallStackTree* slot = root()->getFirstChild()->getChild(m("x"), 65530);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(render(slot), "x(1,5)[y(1,0)]");
  ASSERT_NE(slot->getFirstChild()->getMonitorTimeValues(), nullptr);
  EXPECT_EQ(slot->getFirstChild()->getMonitorTimeValues()->getBlockingTime(), 40);
  // The running node is cleared and kept for the next invocation.
  CallStackTree* running = root()->getFirstChild()->getChild(m("x"), 65532);
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(render(running), "x(0,0)[y(0,0)]");
  EXPECT_EQ(running->getFirstChild()->getMonitorTimeValues()->getBlockingTime(), 0);
}

TEST_F(MethodExitTest, AtMostFiveHundredSlots) {
  session_.configure([](SessionConfig* config) {
    config->exceptionalCap = 600;
    config->exceptionalTimeType = 1;
  });
  enter("a");
  for (int i = 0; i < 502; ++i) exceptional(1000 + i);
  int slotsCount = 0;
  int rest = 0;
  for (CallStackTree* c = root()->getFirstChild()->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    if (CallStackTree::isExceptionalSlotLine(c->getLineNumber())) ++slotsCount;
    if (c->getLineNumber() == CallStackTree::LINE_EXCEPTIONAL_REST) rest = static_cast<int>(c->getSecondValue());
  }
  EXPECT_EQ(slotsCount, 500);
  EXPECT_EQ(rest, 2);
  EXPECT_EQ(root()->getFirstChild()->getChild(m("x"), 65031)->getValue(), 1499);
}

TEST_F(MethodExitTest, VedraskPoliciesClassInvocationsBySpeed) {
  MethodDesc* x = m("x");
  MethodPolicy* policy = new MethodPolicy();
  policy->slowValue = 2;  // ms
  policy->verySlowValue = 5;
  x->policy = policy;
  g_vedraskRecording = true;
  enter("a");
  for (long long micros : {1000LL, 3500LL, 6000LL, 2000LL}) {
    enter("x");  // a policy with a threshold makes every entry exceptional
    clocks_.advance(micros);
    exit("x");
  }
  g_vedraskRecording = false;
  // Whole milliseconds above the thresholds: 2000 us is not above 2 ms.
  EXPECT_EQ(slots(), "a:0(1,12500)[x:65529(1,6000) x:65530(1,3500) x:0(2,3000) x:65532(0,0)]");
}

TEST_F(MethodExitTest, VedraskRelativePoliciesWaitForElevenInvocations) {
  MethodDesc* x = m("x");
  MethodPolicy* policy = new MethodPolicy();
  policy->slowRelative = true;
  policy->slowValue = 200;  // per cent of the running average
  x->policy = policy;
  g_vedraskRecording = true;
  enter("a");
  for (int i = 0; i < 11; ++i) {
    enter("x");
    clocks_.advance(i == 5 ? 10000 : 100);  // slow, but among the first eleven
    exit("x");
  }
  EXPECT_EQ(root()->getFirstChild()->getChild(m("x"), 65530), nullptr);
  EXPECT_EQ(policy->invocationCount, 11);
  // From the twelfth on: slow above twice the average that includes the
  // invocation. 2100 is more than twice 1000 but not twice (11 x 1000 + 2100) / 12.
  policy->runningAverage = 1000;
  enter("x");
  clocks_.advance(2100);
  exit("x");
  EXPECT_EQ(policy->invocationCount, 12);
  EXPECT_EQ(policy->runningAverage, 1091);
  EXPECT_EQ(root()->getFirstChild()->getChild(m("x"), 65530), nullptr);
  policy->runningAverage = 1000;
  enter("x");
  clocks_.advance(3000);
  exit("x");
  g_vedraskRecording = false;
  EXPECT_EQ(policy->runningAverage, 1153);
  ASSERT_NE(root()->getFirstChild()->getChild(m("x"), 65530), nullptr);
  EXPECT_EQ(root()->getFirstChild()->getChild(m("x"), 65530)->getValue(), 3000);
  EXPECT_EQ(root()->getFirstChild()->getChild(m("x"), 0)->getSecondValue(), 12u);
}

}  // namespace
