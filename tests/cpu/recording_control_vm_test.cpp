// Recording control end to end: the controller's and the Java half's
// natives (bound to the linked agent and called through the Java stand-ins
// under -Xcheck:jni) and the front end's commands switch the call tracer,
// method statistics, monitor and thread-state recording; the tracer's and
// the statistics' hooks are driven as instrumented code will drive them,
// and commands 65, 72 and 74 are decoded by the test front end. The clock is
// the test's, so every time is exact. One agent per process: ctest runs
// each case alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AgentVmFixture.h"
#include "SessionAnswers.h"
#include "frontend/Wire.h"
#include "frontend/answers/CallTraces.h"
#include "frontend/answers/MethodStatistics.h"
#include "frontend/answers/ThreadDump.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/RecordingControlNatives.h"
#include "shared/Trace.h"
#include "standins/StandIns.h"

namespace {

using cputest::AgentVmTest;
using cputest::Native;
using Lines = std::vector<std::string>;

const uint32_t kSetThreadProfiling = 61;
const uint32_t kSetTraceRecord = 64;
const uint32_t kSetMethodStatistics = 71;
const uint32_t kSetMonitorRecording = 73;
const uint32_t kProbeRecording = 87;
const uint32_t kProbeSettings = 90;
// A refused attempt logs its line each time, so the tests count these texts to see how many
// attempts were turned down.
const char* const kTracingError = "ERROR: Tracing can only be used with dynamic instrumentation";
const char* const kStatisticsError = "ERROR: Method statistics can only be recorded with dynamic instrumentation";

// The Java name and the C++ function are both made from one token, so they cannot drift apart. The
// signature is written by hand and must match the function's parameters.
#define CONTROLLER(name, signature) \
  Native { "com/kelmorant/agent/ControllerImpl", #name, signature, reinterpret_cast<void*>(Java_com_kelmorant_agent_ControllerImpl_##name) }
#define AGENT(name, signature) \
  Native { "com/kelmorant/agent/Agent", #name, signature, reinterpret_cast<void*>(Java_com_kelmorant_agent_Agent_##name) }

const Native kNatives[] = {
    CONTROLLER(startCallTracer0, "(IZZ)V"),
    CONTROLLER(stopCallTracer0, "()V"),
    CONTROLLER(startMethodStatsRecording0, "()V"),
    CONTROLLER(stopMethodStatsRecording0, "()V"),
    CONTROLLER(startMonitorRecording0, "(II)V"),
    CONTROLLER(stopMonitorRecording0, "()V"),
    CONTROLLER(startThreadProfiling0, "()V"),
    CONTROLLER(stopThreadProfiling0, "()V"),
    CONTROLLER(triggerThreadDump0, "()V"),
    AGENT(setOverrideThreadStatus, "(I)V"),
    AGENT(resetOverrideThreadStatus, "()V"),
};

// The agent lives in the test's own process, so an id found in an answer can be compared directly
// with the address of the record it stands for.
uint64_t idOf(const void* p) { return reinterpret_cast<uint64_t>(p); }
// Threads travel as their ThreadManager's identity.
uint64_t threadId(const LiveThreadManager* r) { return idOf(static_cast<const ThreadManager*>(r)); }

class RecordingControlInVm : public AgentVmTest {
 protected:
  // Starts the agent with the collection method and binds the natives.
  void startWith(int method) {
    // The method is chosen before start(), because it decides how the agent comes up. With 2 the
    // tracer and the statistics are refused, with 1 they work.
    collectionMethod = method;
    ASSERT_NO_FATAL_FAILURE(start());
    JNIEnv* e = env();
    ASSERT_NO_FATAL_FAILURE(bindNatives(kNatives));
    declare("demo/Worker", {"run"});
    declare("demo/Shop", {"serve", "price", "buy"});
    declare("demo/Inventory", {"lookup"});
    standins::clearCalls(e);
  }

  // A static native of the stand-ins, called on the given environment.
  template <typename... Args>
  void callStatic(JNIEnv* e, const char* cls, const char* name, const char* signature, Args... args) {
    jclass c = e->FindClass(cls);
    ASSERT_NE(c, nullptr) << cls;
    jmethodID m = e->GetStaticMethodID(c, name, signature);
    ASSERT_NE(m, nullptr) << name;
    e->CallStaticVoidMethod(c, m, args...);
    // A pending Java exception is reported here, before further JNI calls are made; most of them
    // are not allowed while one is pending.
    standins::failOnException(e, name);
    // The calling thread may stay in native code for the whole test, so local references would
    // pile up if they were not released here.
    e->DeleteLocalRef(c);
  }
  template <typename... Args>
  void controller(const char* name, const char* signature, Args... args) {
    callStatic(env(), "com/kelmorant/agent/ControllerImpl", name, signature, args...);
  }

  // Asking changes the state: the news flags are set in one answer and cleared by it. A test that
  // checks several flags of one moment must keep the answer instead of asking again.
  agentcoretest::VmStateAnswer vmState() {
    auto answer = client.ask<agentcoretest::VmStateAnswer>({});
    // On failure the test goes on with a default answer, so that the message about the connection
    // comes first and the later checks do not read an empty optional.
    EXPECT_TRUE(answer) << client.error();
    return answer.value_or(agentcoretest::VmStateAnswer());
  }
  void command(uint32_t code, const std::vector<uint8_t>& payload) {
    // The reply is awaited even though its content is not used, so that the switch has been
    // handled when the test goes on to check the state.
    auto reply = client.request(code, payload);
    ASSERT_TRUE(reply) << client.error();
  }
  simvm::SimThread& startThread(const std::string& name) {
    simvm::ThreadSpec decl;
    decl.name = name;
    return vm->startThread(decl);
  }
  // The registry's record of a method, made on the thread as a hook would.
  MethodDesc* record(simvm::SimThread& t, const std::string& qualified) {
    // Asking again for the same method gives the same record, which is why the tests may look it
    // up late and still compare its address with ids in earlier answers.
    const simvm::SimMethod& m = method(qualified);
    MethodDesc* found = nullptr;
    // The result is written through a reference to a local variable, so this relies on run()
    // returning only after the lambda has finished.
    t.run([&](simvm::SimThread& s) {
      found = LiveProfiling::liveProfilingSession->getLiveClassProfilingSession()->getMethodDesc(m.id(), s.env(),
                                                                                                 true);
    });
    EXPECT_NE(found, nullptr) << qualified;
    return found;
  }
  // Marks methods as carrying instrumented entry and exit calls.
  void instrument(simvm::SimThread& t, const std::vector<std::string>& methods) {
    for (const std::string& m : methods) {
      // The state belongs to the method's record and not to the thread: once marked, the method
      // counts as instrumented on other threads too. A null record has already been reported by
      // record().
      if (MethodDesc* md = record(t, m)) md->instrumentationState = 1;
    }
  }
  // A frame pushed on the thread's stack (no VM event is enabled).
  void push(simvm::SimThread& t, const std::string& qualified, jint line = 0) {
    // Nothing tells the recorder of this frame. Only a capture of the thread's stack, by the
    // tracer or a thread dump, will find it.
    const simvm::SimMethod& m = method(qualified);
    t.run([&](simvm::SimThread& s) {
      s.enter(m);
      if (line != 0) s.setLine(line);
    });
  }
  // An instrumented entry of the method on top of the thread's stack: the
  // recorder enters it, then the tracer hears of it.
  long long instrumentedEntry(simvm::SimThread& t, const std::string& qualified) {
    // Both lookups are made before run(), because record() itself runs code on the same thread.
    MethodDesc* md = record(t, qualified);
    LiveThreadManager* r = recorder(t);
    long long time = 0;
    t.run([&](simvm::SimThread& s) {
      time = r->methodEntry(s.env(), md, 0, 0, false, true);
      // The tracer gets the very time the recorder returned, so the entry in the trace and the one
      // in the call tree carry the same stamp. The tests compare answers with this value.
      cpu()->traceMethodEntry(r, md, time, false, s.env());
    });
    return time;
  }
  // The matching exit through the recorder, which tells the tracer.
  long long instrumentedExit(simvm::SimThread& t, const std::string& qualified) {
    // There is no call to the tracer here, as methodExit() makes it itself; a second one would
    // trace the exit twice. The frame stays on the simulated stack, so a later capture still finds
    // the method there.
    MethodDesc* md = record(t, qualified);
    LiveThreadManager* r = recorder(t);
    long long time = 0;
    t.run([&](simvm::SimThread& s) { time = r->methodExit(s.env(), md, 0, false); });
    return time;
  }
  // Fetching takes the entries away: a second call returns only what was traced in between.
  frontend::CallTracesAnswer traces() {
    auto answer = client.ask<frontend::CallTracesAnswer>({});
    EXPECT_TRUE(answer) << client.error();
    return answer.value_or(frontend::CallTracesAnswer());
  }
  frontend::ThreadDumpAnswer threadDump(bool takeNow) {
    auto answer = client.ask<frontend::ThreadDumpAnswer>(frontend::ThreadDumpAnswer::request(takeNow));
    EXPECT_TRUE(answer) << client.error();
    return answer.value_or(frontend::ThreadDumpAnswer());
  }
  std::vector<uint8_t> traceRequest(bool on, bool filtered, int32_t cap) {
    // Two flag bytes and a signed four-byte cap make six bytes. A negative cap means no limit.
    return frontend::WireWriter().u1(on ? 1 : 0).u1(filtered ? 1 : 0).s4(cap).bytes();
  }
};

TEST_F(RecordingControlInVm, InFullInstrumentationTheTracerAndStatisticsRefuseAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(startWith(2));
  controller("startCallTracer0", "(IZZ)V", jint{100}, JNI_FALSE, JNI_TRUE);
  controller("startMethodStatsRecording0", "()V");
  // The front end's way is tried after the controller's, so each error line must be there twice:
  // once for each side.
  command(kSetTraceRecord, traceRequest(true, true, 100));
  command(kSetMethodStatistics, frontend::WireWriter().u1(1).bytes());
  EXPECT_EQ(log.count(kTracingError), 2);
  EXPECT_EQ(log.count(kStatisticsError), 2);
  EXPECT_TRUE(standins::takeCalls(env()).empty());  // neither the probe handler nor the Java agent heard of it
  const agentcoretest::VmStateAnswer state = vmState();
  EXPECT_FALSE(state.cpuRecording);
  EXPECT_FALSE(state.methodStatistics);
  EXPECT_FALSE(state.newCallTracerData);
  EXPECT_FALSE(LiveCpuProfilingHelper::traceAll);
  // No trace buffer has been created at all, which is stronger than an empty one.
  EXPECT_EQ(cpu()->getTraces(), nullptr);
  // Switching off is no error and finds nothing to report.
  controller("stopCallTracer0", "()V");
  controller("stopMethodStatsRecording0", "()V");
  EXPECT_EQ(log.count(kTracingError), 2);
  EXPECT_EQ(log.count(kStatisticsError), 2);
  const agentcoretest::VmStateAnswer after = vmState();
  EXPECT_FALSE(after.newCallTracerData);
  EXPECT_FALSE(after.newMethodStatistics);
}

TEST_F(RecordingControlInVm, SwitchingTheTracerOrStatisticsOnSwitchesCpuRecordingOnAndEachNewsFlagIsSetOnce) {
  ASSERT_NO_FATAL_FAILURE(startWith(1));
  JNIEnv* e = env();
  controller("stopCallTracer0", "()V");  // never started: nothing new
  EXPECT_FALSE(vmState().newCallTracerData);

  controller("startCallTracer0", "(IZZ)V", jint{-1}, JNI_FALSE, JNI_FALSE);
  // Switching the tracer on also switches CPU recording on, and the calls must come in this order.
  // takeCalls() empties the list, so the later checks for an empty list speak only of what
  // happened since.
  EXPECT_EQ(standins::takeCalls(e), (Lines{"AnnotationHandler.reset()", "Agent.isCallTreeRecording()",
                                           "Agent.setCpuRecording(true,true)"}));
  EXPECT_TRUE(LiveCpuProfilingHelper::traceAll);
  // The three checks below need one and the same answer, as asking again would already have
  // cleared newCpuData.
  agentcoretest::VmStateAnswer state = vmState();
  EXPECT_TRUE(state.cpuRecording);
  EXPECT_TRUE(state.newCpuData);
  EXPECT_FALSE(state.cpuDataReset);  // switched on without a reset

  controller("stopCallTracer0", "()V");
  EXPECT_TRUE(standins::takeCalls(e).empty());  // CPU recording stays on
  state = vmState();
  // The stop leaves news for the front end exactly once; the query after this one must find the
  // flag cleared.
  EXPECT_TRUE(state.newCallTracerData);
  EXPECT_TRUE(state.cpuRecording);
  EXPECT_FALSE(vmState().newCallTracerData);

  controller("startMethodStatsRecording0", "()V");
  EXPECT_TRUE(standins::takeCalls(e).empty());
  EXPECT_TRUE(vmState().methodStatistics);
  controller("stopMethodStatsRecording0", "()V");
  state = vmState();
  EXPECT_FALSE(state.methodStatistics);
  // The statistics follow the tracer's pattern: stopped by the controller, they leave one piece of
  // news.
  EXPECT_TRUE(state.newMethodStatistics);
  EXPECT_FALSE(vmState().newMethodStatistics);

  // The front end switching statistics off wants no news of it.
  command(kSetMethodStatistics, frontend::WireWriter().u1(1).bytes());
  command(kSetMethodStatistics, frontend::WireWriter().u1(0).bytes());
  EXPECT_FALSE(vmState().newMethodStatistics);
  // The same holds for the tracer: a stop asked for by the front end leaves no flag, unlike the
  // controller's stop above.
  command(kSetTraceRecord, traceRequest(true, false, 10));
  command(kSetTraceRecord, traceRequest(false, false, 0));
  EXPECT_FALSE(vmState().newCallTracerData);

  controller("triggerThreadDump0", "()V");
  EXPECT_TRUE(vmState().newThreadDumps);
  EXPECT_FALSE(vmState().newThreadDumps);
}

TEST_F(RecordingControlInVm, CommandsCutShortChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(startWith(1));
  // The values differ from those in the cut commands, filtered 1 and cap 7, so that a command
  // applied only in part would show in the checks below.
  command(kSetTraceRecord, traceRequest(true, true, 7));
  command(kSetMethodStatistics, frontend::WireWriter().u1(1).bytes());
  ASSERT_TRUE(LiveCpuProfilingHelper::traceAll);
  ASSERT_TRUE(vmState().methodStatistics);
  // Each of them, whole, would switch off.
  command(kSetTraceRecord, frontend::WireWriter().u1(0).u1(0).bytes());
  command(kSetTraceRecord, {});
  command(kSetMethodStatistics, {});
  EXPECT_TRUE(LiveCpuProfilingHelper::traceAll);
  EXPECT_TRUE(LiveCpuProfilingHelper::traceFiltered);
  EXPECT_EQ(LiveCpuProfilingHelper::traceCap, 7);
  const agentcoretest::VmStateAnswer state = vmState();
  EXPECT_TRUE(state.methodStatistics);
  EXPECT_TRUE(state.cpuRecording);
}

TEST_F(RecordingControlInVm, TracesAnswerEachThreadsStackThenItsEntriesAndExitsOnce) {
  ASSERT_NO_FATAL_FAILURE(startWith(1));
  simvm::SimThread& t1 = startThread("t1");
  simvm::SimThread& t2 = startThread("t2");
  // Marking on t1 is enough for t2 as well, because both threads share the method records.
  instrument(t1, {"demo/Worker.run", "demo/Shop.serve", "demo/Shop.price", "demo/Inventory.lookup"});
  command(kSetTraceRecord, traceRequest(true, false, -1));  // a negative cap keeps everything
  LiveThreadManager* r1 = recorder(t1);
  LiveThreadManager* r2 = recorder(t2);
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);

  push(t1, "demo/Worker.run", 12);
  push(t1, "demo/Shop.serve", 33);
  push(t1, "demo/Shop.price");
  advance(10);
  // With the clock at T before the step, first is T+10, lookup T+20, second T+30, the exit of
  // lookup T+40 and that of price T+50.
  const long long first = instrumentedEntry(t1, "demo/Shop.price");  // t1's first: its stack
  push(t1, "demo/Inventory.lookup");
  advance(10);
  const long long lookup = instrumentedEntry(t1, "demo/Inventory.lookup");
  push(t2, "demo/Worker.run");
  push(t2, "demo/Shop.serve");
  advance(10);
  const long long second = instrumentedEntry(t2, "demo/Shop.serve");
  advance(10);
  const long long lookupExit = instrumentedExit(t1, "demo/Inventory.lookup");
  advance(10);
  const long long priceExit = instrumentedExit(t1, "demo/Shop.price");
  ASSERT_GT(first, 0);
  // The exit of lookup comes three steps of 10 after the first entry. This shows that nothing but
  // advance() moves the clock.
  ASSERT_EQ(lookupExit, first + 30);

  const frontend::CallTracesAnswer answer = traces();
  const uint64_t run = idOf(record(t1, "demo/Worker.run"));
  const uint64_t serve = idOf(record(t1, "demo/Shop.serve"));
  const uint64_t price = idOf(record(t1, "demo/Shop.price"));
  const uint64_t look = idOf(record(t1, "demo/Inventory.lookup"));
  // Frames found by a stack capture get the time of the entry that caused it, so run, serve and
  // price of t1 all carry first. Exits carry their time negated. The threads share one sequence in
  // the order of events, so the exits of t1 follow the entries of t2.
  const std::vector<std::vector<int64_t>> expected = {
      {int64_t(threadId(r1)), int64_t(run), first},      {int64_t(threadId(r1)), int64_t(serve), first},
      {int64_t(threadId(r1)), int64_t(price), first},    {int64_t(threadId(r1)), int64_t(look), lookup},
      {int64_t(threadId(r2)), int64_t(run), second},     {int64_t(threadId(r2)), int64_t(serve), second},
      {int64_t(threadId(r1)), int64_t(look), -lookupExit}, {int64_t(threadId(r1)), int64_t(price), -priceExit},
  };
  std::vector<std::vector<int64_t>> got;
  for (const frontend::TraceEntry& entry : answer.entries) {
    got.push_back({int64_t(entry.thread), int64_t(entry.method), entry.time});
  }
  EXPECT_EQ(got, expected);
  // The first thread's trace starts at index 0 and has four entries, 0 to 3, so the second
  // thread's starts at 4. The two exits at 6 and 7 continue the first trace and start none.
  EXPECT_EQ(answer.traceStarts, (std::vector<uint32_t>{0, 4}));
  for (uint64_t method : {run, serve, price, look}) {  // described with the first answer that names them
    bool described = false;
    for (const frontend::MethodDescription& d : answer.methods) described = described || d.id == method;
    EXPECT_TRUE(described) << method;
  }

  // Entries, trace starts and descriptions are each handed out once, so a front end has to keep
  // the names it was given.
  const frontend::CallTracesAnswer again = traces();
  EXPECT_TRUE(again.entries.empty());
  EXPECT_TRUE(again.traceStarts.empty());
  EXPECT_TRUE(again.methods.empty());
}

// The marker that starts a trace counts towards the cap. With a cap of 3 it leaves room for run
// and serve; price is dropped although its own entry caused the capture.
TEST_F(RecordingControlInVm, TheCapEndsACapturedStackAndEveryLaterEntry) {
  ASSERT_NO_FATAL_FAILURE(startWith(1));
  simvm::SimThread& t1 = startThread("t1");
  instrument(t1, {"demo/Worker.run", "demo/Shop.serve", "demo/Shop.price"});
  command(kSetTraceRecord, traceRequest(true, false, 3));
  push(t1, "demo/Worker.run");
  push(t1, "demo/Shop.serve");
  push(t1, "demo/Shop.price");
  advance(10);
  const long long time = instrumentedEntry(t1, "demo/Shop.price");
  // The cap is already reached, so this exit must leave nothing in the answer either.
  instrumentedExit(t1, "demo/Shop.price");
  const frontend::CallTracesAnswer answer = traces();
  ASSERT_EQ(answer.entries.size(), 2u);  // the marker and two frames fill the cap
  EXPECT_EQ(answer.entries[0].method, idOf(record(t1, "demo/Worker.run")));
  EXPECT_EQ(answer.entries[1].method, idOf(record(t1, "demo/Shop.serve")));
  EXPECT_EQ(answer.entries[1].time, time);
  EXPECT_EQ(answer.traceStarts, (std::vector<uint32_t>{0}));
}

TEST_F(RecordingControlInVm, StartingAgainKeepsEachTraceUnlessAResetAsksToBeginAnew) {
  ASSERT_NO_FATAL_FAILURE(startWith(1));
  simvm::SimThread& t1 = startThread("t1");
  instrument(t1, {"demo/Shop.serve", "demo/Shop.price"});
  controller("startCallTracer0", "(IZZ)V", jint{-1}, JNI_FALSE, JNI_FALSE);
  push(t1, "demo/Shop.serve");
  advance(10);
  instrumentedEntry(t1, "demo/Shop.serve");
  // If this start began a new trace, the next entry would capture the stack again, and the buffer
  // would hold five elements: marker, serve, marker, serve, price.
  controller("startCallTracer0", "(IZZ)V", jint{-1}, JNI_FALSE, JNI_FALSE);  // same state, no reset
  push(t1, "demo/Shop.price");
  advance(10);
  instrumentedEntry(t1, "demo/Shop.price");
  ASSERT_NE(cpu()->getTraces(), nullptr);
  EXPECT_EQ(cpu()->getTraces()->size(), 3u);  // marker, serve, price: one trace
  controller("startCallTracer0", "(IZZ)V", jint{-1}, JNI_FALSE, JNI_TRUE);  // reset: all anew
  EXPECT_TRUE(cpu()->getTraces()->empty());
  // An exit cannot begin a trace, as it would have no entry to belong to. It is dropped until the
  // thread's next entry captures the stack.
  instrumentedExit(t1, "demo/Shop.price");  // the thread's trace has not started again
  EXPECT_TRUE(cpu()->getTraces()->empty());
  advance(10);
  // The frames pushed earlier are still on the simulated stack, so the capture finds serve and
  // price once more.
  instrumentedEntry(t1, "demo/Shop.price");
  const frontend::CallTracesAnswer answer = traces();
  ASSERT_EQ(answer.entries.size(), 2u);  // the stack again: serve, price
  EXPECT_EQ(answer.entries[0].method, idOf(record(t1, "demo/Shop.serve")));
  EXPECT_EQ(answer.traceStarts, (std::vector<uint32_t>{0}));
}

// A captured stack below a thread class: the first "run" is entered as the
// root even without instrumentation; an instrumented method of a filtered
// class is appended only when filtered methods are traced too; a frame
// without instrumentation is left out, and so is a constructor that follows it.
struct CapturedStackCase {
  // Used as the suffix of the test's name, so it may hold only characters that gtest allows there:
  // letters, digits and underscores.
  const char* name;
  bool traceFiltered;
  std::vector<std::string> expected;
};

class CapturedStack : public RecordingControlInVm, public ::testing::WithParamInterface<CapturedStackCase> {};

// Of the six frames, Thread.run is left out and Worker.run becomes the root, though it is not
// instrumented. Shop.serve depends on the filter switch. Shop.price is not instrumented and is
// left out, and it takes the constructor after it along, although that one is marked.
// Inventory.lookup is instrumented and is appended in both cases.
TEST_P(CapturedStack, AppendsTheFramesItsRulesChoose) {
  ASSERT_NO_FATAL_FAILURE(startWith(1));
  // Declared only if the simulated VM does not have the class already.
  if (vm->findClass("java/lang/Thread") == nullptr) declare("java/lang/Thread", {"run"});
  declare("demo/Item", {"<init>"});
  simvm::SimThread& t1 = startThread("t1");
  instrument(t1, {"demo/Shop.serve", "demo/Item.<init>", "demo/Inventory.lookup"});
  // The flag is set straight on the record, after instrument(), so that the method is both
  // instrumented and filtered.
  record(t1, "demo/Shop.serve")->isFiltered = true;
  command(kSetTraceRecord, traceRequest(true, GetParam().traceFiltered, -1));
  for (const char* frame :
       {"java/lang/Thread.run", "demo/Worker.run", "demo/Shop.serve", "demo/Shop.price", "demo/Item.<init>",
        "demo/Inventory.lookup"}) {
    push(t1, frame);
  }
  advance(10);
  // The entry of the topmost frame makes the tracer capture the whole stack. The frames below it
  // are never reported as entries.
  instrumentedEntry(t1, "demo/Inventory.lookup");
  const frontend::CallTracesAnswer answer = traces();
  std::vector<std::string> got;
  for (const frontend::TraceEntry& entry : answer.entries) {
    // Ids are turned back into names to make a failure readable. A method outside the list stays
    // "?" and fails the comparison.
    std::string name = "?";
    for (const char* m : {"demo/Worker.run", "demo/Shop.serve", "demo/Shop.price", "demo/Item.<init>",
                          "demo/Inventory.lookup", "java/lang/Thread.run"}) {
      if (entry.method == idOf(record(t1, m))) name = m;
    }
    got.push_back(name);
  }
  EXPECT_EQ(got, GetParam().expected);
  EXPECT_EQ(answer.traceStarts, (std::vector<uint32_t>{0}));
}

// The two cases differ in Shop.serve alone, the only method marked as filtered.
INSTANTIATE_TEST_SUITE_P(
    Rules, CapturedStack,
    ::testing::Values(CapturedStackCase{"InstrumentedOnly", false, {"demo/Worker.run", "demo/Inventory.lookup"}},
                      CapturedStackCase{"FilteredToo",
                                        true,
                                        {"demo/Worker.run", "demo/Shop.serve", "demo/Inventory.lookup"}}),
    [](const ::testing::TestParamInfo<CapturedStackCase>& info) { return info.param.name; });

TEST_F(RecordingControlInVm, MethodStatisticsTravelAs636ByteRecordsAndTheAnswerSwitchesThemOff) {
  ASSERT_NO_FATAL_FAILURE(startWith(1));
  simvm::SimThread& t1 = startThread("t1");
  command(kSetMethodStatistics, frontend::WireWriter().u1(1).bytes());
  ASSERT_TRUE(vmState().methodStatistics);
  MethodDesc* price = record(t1, "demo/Shop.price");
  MethodDesc* buy = record(t1, "demo/Shop.buy");  // never left: no statistics
  LiveThreadManager* r1 = recorder(t1);
  // The clock moves between entry and exit inside the same run, so the two invocations last
  // exactly 120 and 30us.
  for (long long duration : {120, 30}) {
    t1.run([&](simvm::SimThread& s) {
      r1->methodEntry(s.env(), price, 0, 0, false, true);
      advance(duration);
      r1->methodExit(s.env(), price, 0, false);
    });
  }
  t1.run([&](simvm::SimThread& s) { r1->methodEntry(s.env(), buy, 0, 0, false, true); });

  // The answer is requested as raw bytes and not through its type, so that the layout itself is
  // checked and not only what the decoder makes of it.
  auto reply = client.request(frontend::MethodStatisticsAnswer::kCommand);
  ASSERT_TRUE(reply) << client.error();
  const std::vector<uint8_t>& body = reply->body;
  const size_t recordSize = frontend::MethodStatisticsRecord::kSize;
  // A 1 byte, the id of 8 bytes, the record of 636 and the closing 0 byte make 646. The body must
  // be longer still, because the descriptions follow.
  ASSERT_GT(body.size(), 1 + 8 + recordSize + 1);
  EXPECT_EQ(body[0], 1);
  uint64_t id = 0;
  // The id is copied in the machine's own byte order, whereas the numbers of the record go through
  // the wire reader.
  std::memcpy(&id, &body[1], 8);
  EXPECT_EQ(id, idOf(price));
  EXPECT_EQ(body[1 + 8 + recordSize], 0);  // one method only
  const std::vector<uint8_t> bytes(body.begin() + 9, body.begin() + 9 + recordSize);
  frontend::BufferSource source(bytes);
  frontend::WireReader in(source);
  auto stats = frontend::MethodStatisticsRecord::read(in);
  ASSERT_TRUE(stats);
  // The decoder must use up the record exactly; bytes left over would mean that its size and its
  // fields disagree.
  EXPECT_EQ(source.remaining(), 0u);
  // With a width of 50, 120us falls into the bucket from 100 (120 / 50 = 2, times 50) and 30us
  // into the one from 0.
  EXPECT_EQ(stats->bucketWidth, 50u);
  EXPECT_EQ(stats->invocations(), 2u);
  const frontend::StatisticsTotal& runnable = stats->totals[0];
  EXPECT_EQ(runnable.sum, 150);
  EXPECT_EQ(runnable.minimum, 30u);
  EXPECT_EQ(runnable.maximum, 120u);
  const frontend::StatisticsTotal& waiting = stats->totals[1];  // recorded as 0 each time
  EXPECT_EQ(waiting.sum, 0);
  EXPECT_EQ(waiting.minimum, 0u);
  EXPECT_EQ(waiting.maximum, 0u);
  EXPECT_EQ(stats->totals[4].sum, 150);
  uint32_t inHundred = 0;
  // The bucket is looked up by its key, so the test does not depend on where it stands in the
  // record.
  for (const frontend::StatisticsBucket& bucket : stats->buckets) {
    if (bucket.key == 100) inHundred = bucket.counts[0];
  }
  EXPECT_EQ(inHundred, 1u);

  // The answer switched statistics off; the news of it comes once.
  agentcoretest::VmStateAnswer state = vmState();
  EXPECT_FALSE(state.methodStatistics);
  EXPECT_TRUE(state.newMethodStatistics);
  EXPECT_FALSE(vmState().newMethodStatistics);
  // Sending does not reset them.
  auto again = client.ask<frontend::MethodStatisticsAnswer>({});
  ASSERT_TRUE(again) << client.error();
  ASSERT_EQ(again->methods.size(), 1u);
  EXPECT_EQ(again->methods[0].record.invocations(), 2u);
}

TEST_F(RecordingControlInVm, MonitorThresholdsFromTheControllerReachTheCpuPart) {
  ASSERT_NO_FATAL_FAILURE(startWith(2));
  controller("startMonitorRecording0", "(II)V", jint{300}, jint{400});
  EXPECT_EQ(cpu()->getBlockThreshold(), 300);
  EXPECT_EQ(cpu()->getWaitThreshold(), 400);
  EXPECT_TRUE(vmState().monitorProfiling);
  controller("stopMonitorRecording0", "()V");
  EXPECT_FALSE(vmState().monitorProfiling);
  // Stopping clears only the switch. The thresholds stay for the next start, which may come
  // without any.
  EXPECT_EQ(cpu()->getBlockThreshold(), 300);
  // One negative threshold makes the call count as having none: the wait threshold of 5 is not
  // stored either. Monitor profiling is switched on all the same.
  controller("startMonitorRecording0", "(II)V", jint{-1}, jint{5});  // no thresholds given
  EXPECT_TRUE(vmState().monitorProfiling);
  EXPECT_EQ(cpu()->getBlockThreshold(), 300);
  EXPECT_EQ(cpu()->getWaitThreshold(), 400);
  // The front end's command sets both thresholds anew, including a value close to the upper end of
  // a signed 32-bit number.
  command(kSetMonitorRecording, frontend::WireWriter().u1(1).s4(2000000000).s4(10).bytes());
  EXPECT_EQ(cpu()->getBlockThreshold(), 2000000000);
  EXPECT_EQ(cpu()->getWaitThreshold(), 10);
}

// The probe settings of commands 87 and 90 reach the probe handler byte for
// byte with their command code; a block of length 0 calls nothing, and a
// negative length or one longer than the request is refused with one log
// line.
TEST_F(RecordingControlInVm, ProbeSettingsReachTheProbeHandlerUnchanged) {
  ASSERT_NO_FATAL_FAILURE(startWith(1));
  JNIEnv* e = env();
  // Zero bytes inside the block would cut it short if it were handled as text, and 0x80 and 0xff
  // would show a mistake with signs.
  const std::vector<uint8_t> block = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x00};
  for (uint32_t code : {kProbeRecording, kProbeSettings}) {
    standins::clearCalls(e);
    frontend::WireWriter request;
    // The block is sent as a four-byte length followed by its bytes.
    request.s4(static_cast<int32_t>(block.size()));
    for (uint8_t b : block) request.u1(b);
    command(code, request.bytes());
    EXPECT_EQ(standins::calls(e), (Lines{"AnnotationHandler.setProbeRecording(" + std::to_string(code) + ",byte[6])"}));
    // Looks at argument 1 of call 0, the byte array; argument 0 is the command code.
    EXPECT_EQ(standins::byteArgument(e, 0, 1), block);
  }
  // A block larger than the agent reads at once arrives whole.
  std::vector<uint8_t> large(200000);
  // The quotient shifts the pattern every 251 bytes, so that it does not simply repeat every 256.
  // A piece that was lost, doubled or put in the wrong place would then change the content.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7 + i / 251);
  standins::clearCalls(e);
  frontend::WireWriter largeRequest;
  largeRequest.s4(static_cast<int32_t>(large.size()));
  for (uint8_t b : large) largeRequest.u1(b);
  command(kProbeSettings, largeRequest.bytes());
  EXPECT_EQ(standins::calls(e), (Lines{"AnnotationHandler.setProbeRecording(90,byte[200000])"}));
  EXPECT_EQ(standins::byteArgument(e, 0, 1), large);
  standins::clearCalls(e);
  // The agent may have logged other lines before, so the refusals below are counted from here.
  const int refusedBefore = static_cast<int>(log.agentLines().size());
  command(kProbeRecording, frontend::WireWriter().s4(0).bytes());
  EXPECT_TRUE(standins::calls(e).empty());
  EXPECT_EQ(static_cast<int>(log.agentLines().size()), refusedBefore) << log.text();
  command(kProbeRecording, frontend::WireWriter().s4(-5).u1(1).bytes());
  EXPECT_EQ(log.count("Probe settings length -5 is not valid, ignored."), 1);
  // Not even a length is sent here. This is refused with a log line as well, which makes it one of
  // the four counted at the end.
  command(kProbeSettings, {});
  // Seven bytes are announced and two sent. The two must not reach the handler as a shorter block.
  command(kProbeSettings, frontend::WireWriter().s4(7).u1(1).u1(2).bytes());
  // The largest possible length, with no bytes behind it, must be refused by comparing it with the
  // request.
  command(kProbeRecording, frontend::WireWriter().s4(0x7fffffff).bytes());
  EXPECT_TRUE(standins::calls(e).empty());
  EXPECT_EQ(log.count("Probe settings of 7 bytes exceed the request, ignored."), 1);
  EXPECT_EQ(log.count("Probe settings of 2147483647 bytes exceed the request, ignored."), 1);
  EXPECT_EQ(static_cast<int>(log.agentLines().size()), refusedBefore + 4) << log.text();
  vmState();  // the connection goes on: the helper fails without an answer
}

// The monitor switch: when on, its thresholds first, then monitor
// profiling; off leaves the thresholds as they were.
TEST_F(RecordingControlInVm, TheMonitorSwitchSetsThresholdsThenMonitorProfiling) {
  ASSERT_NO_FATAL_FAILURE(startWith(2));
  // Hands the payload straight to the handler without the connection, so that cut and unusual
  // payloads can be tried. The reader works on the payload's own memory, which outlives the call.
  auto apply = [&](const std::vector<uint8_t>& payload) {
    ByteArrayDataReader reader(reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()));
    cpu()->handleCmdSetRecordMonitors(&reader, env());
  };
  apply(frontend::WireWriter().u1(1).s4(1500).s4(2000000).bytes());
  EXPECT_EQ(cpu()->getBlockThreshold(), 1500);
  EXPECT_EQ(cpu()->getWaitThreshold(), 2000000);
  EXPECT_TRUE(vmState().monitorProfiling);
  // The thresholds 7 and 8 are sent along with the off switch and must be ignored.
  apply(frontend::WireWriter().u1(0).s4(7).s4(8).bytes());
  EXPECT_FALSE(vmState().monitorProfiling);
  EXPECT_EQ(cpu()->getBlockThreshold(), 1500);
  EXPECT_EQ(cpu()->getWaitThreshold(), 2000000);
  // A cut payload reads its missing thresholds as 0.
  apply(frontend::WireWriter().u1(2).s4(300).bytes());
  EXPECT_TRUE(vmState().monitorProfiling);
  EXPECT_EQ(cpu()->getBlockThreshold(), 300);
  EXPECT_EQ(cpu()->getWaitThreshold(), 0);
}

