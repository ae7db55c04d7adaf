// The callbacks of instrumented code end to end: the agent linked into the
// test and started with dynamic instrumentation in the simulated VM, the
// C entries and the Java callee's natives (bound to the linked agent and
// called through the Java stand-ins under -Xcheck:jni) driven on simulated
// threads whose stacks the VM reports, method ids handed out by the
// instrumentation. The clock is the test's, so every time is exact. One
// agent per process: ctest runs each case alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "AgentVmFixture.h"
#include "SessionAnswers.h"
#include "frontend/answers/CallTraces.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/MethodStatistics.h"
#include "frontend/Wire.h"
#include "shared/AgentSwitches.h"
#include "shared/InstrumentationCalleeNatives.h"
#include "shared/InternalMonitor.h"
#include "shared/Instrumenter.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/MethodIdTable.h"
#include "standins/StandIns.h"

namespace {

using cputest::AgentVmTest;
using cputest::Native;

// Simulated threads report method entries, exits and caught exceptions to the agent, and the tests
// check the call tree, depth and times its recorder keeps, or what a front-end request answers
// about them. After startWith, push and pop change the stack the VM reports, while entry, exit and
// handler are what the recorder hears. The two meet when a thread's first entry, or a later one
// after a retransformation, rebuilds the recorder's frames from the reported stack, so a method
// has to be pushed before it is entered. Method ids and their records sit in the process-wide
// Instrumenter table, and recorded time moves only through advance.
const int kCalibration = 1;
const uint32_t kSetTraceRecord = 64;
const uint32_t kSetMethodStatistics = 71;
const char* const kCallee = "com/kelmorant/agent/InstrumentationCallee";

// The name is both turned into a string and pasted into the symbol of the native function, so a
// misspelt one does not compile. The signature gets no such check: the cast to void* drops the
// function's type, and the JNI descriptor must match its parameters by hand.
#define CALLEE(name, signature) \
  Native { kCallee, #name, signature, reinterpret_cast<void*>(Java_com_kelmorant_agent_InstrumentationCallee_##name) }

const Native kNatives[] = {
    CALLEE(enterMethod, "(ISZJZ)V"),
    CALLEE(enterFilteredMethod, "(ISJ)V"),
    CALLEE(exitMethod, "(IJ)J"),
    CALLEE(exitFilteredMethod, "(IJ)J"),
    CALLEE(exceptionHandlerMethod, "(IJ)V"),
    CALLEE(lineNumberHint, "(IJ)V"),
    CALLEE(netIOMethod, "(IJ)V"),
    CALLEE(createThreadManager, "(JLjava/lang/Thread;)J"),
    CALLEE(resetThreadManager, "(J)V"),
    Native{"com/kelmorant/agent/Agent", "enterExceptionalMethod", "()V",
           reinterpret_cast<void*>(Java_com_kelmorant_agent_Agent_enterExceptionalMethod)},
    Native{"com/kelmorant/agent/Agent", "runnableSleep", "(I)V",
           reinterpret_cast<void*>(Java_com_kelmorant_agent_Agent_runnableSleep)},
    Native{"com/kelmorant/agent/probe/AnnotationHandler", "exitAnnotationMethod", "(JJ)V",
           reinterpret_cast<void*>(Java_com_kelmorant_agent_probe_AnnotationHandler_exitAnnotationMethod)},
};

class CallbacksInVm : public AgentVmTest {
 protected:
  void startWith(const std::string& attributes = "", const std::string& agentOptions = "") {
    // Set before start, ahead of the agent coming up.
    collectionMethod = 1;
    // A fatal assertion returns only from the function it stands in. The wrapper passes the
    // failure on, so nothing is bound or declared for an agent that did not start, and the tests
    // wrap startWith for the same reason.
    ASSERT_NO_FATAL_FAILURE(start(attributes, "", agentOptions));
    ASSERT_NO_FATAL_FAILURE(bindNatives(kNatives));
    declare("demo/Worker", {"run"});
    declare("demo/Shop", {"serve", "price", "buy", "pack"});
    declare("demo/Inventory", {"lookup"});
    recordCpu(true);
  }
  simvm::SimThread& startThread(const std::string& name) {
    simvm::ThreadSpec decl;
    decl.name = name;
    return vm->startThread(decl);
  }
  // The id of a method of a class the filters leave out, which
  // instrumented code reports as a filtered call.
  int filteredId(const std::string& qualified) {
    const int result = instrumentedId(qualified);
    // The id has to be handed out first, because the record is found through it. The change is
    // made on the shared record, so the method counts as filtered from here on.
    MethodDesc* record = Instrumenter::idToMethodDesc->get(result);
    record->instrumentationState = 0;
    record->isFiltered = true;
    return result;
  }
  // A frame pushed on the thread's stack, as the VM reports it.
  void push(simvm::SimThread& t, const std::string& qualified, jint line = 0) {
    const simvm::SimMethod& m = method(qualified);
    t.run([&](simvm::SimThread& s) {
      s.enter(m);
      if (line != 0) s.setLine(line);
    });
  }
  void pop(simvm::SimThread& t) {
    t.run([](simvm::SimThread& s) { s.exit(); });
  }
  // The C entries on the thread, without a handle.
  long long entry(simvm::SimThread& t, int methodId, bool filtered = false) {
    // Starting at -1 keeps a call that never ran apart from the agent's own 0, which it answers
    // when the entry was not timed, as in calibration or when the rebuilt stack already holds the
    // method. A timed entry answers the current clock.
    long long time = -1;
    t.run([&](simvm::SimThread& s) { time = agentMethodEntry(s.env(), methodId, 0, filtered, false, 0, true); });
    return time;
  }
  long long exit(simvm::SimThread& t, int methodId, bool filtered = false) {
    long long time = -1;
    t.run([&](simvm::SimThread& s) { time = agentMethodExit(s.env(), methodId, filtered, 0); });
    return time;
  }
  void handler(simvm::SimThread& t, int methodId) {
    // The id names the method that catches, not the one that threw. Frames above it are left as
    // though they had returned.
    t.run([&](simvm::SimThread& s) { agentMethodExceptionHandler(s.env(), methodId, 0); });
  }
  // A method entered and left by instrumented code: pushed, entered,
  // `micros` later left and popped.
  void call(simvm::SimThread& t, const std::string& qualified, long long micros) {
    // The push comes before the entry and the pop after the exit, so that a rebuild at this entry
    // would find the method on top of the stack.
    push(t, qualified);
    entry(t, instrumentedId(qualified));
    advance(micros);
    exit(t, instrumentedId(qualified));
    pop(t);
  }
  // A static method of the stand-ins on the thread's environment; answers
  // what a long method returned.
  template <typename... Args>
  jlong callStatic(bool returnsLong, simvm::SimThread& t, const char* cls, const char* name, const char* signature,
                   Args... args) {
    jlong result = 0;
    // The arguments travel through C varargs, which convert nothing to the declared Java type.
    // Callers therefore cast each one, since a plain 0 for a J parameter would be passed as an int
    // and read as a long.
    t.run([&](simvm::SimThread& s) {
      JNIEnv* e = s.env();
      jclass c = e->FindClass(cls);
      jmethodID m = e->GetStaticMethodID(c, name, signature);
      // A failed assertion here leaves just the lambda, and callStatic then answers 0.
      ASSERT_NE(m, nullptr) << name;
      if (returnsLong) {
        result = e->CallStaticLongMethod(c, m, args...);
      } else {
        e->CallStaticVoidMethod(c, m, args...);
      }
      // A pending Java exception becomes a test failure here, before further JNI calls are made on
      // the thread.
      standins::failOnException(e, name);
      e->DeleteLocalRef(c);
    });
    return result;
  }
  template <typename... Args>
  void callVoid(simvm::SimThread& t, Args... args) {
    callStatic(false, t, args...);
  }
  template <typename... Args>
  jlong callLong(simvm::SimThread& t, Args... args) {
    return callStatic(true, t, args...);
  }
  MethodDesc* recordOf(const std::string& qualified) { return Instrumenter::idToMethodDesc->get(instrumentedId(qualified)); }
  // Names for the front end's method ids ("Shop.serve").
  std::map<uint64_t, std::string> names(const std::vector<std::string>& qualified) {
    std::map<uint64_t, std::string> result;
    for (const std::string& q : qualified) {
      // The front end identifies a method by the address of its record. The name is cut after the
      // slash, so "demo/Shop.serve" becomes "Shop.serve".
      result[reinterpret_cast<uint64_t>(recordOf(q))] = q.substr(q.find('/') + 1);
    }
    return result;
  }
  // A command-41 node as "Class.method(count,time)[children]", children sorted.
  static std::string render(const frontend::UpdateNode& node, const std::map<uint64_t, std::string>& names) {
    auto found = names.find(node.method);
    // Method 0 is the root, and an id without a name shows as "?", so an unexpected method is
    // visible in the comparison.
    std::string text = (node.method == 0 ? std::string("root") : found != names.end() ? found->second : "?") + "(" +
                       std::to_string(node.count) + "," + std::to_string(node.time) + ")";
    std::vector<std::string> children;
    for (const frontend::UpdateNode& child : node.children) children.push_back(render(child, names));
    // Sorting the finished texts makes the result independent of the order in which the agent
    // sends siblings.
    std::sort(children.begin(), children.end());
    if (children.empty()) return text;
    text += "[";
    for (size_t i = 0; i < children.size(); ++i) text += (i == 0 ? "" : " ") + children[i];
    return text + "]";
  }
  void command(uint32_t code, const std::vector<uint8_t>& payload) {
    auto reply = client.request(code, payload);
    ASSERT_TRUE(reply) << client.error();
  }
  jlong createThreadManager(simvm::SimThread& t) {
    jlong handle = 0;
    t.run([&](simvm::SimThread& s) {
      JNIEnv* e = s.env();
      jclass c = e->FindClass(kCallee);
      jmethodID m = e->GetStaticMethodID(c, "createThreadManager", "(JLjava/lang/Thread;)J");
      // The thread object has to be fetched on the simulated thread itself, which is why this does
      // not go through callLong. It is a global reference and must be released as one, unlike the
      // class reference.
      jobject thread = simvm::currentThreadObject(e);
      handle = e->CallStaticLongMethod(c, m, jlong(0), thread);
      standins::failOnException(e, "createThreadManager");
      e->DeleteGlobalRef(thread);
      e->DeleteLocalRef(c);
    });
    return handle;
  }
};

TEST_F(CallbacksInVm, CalibrationKeepsThreeTimesTheShortestCallMeasured) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  simvm::SimThread& t2 = startThread("t2");
  std::vector<long long> overheads;
  for (long long micros : {10, 20, 50, 200}) {
    // Calibration calls answer 0 on both sides. The overhead is three times the pass for 10, 20
    // and 50, and the 200 pass leaves 150 in place.
    EXPECT_EQ(entry(t1, kCalibration), 0);
    advance(micros);
    EXPECT_EQ(exit(t1, kCalibration), 0);
    overheads.push_back(cpu()->getCallOverhead());
  }
  EXPECT_EQ(overheads, (std::vector<long long>{30, 60, 150, 150}));
  // The exit of another thread is no calibration.
  entry(t1, kCalibration);
  advance(5);
  // Entry and exit are paired per thread. Taken as a pair, these two would have measured 5, but
  // the overhead stays at 150.
  exit(t2, kCalibration);
  EXPECT_EQ(cpu()->getCallOverhead(), 150);
}

TEST_F(CallbacksInVm, TheFirstEntryRebuildsTheStackAndLaterCallsGrowTheTreeExactly) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  ASSERT_NE(r1, nullptr);
  const int run = instrumentedId("demo/Worker.run");
  const int serve = instrumentedId("demo/Shop.serve");
  // An exit before any entry is dropped.
  push(t1, "demo/Worker.run", 12);
  push(t1, "demo/Shop.serve", 33);
  // Both frames are already on the VM's stack, yet an exit does not cause a rebuild, so the tree
  // stays empty.
  EXPECT_EQ(exit(t1, serve), 0);
  EXPECT_EQ(tree(r1), "root(0,0)");

  // The rebuilt stack ends with the entered method: no second entry. Times
  // are totals, children included.
  EXPECT_EQ(entry(t1, serve), 0);
  EXPECT_EQ(r1->getDepth(), 2);
  EXPECT_EQ(tree(r1), "root(0,0)[Worker.run(1,0)[Shop.serve(1,0)]]");
  advance(10);
  // The two calls of price share one node, which ends with a count of 2 and 40 + 20 = 60.
  call(t1, "demo/Shop.price", 40);
  call(t1, "demo/Shop.price", 20);
  advance(5);
  call(t1, "demo/Shop.buy", 7);
  advance(3);
  // Serve has now seen 10 + 40 + 20 + 5 + 7 + 3 = 85, and since nothing else ran, Worker.run and
  // the root show the same total.
  EXPECT_GT(exit(t1, serve), 0);
  pop(t1);
  EXPECT_EQ(tree(r1), "root(0,85)[Worker.run(1,85)[Shop.serve(1,85)[Shop.buy(1,7) Shop.price(2,60)]]]");
  // Worker.run was never reported as entered, but the rebuild put it on the recorder's stack, so
  // its exit is matched and timed.
  EXPECT_EQ(exit(t1, run), now());
  EXPECT_EQ(r1->getDepth(), 0);
}