// Both sides drive the same flag, and each of them is seen to switch it on and off again.
TEST_F(RecordingControlInVm, ThreadProfilingSwitchesFromTheControllerAndTheFrontEnd) {
  ASSERT_NO_FATAL_FAILURE(startWith(2));
  controller("startThreadProfiling0", "()V");
  EXPECT_TRUE(LiveProfiling::threadProfiling);
  controller("stopThreadProfiling0", "()V");
  EXPECT_FALSE(LiveProfiling::threadProfiling);
  command(kSetThreadProfiling, frontend::WireWriter().u1(1).bytes());
  EXPECT_TRUE(LiveProfiling::threadProfiling);
  command(kSetThreadProfiling, frontend::WireWriter().u1(0).bytes());
  EXPECT_FALSE(LiveProfiling::threadProfiling);
}

TEST_F(RecordingControlInVm, OverridesNestShowNetIoForModeFiveAndAStrayResetChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(startWith(2));
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  ASSERT_NE(r1, nullptr);
  // The native acts on the thread that calls it, so it has to run on t1 and not on the test's own
  // thread. Inside this test the lambda hides the fixture's declare().
  auto declare = [&](int mode) {
    t1.run([&](simvm::SimThread& s) {
      callStatic(s.env(), "com/kelmorant/agent/Agent", "setOverrideThreadStatus", "(I)V", jint{mode});
    });
  };
  auto reset = [&] {
    t1.run([&](simvm::SimThread& s) {
      callStatic(s.env(), "com/kelmorant/agent/Agent", "resetOverrideThreadStatus", "()V");
    });
  };
  reset();  // nothing declared: the depth stays 0
  EXPECT_EQ(r1->overrideDepth, 0);
  declare(5);
  // While an override is active, a further one does not replace its status: mode 5 keeps showing
  // net I/O although mode 2 would be waiting.
  declare(2);  // nested: only the depth grows
  EXPECT_EQ(r1->overrideDepth, 2);
  EXPECT_EQ(r1->overrideStatus, LiveThreadManager::STATUS_NET_IO);
  EXPECT_EQ(r1->getDisplayThreadStatus(), LiveThreadManager::STATUS_NET_IO);
  advance(200);
  // Two resets match the two declarations, and only the second brings the depth to 0. The 200us
  // spent under the override have then been booked as net I/O.
  reset();
  reset();
  EXPECT_EQ(r1->overrideDepth, 0);
  EXPECT_EQ(r1->netIOSinceEvent, 200);
  reset();  // stray
  EXPECT_EQ(r1->overrideDepth, 0);
  // The depth goes to 1 and not to 0, which shows that the stray reset has not pushed it below
  // zero. The outermost declaration sets the status again, and mode 2 gives waiting.
  declare(2);  // the next declaration starts again
  EXPECT_EQ(r1->overrideDepth, 1);
  EXPECT_EQ(r1->overrideStatus, LiveThreadManager::STATUS_WAITING);
  reset();
  declare(4);  // no state of its own: the last one stays
  EXPECT_EQ(r1->overrideStatus, LiveThreadManager::STATUS_WAITING);
}