TEST_F(CallbacksInVm, AHandlerTwoFramesDownExitsTheTwoAboveItExactly) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  const int serve = instrumentedId("demo/Shop.serve");
  push(t1, "demo/Worker.run");
  push(t1, "demo/Shop.serve");
  entry(t1, serve);
  push(t1, "demo/Shop.price");
  entry(t1, instrumentedId("demo/Shop.price"));
  advance(4);
  push(t1, "demo/Shop.buy");
  entry(t1, instrumentedId("demo/Shop.buy"));
  advance(6);
  // This one call closes buy with 6 and price with 4 + 6 = 10. The two pops that follow only bring
  // the VM's stack in line.
  handler(t1, serve);  // serve catches what buy threw through price
  pop(t1);
  pop(t1);
  EXPECT_EQ(r1->getDepth(), 2);
  // At depth 2 the top frame sits at index 2, and it has to be the catcher itself.
  EXPECT_EQ(r1->getFrameStack()[2], Instrumenter::idToMethodDesc->get(serve));
  advance(2);
  call(t1, "demo/Shop.pack", 1);  // the next call hangs under the catcher
  // Serve totals 4 + 6 + 2 + 1 = 13. Pack as a sibling of price shows that the recorder's current
  // node moved back to serve.
  EXPECT_EQ(tree(r1), "root(0,13)[Worker.run(1,13)[Shop.serve(1,13)[Shop.pack(1,1) Shop.price(1,10)[Shop.buy(1,6)]]]]");
  // An unknown catcher leaves every frame.
  handler(t1, 999999);
  EXPECT_EQ(r1->getDepth(), 0);
}

TEST_F(CallbacksInVm, ALaterRebuildCountsOneInvocationOfTheEnteredMethod) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  g_retransformed = true;
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  const int serve = instrumentedId("demo/Shop.serve");
  push(t1, "demo/Worker.run");
  push(t1, "demo/Shop.serve");
  entry(t1, serve);
  // The mark is the depth beneath the entered method, here 1 for Worker.run alone. Price below is
  // entered at depth 2, above the mark, and causes no rebuild.
  EXPECT_EQ(r1->retransformDepth, 1);
  call(t1, "demo/Shop.price", 5);  // above the mark: an ordinary call
  exit(t1, serve);
  pop(t1);
  // Entered again at the mark: the stack is rebuilt, untimed, and the
  // method counts once more.
  advance(10);
  push(t1, "demo/Shop.serve");
  // Leaving serve brought the depth back to the mark, so this entry rebuilds and answers 0.
  EXPECT_EQ(entry(t1, serve), 0);
  g_retransformed = false;
  EXPECT_EQ(r1->getDepth(), 2);
  // The last event time moves to now without charging the gap. The 10 that passed appears nowhere,
  // and the tree keeps the 5 from price.
  EXPECT_EQ(r1->getLastEventTime(), now());
  // Serve goes from 1 to 2 while Worker.run, found again on the stack, stays at 1.
  EXPECT_EQ(tree(r1), "root(0,5)[Worker.run(1,5)[Shop.serve(2,5)[Shop.price(1,5)]]]");
}

TEST_F(CallbacksInVm, TheRebuildRootsBelowAThreadClassAndLeavesOutConstructorsBelowUninstrumentedFrames) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  declare("java/lang/Thread", {"run"});
  declare("demo/Helper", {"step", "run", "<init>"});
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  // Handing out an id is what marks a method as instrumented here. Thread.run, Helper.step and
  // Helper.run are left without one on purpose.
  instrumentedId("demo/Helper.<init>");
  instrumentedId("demo/Shop.serve");
  const int price = instrumentedId("demo/Shop.price");
  // Thread.run and Helper.step carry no calls; Helper.run is the thread's
  // first real method and roots the tree without them.
  for (const char* m : {"java/lang/Thread.run", "demo/Helper.step", "demo/Helper.run", "demo/Helper.<init>",
                        "demo/Shop.serve", "demo/Shop.price"}) {
    push(t1, m);
  }
  EXPECT_EQ(entry(t1, price), 0);
  // The constructor has an id and is still missing, because the frame that called it, Helper.run,
  // is not instrumented. Serve then hangs directly under Helper.run.
  EXPECT_EQ(tree(r1), "root(0,0)[Helper.run(1,0)[Shop.serve(1,0)[Shop.price(1,0)]]]");
}