// Whether the log has a call of that name between two positions.
bool callBetween(const std::vector<simvm::LogEntry>& log, const std::string& name, uint64_t from, uint64_t to) {
  for (const simvm::LogEntry& e : log) {
    // Both bounds are exclusive, so the suspending and resuming calls that mark the span are not
    // themselves searched.
    if (e.kind == simvm::LogEntry::kCall && e.name == name && e.seq > from && e.seq < to) return true;
  }
  return false;
}

TEST_F(RecordingControlInVm, AThreadDumpHoldsEveryShownThreadsStackAndNeverSuspendsTheCaller) {
  // Dynamic instrumentation: no method event has made the methods known, so
  // the dump is the first to resolve them.
  ASSERT_NO_FATAL_FAILURE(startWith(1));
  simvm::SimThread& t1 = startThread("t1");
  simvm::SimThread& t2 = startThread("t2");
  simvm::SimThread& caller = startThread("caller");
  // The thread's name keeps it out of the dump: it must be neither suspended nor listed, although
  // it has a frame.
  simvm::SimThread& hidden = startThread("_kelmorant_helper");
  simvm::SimThread& gone = startThread("gone");
  push(gone, "demo/Shop.buy");
  // The thread ends with a frame still on its stack, so a dump that went by old records would show
  // it.
  gone.end();
  push(t1, "demo/Worker.run", 12);
  push(t1, "demo/Shop.serve", 70000);  // the dump keeps the low 16 bits
  push(t1, "demo/Inventory.lookup", 41);
  push(t2, "demo/Shop.buy", 5);
  push(caller, "demo/Shop.price", 7);
  push(hidden, "demo/Shop.price");
  // The log is emptied after the setup, so that the calls examined below come from the dump alone.
  vm->log().clear();
  // The dump is triggered on one of the threads it has to show. That thread must be recorded
  // without being suspended, as it would otherwise stop before it could resume the others.
  caller.run([&](simvm::SimThread& s) {
    callStatic(s.env(), "com/kelmorant/agent/ControllerImpl", "triggerThreadDump0", "()V");
  });
  const std::vector<simvm::LogEntry> calls = vm->log().entries();
  const std::vector<simvm::LogEntry> suspends = vm->log().named("SuspendThread");
  const std::vector<simvm::LogEntry> resumes = vm->log().named("ResumeThread");
  ASSERT_FALSE(suspends.empty());
  // Every suspended thread must be resumed; one left over would hang for good.
  ASSERT_EQ(suspends.size(), resumes.size());
  for (const simvm::LogEntry& s : suspends) {
    EXPECT_NE(s.arg(0), int64_t(reinterpret_cast<intptr_t>(caller.env())));
    EXPECT_NE(s.arg(0), int64_t(reinterpret_cast<intptr_t>(hidden.env())));
  }
  // From the first suspend to the last resume the dump may only collect raw frames. A suspended
  // thread can hold a lock that resolving a method or requesting an event needs, and the dump
  // would then wait for it forever.
  EXPECT_FALSE(callBetween(calls, "GetMethodClass", suspends.front().seq, resumes.back().seq));
  EXPECT_FALSE(callBetween(calls, "RequestEvent", suspends.front().seq, resumes.back().seq));
  EXPECT_GT(vm->log().count("GetMethodClass"), 0u);  // resolved once all ran again

  // The clock moves on, so that the stored dump and the one taken by the command have different
  // times.
  advance(1000);
  const frontend::ThreadDumpAnswer answer = threadDump(false);
  // The first request has already taken the stored dump away, so this answer holds only the new
  // one: one dump for each thread and not two.
  const frontend::ThreadDumpAnswer now = threadDump(true);  // and one taken by the command
  // The records are looked up only after the dumps. Doing it earlier would make the methods known,
  // and the dump would no longer be the first to resolve them.
  const uint64_t run = idOf(record(t1, "demo/Worker.run"));
  const uint64_t serve = idOf(record(t1, "demo/Shop.serve"));
  const uint64_t lookup = idOf(record(t1, "demo/Inventory.lookup"));
  const uint64_t buy = idOf(record(t1, "demo/Shop.buy"));
  const uint64_t price = idOf(record(t1, "demo/Shop.price"));
  using Frames = std::vector<frontend::PathStep>;
  const std::vector<std::pair<simvm::SimThread*, Frames>> expected = {
      {&t1, Frames{{run, 12}, {serve, 70000 & 0xFFFF}, {lookup, 41}}},
      {&t2, Frames{{buy, 5}}},
      {&caller, Frames{{price, 7}}},
      {&vm->mainThread(), Frames{}},
  };
  for (const frontend::ThreadDumpAnswer* a : {&answer, &now}) {
    EXPECT_EQ(a->threads.size(), expected.size());
    int64_t time = -1;
    for (const auto& [thread, frames] : expected) {
      const frontend::ThreadDumps* dumps = a->of(threadId(recorder(*thread)));
      ASSERT_NE(dumps, nullptr) << thread->name();
      ASSERT_EQ(dumps->dumps.size(), 1u) << thread->name();
      EXPECT_EQ(dumps->dumps[0].frames, frames) << thread->name();
      // The first thread's time becomes the measure for the others.
      if (time == -1) time = dumps->dumps[0].time;
      EXPECT_EQ(dumps->dumps[0].time, time) << "one time stamp for the whole dump";
    }
    EXPECT_EQ(a->reserved, 0u);
    EXPECT_FALSE(a->descriptions.named("t1").empty());
  }
  // The clock stood still between the two requests, so both report the same current time, although
  // the first answer's dump is 1000us older.
  EXPECT_EQ(answer.currentTime, now.currentTime);
  EXPECT_EQ(now.threads[0].dumps[0].time, now.currentTime);

  // Dumps are handed out once, but the time and the descriptions of the threads come with an
  // answer that has no dumps too.
  const frontend::ThreadDumpAnswer empty = threadDump(false);
  EXPECT_TRUE(empty.threads.empty());
  EXPECT_EQ(empty.currentTime, now.currentTime);
  EXPECT_EQ(empty.reserved, 0u);
  EXPECT_FALSE(empty.descriptions.named("t2").empty());
}

}  // namespace