TEST_F(CallbacksInVm, RebuiltFramesCarryTheirCallersLinesAndAHintNamesTheNextLine) {
  ASSERT_NO_FATAL_FAILURE(startWith("lineNumbers=\"true\""));
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  instrumentedId("demo/Worker.run");
  const int serve = instrumentedId("demo/Shop.serve");
  push(t1, "demo/Worker.run", 12);
  push(t1, "demo/Shop.serve", 33);
  entry(t1, serve);
  push(t1, "demo/Shop.price");
  // The hint is kept by the recorder until the next entry, so it has to come before it.
  callVoid(t1, kCallee, "lineNumberHint", "(IJ)V", jint(42), jlong(0));
  // With -1 for the line, the entry takes the hinted 42.
  callVoid(t1, kCallee, "enterMethod", "(ISZJZ)V", jint(instrumentedId("demo/Shop.price")), jshort(-1), JNI_FALSE, jlong(0),
           JNI_TRUE);
  // A node carries the line its caller was at: serve shows 12, which was set on Worker.run. The 33
  // set on serve would belong to price, but the hint takes its place.
  EXPECT_EQ(tree(r1, true), "root:0(0,0)[Worker.run:0(1,0)[Shop.serve:12(1,0)[Shop.price:42(1,0)]]]");
}

TEST_F(CallbacksInVm, AFilteredCallAfterTheRebuildIsStillEntered) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  instrumentedId("demo/Worker.run");
  instrumentedId("demo/Shop.serve");
  const int pack = filteredId("demo/Shop.pack");
  push(t1, "demo/Worker.run");
  push(t1, "demo/Shop.serve");
  // Pack is not pushed, since its caller reports the call. The rebuilt stack therefore ends with
  // serve, and the filtered method must still be entered on top of it, which is why this first
  // entry answers the clock and not 0.
  EXPECT_EQ(entry(t1, pack, true), now());
  advance(6);
  EXPECT_EQ(exit(t1, pack, true), now());
  EXPECT_EQ(tree(r1), "root(0,6)[Worker.run(1,6)[Shop.serve(1,6)[Shop.pack(1,6)]]]");
}

TEST_F(CallbacksInVm, AnExceptionalEntryAtALaterRebuildIsEnteredAnewAsExceptional) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  g_retransformed = true;
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  const int serve = instrumentedId("demo/Shop.serve");
  push(t1, "demo/Worker.run");
  push(t1, "demo/Shop.serve");
  entry(t1, serve);
  exit(t1, serve);
  pop(t1);
  push(t1, "demo/Shop.serve");
  // This only marks the recorder. The entry that follows uses the mark up, as the check on
  // isExceptionalPending shows.
  callVoid(t1, "com/kelmorant/agent/Agent", "enterExceptionalMethod", "()V");
  advance(10);
  // An ordinary entry at the mark would answer 0 after the rebuild. This one is entered afresh and
  // is timed.
  EXPECT_GT(entry(t1, serve), 0);
  g_retransformed = false;
  EXPECT_EQ(r1->getDepth(), 2);
  EXPECT_FALSE(r1->isExceptionalPending());
  // The rebuilt frame is left again and the method enters as an exceptional
  // invocation in progress beside its earlier node.
  EXPECT_EQ(tree(r1, true), "root:0(0,10)[Worker.run:0(1,10)[Shop.serve:0(1,0) Shop.serve:65532(1,0)]]");
}

TEST_F(CallbacksInVm, TheRebuildPushesThroughTheStackCapAndLogsTheOverflowOnce) {
  // The option caps the recorder at three frames, two fewer than the stack pushed below.
  ASSERT_NO_FATAL_FAILURE(startWith("", ",stack=3"));
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  const int buy = instrumentedId("demo/Shop.buy");
  for (const char* m : {"demo/Worker.run", "demo/Shop.serve", "demo/Shop.price", "demo/Shop.pack", "demo/Shop.buy"}) {
    instrumentedId(m);
    push(t1, m);
  }
  EXPECT_EQ(entry(t1, buy), 0);
  EXPECT_EQ(r1->getDepth(), 3);
  // Pack and buy find no room. They are merely counted, so that their exits can be matched later
  // without touching the three recorded frames.
  EXPECT_EQ(r1->getOverflowDepth(), 2);
  EXPECT_EQ(tree(r1), "root(0,0)[Worker.run(1,0)[Shop.serve(1,0)[Shop.price(1,0)]]]");
  // Exits past the cap only lower the count; then the capped frames leave.
  EXPECT_EQ(exit(t1, buy), 0);
  EXPECT_EQ(exit(t1, instrumentedId("demo/Shop.pack")), 0);
  EXPECT_EQ(r1->getOverflowDepth(), 0);
  advance(3);
  // With the overflow back at 0, this exit applies to a recorded frame again and is timed.
  EXPECT_EQ(exit(t1, instrumentedId("demo/Shop.price")), now());
  EXPECT_EQ(r1->getDepth(), 2);
  int logged = 0;
  // Each line equal to the message adds one, so a message logged for both overflowing frames would
  // give 2.
  for (const std::string& line : log.agentLines()) logged += line == "Stack overflow: calls deeper than 3 frames are not recorded.";
  EXPECT_EQ(logged, 1);
}

TEST_F(CallbacksInVm, TheCalleeNativesDriveTheRecorderThroughTheirHandle) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  const jlong handle = createThreadManager(t1);
  // The handle is the address of the thread's recorder, which lets instrumented code skip the
  // lookup by thread.
  EXPECT_EQ(handle, jlong(reinterpret_cast<uintptr_t>(r1)));
  const int serve = instrumentedId("demo/Shop.serve");
  const int price = instrumentedId("demo/Shop.price");
  push(t1, "demo/Worker.run");
  push(t1, "demo/Shop.serve");
  // Nothing is rebuilt for id 0 either, although two frames are on the stack. The rebuild waits
  // for the entry of serve below.
  callVoid(t1, kCallee, "enterMethod", "(ISZJZ)V", jint(0), jshort(0), JNI_FALSE, handle, JNI_TRUE);
  EXPECT_EQ(tree(r1), "root(0,0)");  // id 0 is nothing
  callVoid(t1, kCallee, "enterMethod", "(ISZJZ)V", jint(serve), jshort(0), JNI_FALSE, handle, JNI_TRUE);
  // A number never handed out counts as no handle: the thread is looked up.
  const jlong stranger = handle + 4096;
  push(t1, "demo/Shop.price");
  // The agent must recognise the number as foreign before using it as an address. Both this entry
  // and its exit reach the same recorder as the real handle.
  callVoid(t1, kCallee, "enterMethod", "(ISZJZ)V", jint(price), jshort(0), JNI_FALSE, stranger, JNI_TRUE);
  advance(8);
  EXPECT_EQ((callLong(t1, kCallee, "exitMethod", "(IJ)J", jint(price), stranger)), jlong(now()));
  pop(t1);
  // A filtered call out of serve: entered and left exactly.
  const int pack = filteredId("demo/Shop.pack");
  callVoid(t1, kCallee, "enterFilteredMethod", "(ISJ)V", jint(pack), jshort(0), handle);
  advance(2);
  // The id is checked against the open filtered call: pack is on top, so an exit naming price
  // answers 0 and leaves the frame for the matching exit.
  EXPECT_EQ((callLong(t1, kCallee, "exitFilteredMethod", "(IJ)J", jint(price), handle)), 0);
  EXPECT_EQ((callLong(t1, kCallee, "exitFilteredMethod", "(IJ)J", jint(pack), handle)),
            jlong(now()));
  callVoid(t1, kCallee, "netIOMethod", "(IJ)V", jint(1), handle);
  EXPECT_TRUE(r1->isNetIO());
  callVoid(t1, kCallee, "netIOMethod", "(IJ)V", jint(0), handle);
  EXPECT_FALSE(r1->isNetIO());
  callVoid(t1, "com/kelmorant/agent/Agent", "enterExceptionalMethod", "()V");
  EXPECT_TRUE(r1->isExceptionalPending());
  // Serve has 8 from price and 2 from pack. The rejected exit has left no trace in the tree.
  EXPECT_EQ(tree(r1), "root(0,10)[Worker.run(1,10)[Shop.serve(1,10)[Shop.pack(1,2) Shop.price(1,8)]]]");
  // A reset forgets the frames: exits until the next entry are dropped.
  callVoid(t1, kCallee, "resetThreadManager", "(J)V", handle);
  EXPECT_EQ(r1->getDepth(), 0);
  EXPECT_FALSE(r1->isExceptionalPending());
  EXPECT_EQ((callLong(t1, kCallee, "exitMethod", "(IJ)J", jint(serve), handle)), 0);
  callVoid(t1, kCallee, "resetThreadManager", "(J)V", stranger);  // ignored
}

TEST_F(CallbacksInVm, AProbeExitWithoutAnOpenProbeEntryIsDropped) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  push(t1, "demo/Worker.run");
  entry(t1, instrumentedId("demo/Worker.run"));
  MethodDesc* probe = Instrumenter::idToMethodDesc->get(instrumentedId("demo/Shop.pack"));
  // An open probe consists of two things, a frame on the recorder's stack and a raised
  // annotationDepth, and both are set up here by hand.
  t1.run([&](simvm::SimThread& s) {
    r1->methodEntry(s.env(), probe, 0, 0, false, true);
    ++r1->annotationDepth;
  });
  advance(9);
  const jlong probeHandle = jlong(reinterpret_cast<uintptr_t>(probe));
  const char* handler = "com/kelmorant/agent/probe/AnnotationHandler";
  callVoid(t1, handler, "exitAnnotationMethod", "(JJ)V", probeHandle, jlong(0));
  EXPECT_EQ(r1->getDepth(), 1);
  EXPECT_EQ(r1->annotationDepth, 0);
  // The handle is the same valid one as before, but annotationDepth is now 0. That count alone
  // keeps the exit from taking Worker.run off the stack.
  callVoid(t1, handler, "exitAnnotationMethod", "(JJ)V", probeHandle, jlong(0));
  EXPECT_EQ(r1->getDepth(), 1);
  // A record the thread never entered changes nothing either.
  ++r1->annotationDepth;
  // The count was raised again just above, so here it is the unknown record that makes the exit do
  // nothing.
  callVoid(t1, handler, "exitAnnotationMethod", "(JJ)V", jlong(0x1230), jlong(0));
  EXPECT_EQ(r1->getDepth(), 1);
  // The 9 between the probe's entry and its first exit is all the time there is. The dropped exits
  // add neither time nor counts.
  EXPECT_EQ(tree(r1), "root(0,9)[Worker.run(1,9)[Shop.pack(1,9)]]");
}

TEST_F(CallbacksInVm, TheFrontEndSeesTreesTracesStatisticsAndAutoTunedMethodsFromTheCallbacks) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  const std::vector<std::string> methods = {"demo/Worker.run", "demo/Shop.serve", "demo/Shop.price",
                                            "demo/Shop.buy",   "demo/Shop.pack",  "demo/Inventory.lookup"};
  // Looking the names up also hands out the ids, so all six methods are instrumented before the
  // first call.
  const std::map<uint64_t, std::string> named = names(methods);
  // Traces and statistics are switched on ahead of the calls they have to cover.
  command(kSetTraceRecord, frontend::WireWriter().u1(1).u1(0).s4(-1).bytes());
  command(kSetMethodStatistics, frontend::WireWriter().u1(1).bytes());
  const int serve = instrumentedId("demo/Shop.serve");
  push(t1, "demo/Worker.run", 12);
  push(t1, "demo/Shop.serve", 33);
  entry(t1, serve);
  advance(10);
  call(t1, "demo/Shop.price", 120);
  call(t1, "demo/Shop.price", 30);
  push(t1, "demo/Shop.buy");
  entry(t1, instrumentedId("demo/Shop.buy"));
  push(t1, "demo/Shop.pack");
  entry(t1, instrumentedId("demo/Shop.pack"));
  advance(4);
  // Neither pack nor buy reports an exit of its own. The handler supplies both, and the trace and
  // the statistics below depend on that.
  handler(t1, serve);  // pack threw, serve caught it
  pop(t1);
  pop(t1);
  advance(3);
  exit(t1, serve);
  pop(t1);

  // Command 41: the whole tree, every thread merged.
  frontend::InvocationTreeRequest request;
  request.maxLevels = 10000;
  auto tree = client.ask<frontend::InvocationTreeAnswer>(request.encode());
  ASSERT_TRUE(tree && tree->tree) << client.error();
  // The total is 10 + 120 + 30 + 4 + 3 = 167, with the two calls of price merged into 150.
  EXPECT_EQ(render(*tree->tree, named),
            "root(0,167)[Worker.run(1,167)[Shop.serve(1,167)[Shop.buy(1,4)[Shop.pack(1,4)] Shop.price(2,150)]]]");

  // Command 65: the stack as the tracer met it at the first timed entry,
  // then every entry and exit in order, the handler's exits included.
  auto traces = client.ask<frontend::CallTracesAnswer>({});
  ASSERT_TRUE(traces) << client.error();
  std::vector<std::string> traced;
  for (const frontend::TraceEntry& e : traces->entries) {
    // Looking up with at makes an id outside the six throw and fail the test.
    traced.push_back((e.isExit() ? "-" : "+") + named.at(e.method));
  }
  // Worker.run and serve come from the rebuilt stack and still appear as entries. There is no exit
  // of Worker.run, because that method is still open.
  EXPECT_EQ(traced, (std::vector<std::string>{"+Worker.run", "+Shop.serve", "+Shop.price", "-Shop.price",
                                              "+Shop.price", "-Shop.price", "+Shop.buy", "+Shop.pack", "-Shop.pack",
                                              "-Shop.buy", "-Shop.serve"}));

  // Command 72: each method left at least once, with its invocations and time.
  auto statistics = client.ask<frontend::MethodStatisticsAnswer>({});
  ASSERT_TRUE(statistics) << client.error();
  std::map<std::string, std::pair<uint32_t, int64_t>> stats;
  for (const frontend::MethodStatisticsEntry& e : statistics->methods) {
    stats[named.at(e.method)] = {e.record.invocations(), e.record.totals[4].sum};
  }
  // Times include callees, so buy shows the 4 spent in pack. Worker.run is absent because it has
  // not been left.
  EXPECT_EQ(stats, (std::map<std::string, std::pair<uint32_t, int64_t>>{{"Shop.serve", {1, 167}},
                                                                        {"Shop.price", {2, 150}},
                                                                        {"Shop.buy", {1, 4}},
                                                                        {"Shop.pack", {1, 4}}}));

  // Command 59: a cheap method called more than a thousand times is tuned.
  const simvm::SimMethod& lookup = method("demo/Inventory.lookup");
  const int lookupId = instrumentedId("demo/Inventory.lookup");
  // The loop already runs on the simulated thread, so it calls the C entries directly, where the
  // helpers would start a run of their own for each step. 1001 calls of 1 microsecond go just past
  // the thousand.
  t1.run([&](simvm::SimThread& s) {
    for (int i = 0; i < 1001; ++i) {
      s.enter(lookup);
      agentMethodEntry(s.env(), lookupId, 0, false, false, 0, true);
      advance(1);
      agentMethodExit(s.env(), lookupId, false, 0);
      s.exit();
    }
    cpu()->autoTuneInstrumentation(s.env());
  });
  auto answer = client.ask<agentcoretest::VmStateAnswer>({});
  ASSERT_TRUE(answer) << client.error();
  // The answer identifies the method by its record's address. Price, with two calls, is not in the
  // list.
  EXPECT_EQ(answer->autoTunedMethods, (std::vector<uint64_t>{reinterpret_cast<uint64_t>(recordOf("demo/Inventory.lookup"))}));
}

TEST_F(CallbacksInVm, RunnableSleepSleepsTheMillisecondsAndNothingForZeroOrLess) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  for (jint millis : {0, -5, 30}) {
    // The sleep is real, so it is measured with the system's steady clock and not the test's own.
    // For 0 and -5 the call just has to return without an exception.
    const auto before = std::chrono::steady_clock::now();
    callVoid(t1, "com/kelmorant/agent/Agent", "runnableSleep", "(I)V", millis);
    const auto slept = std::chrono::steady_clock::now() - before;
    if (millis > 0) {
      // Only the lower bound is checked, since a sleeping thread may wake later than asked.
      EXPECT_GE(slept, std::chrono::milliseconds(millis));
    }
  }
}

}  // namespace
