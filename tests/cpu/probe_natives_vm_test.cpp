// The probe handler's natives end to end: the agent linked into the test and
// started in the simulated VM, the natives bound to the Java stand-ins and
// called under -Xcheck:jni on simulated threads, the stand-ins' small probe
// driven through the probe hooks that rewritten code calls. The clock is the
// test's. One agent per process: ctest runs each case alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "AgentVmFixture.h"
#include "SessionAnswers.h"
#include "frontend/Wire.h"
#include "frontend/answers/CallTree.h"
#include "frontend/answers/InvocationTree.h"
#include "shared/AnnotationInstrumentation.h"
#include "shared/AnnotationMethod.h"
#include "shared/CallStackTree.h"
#include "shared/HashMap.h"
#include "shared/InstrumentationCalleeNatives.h"
#include "shared/InternalMonitor.h"
#include "shared/Instrumenter.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/MethodIdTable.h"
#include "shared/ProbeHandlerNatives.h"
#include "standins/StandIns.h"

namespace {

using cputest::AgentVmTest;
using cputest::Native;

// Both class names are in the slash form that FindClass takes. The first also serves the HANDLER
// macro below, so the natives are bound to the same class that the helpers call.
const char* const kHandler = "com/kelmorant/agent/probe/AnnotationHandler";
const char* const kCallee = "com/kelmorant/agent/InstrumentationCallee";
const uint32_t kProbeDescriptions = 62;
const uint32_t kPayloadHotspots = 57;
const uint32_t kProbeTupleData = 85;
const uint32_t kProbeTelemetry = 86;
// The VM state test spells this number out again as the u4 87 in the recording it expects back, so
// a change here must be made there too.
const uint32_t kProbeRecording = 87;

// The one name serves twice: as a string it is the Java method's name, and pasted onto the prefix
// it is the exported C function. A misspelt name therefore fails to compile, while the signature
// is plain text that the compiler cannot check.
#define HANDLER(name, signature) \
  Native { kHandler, #name, signature, reinterpret_cast<void*>(Java_com_kelmorant_agent_probe_AnnotationHandler_##name) }

// The table that startWith binds. The two Agent entries are written out because the macro pastes
// the handler's class into the function name.
const Native kNatives[] = {
    HANDLER(enterAnnotationMethod, "(Ljava/lang/String;JZ)J"),
    HANDLER(fillAnnotationInfo, "([JIZJI[J)V"),
    HANDLER(getCallSite, "(J)Lcom/kelmorant/agent/probe/AnnotationHandler$CallSite;"),
    HANDLER(exitAnnotationMethod, "(JJ)V"),
    Native{"com/kelmorant/agent/Agent", "enterExceptionalMethod", "()V",
           reinterpret_cast<void*>(Java_com_kelmorant_agent_Agent_enterExceptionalMethod)},
    Native{"com/kelmorant/agent/Agent", "registerAnnotationMethods", "([Ljava/lang/Object;[I[II)V",
           reinterpret_cast<void*>(Java_com_kelmorant_agent_Agent_registerAnnotationMethods)},
};

// Fixture whose helpers make their Java calls through onThread, so each call uses the JNIEnv of
// the simulated thread it is meant for. Tests call startWith first, then startThread, and mostly
// runWorker, which leaves one open method on the recorder for payloads to hang under.
class ProbesInVm : public AgentVmTest {
 protected:
  // Brings the agent up, binds the natives, declares the two demo classes and only then turns CPU
  // recording on. A fatal failure in here returns from this function alone, which is why the tests
  // wrap the call in ASSERT_NO_FATAL_FAILURE once more.
  void startWith(int method = 1, const std::string& agentOptions = "") {
    // Has to be set ahead of start. The sampling test passes 3, the others keep the default of 1.
    collectionMethod = method;
    ASSERT_NO_FATAL_FAILURE(start("", "", agentOptions));
    ASSERT_NO_FATAL_FAILURE(bindNatives(kNatives));
    declare("demo/Worker", {"run"});
    declare("demo/Shop", {"serve"});
    recordCpu(true);
  }
  simvm::SimThread& startThread(const std::string& name) {
    simvm::ThreadSpec decl;
    decl.name = name;
    return vm->startThread(decl);
  }
  // Worker.run on the thread's stack and entered by instrumented code.
  void runWorker(simvm::SimThread& t) {
    // Two separate things happen here: the simulated stack gets the frame, then the agent is told
    // of the entry under the method's instrumented id. Tests that enter Shop.serve by hand repeat
    // the same steps in the same order.
    const simvm::SimMethod& m = method("demo/Worker.run");
    t.run([&](simvm::SimThread& s) { s.enter(m); });
    const int run = instrumentedId("demo/Worker.run");
    // No helper exits this method again, so Worker.run stays open and the recorder's depth is 1
    // when a test goes on; a payload entered next makes it 2.
    t.run([&](simvm::SimThread& s) { agentMethodEntry(s.env(), run, 0, false, false, 0, true); });
  }
  // The probe hook of rewritten code at a method's entry (one int) and exit.
  void probeEntry(simvm::SimThread& t, int hookId, const char* className, const char* methodName) {
    onThread(t, [&](JNIEnv* e) {
      jclass c = e->FindClass(kCallee);
      jmethodID m = e->GetStaticMethodID(
          c, "__kelmorant_annotationEnterMethod",
          "(ILjava/lang/Class;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;I)V");
      jstring cls = e->NewStringUTF(className);
      jstring name = e->NewStringUTF(methodName);
      jstring descriptor = e->NewStringUTF("()V");
      // The arguments travel through C varargs, where nothing converts them to the Java signature;
      // the jint casts keep the width at what the descriptor declares.
      e->CallStaticVoidMethod(c, m, jint(hookId), nullptr, cls, name, descriptor, nullptr, jint(0));
      // Checked right after the call, because most JNI functions must not be called while an
      // exception is pending, and the clean-up below makes more of them.
      standins::failOnException(e, "annotation entry");
      // Released by hand so that the references do not pile up on a thread that a test calls into
      // many times.
      e->DeleteLocalRef(cls);
      e->DeleteLocalRef(name);
      e->DeleteLocalRef(descriptor);
      e->DeleteLocalRef(c);
    });
  }
  // Only the hook id is passed and every other argument is null, so the payload to leave has to be
  // found from the calling thread and the id. Entries and exits must therefore be paired on the
  // same thread.
  void probeExit(simvm::SimThread& t, int hookId) {
    onThread(t, [&](JNIEnv* e) {
      jclass c = e->FindClass(kCallee);
      jmethodID m = e->GetStaticMethodID(
          c, "__kelmorant_annotationExitMethod",
          "(Ljava/lang/Object;ILjava/lang/Class;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
          "Ljava/lang/Object;)V");
      e->CallStaticVoidMethod(c, m, nullptr, jint(hookId), nullptr, nullptr, nullptr, nullptr, nullptr);
      standins::failOnException(e, "annotation exit");
      e->DeleteLocalRef(c);
    });
  }
  // Runs the body on the simulated thread with that thread's JNIEnv. Callers capture locals by
  // reference and read them straight afterwards, which relies on run returning only once the body
  // is done.
  template <typename F>
  void onThread(simvm::SimThread& t, F body) {
    t.run([&](simvm::SimThread& s) { body(s.env()); });
  }
  // AnnotationHandler.enterAnnotationMethod through its native.
  jlong enterPayload(simvm::SimThread& t, const char* name, jlong handle, bool lookUpOnly) {
    // Stays 0 if the call yields nothing. Otherwise the result is the payload record's address,
    // which payloadRecord turns back into a pointer.
    jlong result = 0;
    onThread(t, [&](JNIEnv* e) {
      jclass c = e->FindClass(kHandler);
      jmethodID m = e->GetStaticMethodID(c, "enterAnnotationMethod", "(Ljava/lang/String;JZ)J");
      // A null name is handed on as a null Java string, not as an empty one, so that a test can
      // reach the native's null case.
      jstring text = name != nullptr ? e->NewStringUTF(name) : nullptr;
      result = e->CallStaticLongMethod(c, m, text, handle, jboolean(lookUpOnly));
      standins::failOnException(e, "enterAnnotationMethod");
      if (text != nullptr) e->DeleteLocalRef(text);
      e->DeleteLocalRef(c);
    });
    return result;
  }
  // AnnotationHandler.fillAnnotationInfo into an array of `length` values
  // starting as -5 (no array for a negative length).
  std::vector<jlong> fillInfo(simvm::SimThread& t, int length, jlong handle, bool withCallSite = true) {
    // Stays empty both for a null array and for one of length 0. For those two lengths the result
    // says nothing about the native; what they show is that the call came back without an
    // exception.
    std::vector<jlong> values;
    onThread(t, [&](JNIEnv* e) {
      jclass c = e->FindClass(kHandler);
      jmethodID m = e->GetStaticMethodID(c, "fillAnnotationInfo", "([JIZJI[J)V");
      jlongArray out = nullptr;
      if (length >= 0) {
        out = e->NewLongArray(length);
        // The start value differs from the zeros the native may write, so an element left alone
        // can be told from one set to 0.
        std::vector<jlong> start(static_cast<size_t>(length), -5);
        // Skipped for length 0, since data() of an empty vector may be null.
        if (length > 0) e->SetLongArrayRegion(out, 0, length, start.data());
      }
      e->CallStaticVoidMethod(c, m, out, jint(0), jboolean(withCallSite), handle, jint(0), nullptr);
      standins::failOnException(e, "fillAnnotationInfo");
      if (out != nullptr) {
        values.resize(static_cast<size_t>(length));
        if (length > 0) e->GetLongArrayRegion(out, 0, length, values.data());
        e->DeleteLocalRef(out);
      }
      e->DeleteLocalRef(c);
    });
    return values;
  }
  // The probe handler's getBytes answer for the annotation ids.
  std::vector<uint8_t> eventBytes(simvm::SimThread& t, const std::vector<jlong>& ids) {
    // A null answer and an empty array both end as an empty vector, so callers can test for "no
    // events" but cannot tell the two apart.
    std::vector<uint8_t> bytes;
    onThread(t, [&](JNIEnv* e) {
      jclass c = e->FindClass(kHandler);
      jmethodID m = e->GetStaticMethodID(c, "getBytes", "(Lcom/kelmorant/agent/probe/JavaCollector;[J)[B");
      jlongArray array = e->NewLongArray(static_cast<jsize>(ids.size()));
      e->SetLongArrayRegion(array, 0, static_cast<jsize>(ids.size()), ids.data());
      auto result = static_cast<jbyteArray>(e->CallStaticObjectMethod(c, m, nullptr, array));
      standins::failOnException(e, "getBytes");
      if (result != nullptr) {
        bytes.resize(static_cast<size_t>(e->GetArrayLength(result)));
        e->GetByteArrayRegion(result, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
        e->DeleteLocalRef(result);
      }
      e->DeleteLocalRef(array);
      e->DeleteLocalRef(c);
    });
    return bytes;
  }
  // Builds what eventBytes should return: a u4 count and then a u4 for each event id. For {1, 2}
  // that is the numbers 2, 1, 2 in twelve bytes.
  static std::vector<uint8_t> eventIds(const std::vector<uint32_t>& ids) {
    frontend::WireWriter out;
    out.u4(static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids) out.u4(id);
    return out.bytes();
  }
  // A failed request marks the test as failed but does not stop it, and the caller gets an empty
  // body. Tests that index into a reply need to check its size first.
  std::vector<uint8_t> request(uint32_t code, const std::vector<uint8_t>& payload = {}) {
    auto reply = client.request(code, payload);
    EXPECT_TRUE(reply) << client.error();
    return reply ? reply->body : std::vector<uint8_t>{};
  }
  // The jlong is the record's address; going through uintptr_t keeps the conversion right where
  // pointers are narrower than 64 bits.
  MethodDesc* payloadRecord(jlong handle) { return reinterpret_cast<MethodDesc*>(static_cast<uintptr_t>(handle)); }
};

TEST_F(ProbesInVm, AProbeHookEntersAPayloadNodeWithItsEventAndTheExitLeavesIt) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  runWorker(t1);
  // These 5 units pass in Worker.run before the payload begins. They must not show up in the
  // payload's time, which is checked below to be exactly the 7 that pass between entry and exit.
  advance(5);
  probeEntry(t1, 3, "demo/Shop", "serve");
  ASSERT_EQ(r1->getDepth(), 2);
  // The pointer is kept beyond the exit: leaving a payload moves the thread's position up but
  // leaves the node in the tree, so its time and count can be read afterwards.
  CallStackTree* payload = r1->getCurrentNode();
  EXPECT_STREQ(payload->getMethodDesc()->methodName, "demo.Shop.serve");
  EXPECT_EQ(r1->annotationDepth, 1);
  const long long annotationId = payload->getAnnotationId();
  EXPECT_NE(annotationId, 0);
  advance(7);
  probeExit(t1, 3);
  EXPECT_EQ(r1->getDepth(), 1);
  EXPECT_EQ(r1->annotationDepth, 0);
  EXPECT_EQ(payload->getValue(), 7);
  // The second value is the number of calls; it becomes 2 after the repeated call at the end.
  EXPECT_EQ(payload->getSecondValue(), 1u);
  // The stand-in's probe keeps the event under the node's annotation id.
  EXPECT_EQ(eventBytes(t1, {annotationId}), eventIds({1}));
  EXPECT_TRUE(eventBytes(t1, {annotationId + 1000}).empty());  // no events: no bytes
  // A second call of the same payload at the same place is one more event on the same node.
  probeEntry(t1, 3, "demo/Shop", "serve");
  // Compares addresses: the same payload under the same parent has to reuse the node, and with it
  // the annotation id that the events are kept under.
  EXPECT_EQ(r1->getCurrentNode(), payload);
  probeExit(t1, 3);
  EXPECT_EQ(eventBytes(t1, {annotationId}), eventIds({1, 2}));
  EXPECT_EQ(payload->getSecondValue(), 2u);
}

TEST_F(ProbesInVm, AnExceptionalInvocationFoldedIntoItsSlotMovesItsPayloadsInTheJavaHalf) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  runWorker(t1);
  // Announces that the next method entry is an exceptional invocation. It has to come before the
  // entry of Shop.serve, which then gets a node of its own while it runs.
  onThread(t1, [&](JNIEnv* e) {
    jclass agent = e->FindClass("com/kelmorant/agent/Agent");
    e->CallStaticVoidMethod(agent, e->GetStaticMethodID(agent, "enterExceptionalMethod", "()V"));
    standins::failOnException(e, "enterExceptionalMethod");
    e->DeleteLocalRef(agent);
  });
  const simvm::SimMethod& serve = method("demo/Shop.serve");
  t1.run([&](simvm::SimThread& s) { s.enter(serve); });
  const int serveId = instrumentedId("demo/Shop.serve");
  t1.run([&](simvm::SimThread& s) { agentMethodEntry(s.env(), serveId, 0, false, false, 0, true); });
  // Makes sure the announcement took effect; with an ordinary node the exit below would have
  // nothing to fold and the rest would test the wrong path.
  ASSERT_EQ(r1->getCurrentNode()->getLineNumber(), CallStackTree::LINE_EXCEPTIONAL_RUNNING);
  probeEntry(t1, 3, "demo/Shop", "serve");
  const long long running = r1->getCurrentNode()->getAnnotationId();
  ASSERT_NE(running, 0);
  probeExit(t1, 3);
  // Drops the calls made by the probe hooks so far, so that the list taken after the exit holds
  // just what the exit itself caused.
  standins::clearCalls(env());
  t1.run([&](simvm::SimThread& s) { agentMethodExit(s.env(), serveId, false, 0); });
  // The payload's node now lives in the slot: the Java half re-keys its event.
  const std::vector<std::string> calls = standins::takeCalls(env());
  ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
  // rfind with position 0 is a "starts with" test. With a running id of 12 the call must begin
  // "AnnotationHandler.moveAnnotations([12],["; the new id is not known to the test and is left
  // unchecked.
  EXPECT_EQ(calls[0].rfind("AnnotationHandler.moveAnnotations([" + std::to_string(running) + "],[", 0), 0u)
      << calls[0];
  // The event has left its old key: asking for the former id now yields no bytes.
  EXPECT_TRUE(eventBytes(t1, {running}).empty());
}

TEST_F(ProbesInVm, LookUpOnlyAndANullNameLeaveTheThreadAlone) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  runWorker(t1);
  // With lookUpOnly set the record is created or found and returned, but the thread enters
  // nothing, as the unchanged depth of 1 shows.
  const jlong record = enterPayload(t1, "jdbc:select", 0, true);
  ASSERT_NE(record, 0);
  EXPECT_STREQ(payloadRecord(record)->methodName, "jdbc:select");
  EXPECT_EQ(r1->getDepth(), 1);
  EXPECT_EQ(r1->annotationDepth, 0);
  // One record per name.
  EXPECT_EQ(enterPayload(t1, "jdbc:select", 0, false), record);
  EXPECT_EQ(r1->getDepth(), 2);
  EXPECT_EQ(r1->getCurrentNode()->getMethodDesc(), payloadRecord(record));
  // The null name comes without lookUpOnly, so only the name can be what stops the entry. The
  // depths stay at 2 and 1 from the "jdbc:select" payload entered just before.
  EXPECT_EQ(enterPayload(t1, nullptr, 0, false), 0);
  EXPECT_EQ(r1->getDepth(), 2);
  EXPECT_EQ(r1->annotationDepth, 1);
}

TEST_F(ProbesInVm, InSamplingThePayloadRecordIsAnsweredAndNothingRecorded) {
  ASSERT_NO_FATAL_FAILURE(startWith(3));
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  // Read instead of assumed, because the test is only about the call not changing the depth.
  const int depth = r1->getDepth();
  const jlong record = enterPayload(t1, "jms:send", 0, false);
  EXPECT_NE(record, 0);
  EXPECT_EQ(r1->getDepth(), depth);
  EXPECT_EQ(r1->annotationDepth, 0);
}

TEST_F(ProbesInVm, PayloadFiguresFillWhatFitsAndAnUnknownHandleActsForTheCallingThread) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  runWorker(t1);
  advance(4);
  // Nine places for seven values leave two spare ones, so that a write past the end of the figures
  // would be seen as a lost -5.
  const std::vector<jlong> all = fillInfo(t1, 9, 0);
  ASSERT_EQ(all.size(), 9u);
  EXPECT_NE(all[0], 0);  // the annotation id of the current node
  EXPECT_EQ(all[0], r1->getCurrentNode()->getAnnotationId());
  // The figure is the address of the ThreadManager part of the recorder. The cast to the base
  // comes before the cast to an integer because a base part need not share the address of the
  // whole object.
  EXPECT_EQ(all[1], jlong(reinterpret_cast<uintptr_t>(static_cast<ThreadManager*>(r1))));
  EXPECT_EQ(all[6], now());
  EXPECT_EQ(all[7], -5);  // beyond the seven values nothing is written
  // A number that was not handed out as a handle. It must not be followed as a pointer; the call
  // answers for the current thread just as handle 0 does, cut to the three values that fit.
  const std::vector<jlong> three = fillInfo(t1, 3, jlong(0x1230));
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0], all[0]);
  EXPECT_EQ(three[1], all[1]);
  EXPECT_TRUE(fillInfo(t1, 0, 0).empty());
  EXPECT_TRUE(fillInfo(t1, -1, 0).empty());
  // The call site of an unknown handle is the calling thread's.
  jint siteId = -1;
  onThread(t1, [&](JNIEnv* e) {
    jclass c = e->FindClass(kHandler);
    jmethodID m = e->GetStaticMethodID(c, "getCallSite", "(J)Lcom/kelmorant/agent/probe/AnnotationHandler$CallSite;");
    jobject site = e->CallStaticObjectMethod(c, m, jlong(0x4560));
    standins::failOnException(e, "getCallSite");
    // A fatal failure here leaves only the lambda. siteId then keeps its -1, and the comparison
    // after the lambda fails as well.
    ASSERT_NE(site, nullptr);
    jclass siteClass = e->GetObjectClass(site);
    siteId = e->GetIntField(site, e->GetFieldID(siteClass, "id", "I"));
    e->DeleteLocalRef(siteClass);
    e->DeleteLocalRef(site);
    e->DeleteLocalRef(c);
  });
  // The call site's id is the annotation id of the current node, the same number that
  // fillAnnotationInfo puts first.
  EXPECT_EQ(siteId, all[0]);
}

TEST_F(ProbesInVm, TheAgentsOwnThreadsGetOnlyTheTime) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  // The name is what sets this thread apart from the "t1" of the other tests.
  simvm::SimThread& t = startThread("_kelmorant_worker");
  advance(3);
  const std::vector<jlong> values = fillInfo(t, 7, 0);
  // The array started as -5 throughout, so the six zeros were written by the native and not merely
  // left over; the seventh value is the clock's time.
  EXPECT_EQ(values, (std::vector<jlong>{0, 0, 0, 0, 0, 0, now()}));
}

TEST_F(ProbesInVm, RegistrationTakesThreeStringElementsAndSkipsTheRest) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  onThread(t1, [&](JNIEnv* e) {
    jclass objectClass = e->FindClass("java/lang/Object");
    jclass stringClass = e->FindClass("java/lang/String");
    // Builds a String array in which a null part leaves its element null, which is how the entries
    // without a class or a name are made.
    auto strings = [&](std::vector<const char*> parts) {
      jobjectArray a = e->NewObjectArray(static_cast<jsize>(parts.size()), stringClass, nullptr);
      for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == nullptr) continue;
        jstring s = e->NewStringUTF(parts[i]);
        e->SetObjectArrayElement(a, static_cast<jsize>(i), s);
        e->DeleteLocalRef(s);
      }
      return a;
    };
    // Declared with Object elements because the entries are arrays of different kinds, among them
    // an int array that registration has to pass over.
    jobjectArray methods = e->NewObjectArray(6, objectClass, nullptr);
    std::vector<jobjectArray> elements = {
        strings({"demo.Shop", "serve", "()V"}),          // kept, class in slash form
        strings({nullptr, "query", "(Ljava/lang/String;)I"}),  // kept, any class
        strings({"demo/Shop", "short"}),                 // too short
        strings({"demo/Shop", nullptr, "()V"}),          // no name
    };
    for (size_t i = 0; i < elements.size(); ++i) e->SetObjectArrayElement(methods, static_cast<jsize>(i), elements[i]);
    jintArray number = e->NewIntArray(1);  // not three strings
    e->SetObjectArrayElement(methods, 4, number);
    // element 5 stays null
    jintArray types = e->NewIntArray(6);
    // Types and flags run parallel to the methods: index 0 belongs to "serve" with type -1 and
    // flags 2, index 1 to "query" with type 0 and flags 8.
    jintArray flags = e->NewIntArray(6);
    const jint typeValues[6] = {-1, 0, 0, 0, 0, 0};
    const jint flagValues[6] = {2, 8, 0, 0, 0, 0};
    e->SetIntArrayRegion(types, 0, 6, typeValues);
    e->SetIntArrayRegion(flags, 0, 6, flagValues);
    jclass agent = e->FindClass("com/kelmorant/agent/Agent");
    jmethodID m = e->GetStaticMethodID(agent, "registerAnnotationMethods", "([Ljava/lang/Object;[I[II)V");
    auto registerWith = [&](jobjectArray ms, jintArray ts, jint hookId) {
      e->CallStaticVoidMethod(agent, m, ms, ts, flags, hookId);
      standins::failOnException(e, "registerAnnotationMethods");
    };
    registerWith(methods, types, 41);
    registerWith(methods, types, 0);  // id 0: nothing
    registerWith(nullptr, types, 42);
    // A new int array is filled with zeros, so "serve" is registered under 43 with type 0 where it
    // had -1 under 41. Having one type for six methods limits the call to the first of them.
    jintArray shortTypes = e->NewIntArray(1);
    registerWith(methods, shortTypes, 43);  // only the first element
  });
  // Looks up what is registered for a name and signature and renders each task as "id flags class
  // type", with "-" for any class. The class is not part of the key; it is kept in each task.
  auto tasks = [](const char* name, const char* signature) {
    AnnotationInstrumentation::AnnotationMethod key(name, signature);
    std::vector<AnnotationInstrumentation::AnnotationTask>* found =
        AnnotationInstrumentation::annotationMethodMap->get(&key);
    key.free();
    std::vector<std::string> text;
    if (found == nullptr) return text;
    for (const auto& task : *found) {
      text.push_back(std::to_string(task.id) + " " + std::to_string(task.flags) + " " +
                     (task.className != nullptr ? task.className : "-") + " " + std::to_string(task.type));
    }
    return text;
  };
  // Tasks for one key add up in the order of registration. Hook 41 and hook 43 are both there,
  // while the calls with id 0 and with null methods left no trace; "demo.Shop" has become
  // "demo/Shop".
  EXPECT_EQ(tasks("serve", "()V"), (std::vector<std::string>{"41 2 demo/Shop -1", "43 2 demo/Shop 0"}));
  // Only hook 41 has it, as the call for 43 ended after the first method.
  EXPECT_EQ(tasks("query", "(Ljava/lang/String;)I"), (std::vector<std::string>{"41 8 - 0"}));
  EXPECT_TRUE(tasks("short", "()V").empty());
}

TEST_F(ProbesInVm, ProbeTelemetryComesFromTheTempFileTheJavaHalfFills) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  // Nothing recorded: the Java half answers false.
  EXPECT_EQ(request(kProbeTelemetry), std::vector<uint8_t>{0});
  runWorker(t1);
  probeEntry(t1, 3, "demo/Shop", "serve");
  probeExit(t1, 3);
  probeEntry(t1, 3, "demo/Shop", "serve");
  probeExit(t1, 3);
  probeEntry(t1, 5, "demo/Shop", "serve");
  probeExit(t1, 5);
  frontend::WireWriter expected;
  // Read as: 1 for data present, two probes, then each probe's name with its number of events, 2
  // for hook 3 and 1 for hook 5.
  expected.u1(1).u4(2).string("probe.3").u4(2).string("probe.5").u4(1);
  EXPECT_EQ(request(kProbeTelemetry), expected.bytes());
  // A true answer that wrote nothing is the byte 0, and the file is emptied for every request.
  standins::setAnswerBool(env(), "AnnotationHandler.getTelemetryData", true);
  EXPECT_EQ(request(kProbeTelemetry), std::vector<uint8_t>{0});
}

TEST_F(ProbesInVm, ProbeDescriptionsAreTheJavaHalfsBytesWithTheirLength) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  // Without events the Java half has nothing to describe, and the reply is just the length 0.
  EXPECT_EQ(request(kProbeDescriptions), frontend::WireWriter().u4(0).bytes());
  runWorker(t1);
  probeEntry(t1, 4, "demo/Shop", "serve");
  probeExit(t1, 4);
  frontend::WireWriter descriptions;
  // One probe, its name and its single event. The expected reply puts the length of these bytes in
  // front of them.
  descriptions.u4(1).string("probe.4").u4(1);
  const std::vector<uint8_t> bytes = descriptions.bytes();
  EXPECT_EQ(request(kProbeDescriptions),
            frontend::WireWriter().u4(static_cast<uint32_t>(bytes.size())).raw(bytes).bytes());
  // One call for each of the two requests, so the descriptions are asked for afresh and not kept
  // from the first reply.
  EXPECT_EQ(standins::countCalls(env(), "AnnotationHandler.getMetaData(JavaCollector,false)"), 2);
}

TEST_F(ProbesInVm, TupleDataNamesTheEventsAndTheirCallSitesWithASharedPrefixOnce) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  LiveThreadManager* r1 = recorder(t1);
  runWorker(t1);
  probeEntry(t1, 3, "demo/Shop", "serve");
  // The first call site lies directly under Worker.run; the second, recorded further down, lies
  // under Shop.serve. Both paths share Worker.run, which the tree in the reply must hold once.
  const long long nearRoot = r1->getCurrentNode()->getAnnotationId();
  probeExit(t1, 3);
  const simvm::SimMethod& serve = method("demo/Shop.serve");
  t1.run([&](simvm::SimThread& s) { s.enter(serve); });
  const int serveId = instrumentedId("demo/Shop.serve");
  t1.run([&](simvm::SimThread& s) { agentMethodEntry(s.env(), serveId, 0, false, false, 0, true); });
  probeEntry(t1, 3, "demo/Shop", "serve");
  const long long deeper = r1->getCurrentNode()->getAnnotationId();
  probeExit(t1, 3);
  probeEntry(t1, 5, "demo/Shop", "serve");  // another probe: not asked for
  probeExit(t1, 5);
  const std::vector<uint8_t> reply = request(kProbeTupleData, frontend::WireWriter().string("probe.3").bytes());
  frontend::BufferSource source(reply);
  // The reader moves forward through the reply, so the checks below have to stay in the order of
  // the fields.
  frontend::WireReader in(source);
  EXPECT_EQ(in.string(), "probe.3");
  ASSERT_EQ(in.u1(), 1);
  // The stand-in's events: u4 count, each u4 event id and its payload.
  EXPECT_EQ(in.u4(), 2u);
  EXPECT_EQ(in.u4(), 1u);
  EXPECT_EQ(in.string(), "demo.Shop.serve");
  EXPECT_EQ(in.u4(), 2u);
  EXPECT_EQ(in.string(), "demo.Shop.serve");
  frontend::UpdateLayout layout;
  // Tells the reader that nodes carry ids. Without it the id fields would be taken for something
  // else and the rest of the tree misread.
  layout.withIds = true;
  auto slot = frontend::readViewUpdateSlot(in, layout);
  ASSERT_TRUE(slot && *slot) << "no call-site tree";
  const frontend::UpdateNode& root = **slot;
  ASSERT_EQ(root.children.size(), 1u);  // Worker.run once
  const frontend::UpdateNode& run = root.children[0];
  EXPECT_TRUE(run.ids.empty());
  // The payload node of the first call and Shop.serve, which holds the payload node of the second.
  ASSERT_EQ(run.children.size(), 2u);
  // Collects the ids of both levels below Worker.run. Shop.serve has none of its own and gives the
  // empty list, the two payload nodes give one id each. Both sides are sorted because the order of
  // siblings is not what is tested.
  std::vector<std::vector<uint32_t>> leaves;
  for (const frontend::UpdateNode& child : run.children) {
    leaves.push_back(child.ids);
    for (const frontend::UpdateNode& grandchild : child.children) leaves.push_back(grandchild.ids);
  }
  std::sort(leaves.begin(), leaves.end());
  std::vector<std::vector<uint32_t>> expected = {{}, {uint32_t(nearRoot)}, {uint32_t(deeper)}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(leaves, expected);
  // A probe without events: u1 0.
  const std::vector<uint8_t> none = request(kProbeTupleData, frontend::WireWriter().string("probe.99").bytes());
  // Only the head of the reply is compared. The eleven bytes are ten for the string "probe.99" and
  // one for the 0.
  EXPECT_EQ(std::vector<uint8_t>(none.begin(), none.begin() + 11),
            (frontend::WireWriter().string("probe.99").u1(0).bytes()));
}

TEST_F(ProbesInVm, PayloadHotSpotsAnswerTheJavaHalfsRootsAndBackTracesOnlyThroughNodesItWasGiven) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  simvm::SimThread& t1 = startThread("t1");
  runWorker(t1);
  // Two calls at the same place give one payload node with two events, hence one hot spot with the
  // count 2 in the expected roots.
  for (int i = 0; i < 2; ++i) {
    probeEntry(t1, 3, "demo/Shop", "serve");
    advance(5);
    probeExit(t1, 3);
  }
  // Encodes the view parameters, then the probe's name, then a counted list of the hot spots whose
  // back traces are wanted. The regenerate flag decides whether the payload data is built anew or
  // taken from the last request.
  auto hotspotRequest = [](const std::vector<uint32_t>& ids, bool regenerate) {
    frontend::WireWriter out;
    frontend::CpuViewParameters view;
    view.regenerate = regenerate;
    view.mode = frontend::ThreadStateMode::kAll;
    view.encode(out);
    out.string("probe.3").u4(static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids) out.u4(id);
    return out.bytes();
  };
  // No hot spot asked for: the roots (u2 count; u4 id, payload, u4 events) and u1 0.
  const std::vector<uint8_t> roots = frontend::WireWriter().u1(0).u1(1).u4(1).string("demo.Shop.serve").u4(2).bytes();
  std::vector<uint8_t> reply = request(kPayloadHotspots, hotspotRequest({}, true));
  // Asserted because the byte right after the roots is read by index below.
  ASSERT_GE(reply.size(), roots.size() + 1);
  EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + roots.size()), roots);
  EXPECT_EQ(reply[roots.size()], 0);
  // Two events but one call: the Java half is given the payload node once.
  EXPECT_EQ(standins::countCalls(env(), "PayloadHotspots.addPayload(JavaCollector,\"probe.3\","), 1);
  // Hot spot 1 along its real path; hot spot 7 names a node never handed out: empty trees.
  const jlong bogus = 0x12345670;
  onThread(t1, [&](JNIEnv* e) {
    jclass longArray = e->FindClass("[J");
    jobjectArray origins = e->NewObjectArray(3, longArray, nullptr);
    // Of the three one-element arrays the first carries the made-up node, the other two hold 1.
    for (int k = 0; k < 3; ++k) {
      jlongArray part = e->NewLongArray(1);
      const jlong value = k == 0 ? bogus : 1;
      e->SetLongArrayRegion(part, 0, 1, &value);
      e->SetObjectArrayElement(origins, k, part);
      e->DeleteLocalRef(part);
    }
    standins::setAnswerObject(e, "PayloadHotspots.getHotspotOrigins:7", origins);
    e->DeleteLocalRef(origins);
    e->DeleteLocalRef(longArray);
  });
  // Both back-trace requests go without regenerating, so they work on the nodes handed out by the
  // first request.
  const std::vector<uint8_t> real = request(kPayloadHotspots, hotspotRequest({1}, false));
  const std::vector<uint8_t> unknown = request(kPayloadHotspots, hotspotRequest({7}, false));
  const std::vector<uint8_t> head1 = frontend::WireWriter().raw(roots).u1(1).u4(1).bytes();
  const std::vector<uint8_t> head7 = frontend::WireWriter().raw(roots).u1(1).u4(7).bytes();
  // Strictly larger, because a tree has to follow the head even when, as for hot spot 7, it is an
  // empty one.
  ASSERT_GT(real.size(), head1.size());
  ASSERT_GT(unknown.size(), head7.size());
  EXPECT_EQ(std::vector<uint8_t>(real.begin(), real.begin() + head1.size()), head1);
  EXPECT_EQ(std::vector<uint8_t>(unknown.begin(), unknown.begin() + head7.size()), head7);
  // The real back trace holds the payload node and Worker.run below its root.
  EXPECT_GT(real.size(), unknown.size());
  // Not rebuilt since: the Java half was not given the nodes again; a rebuild gives them anew.
  EXPECT_EQ(standins::countCalls(env(), "PayloadHotspots.addPayload(JavaCollector,\"probe.3\","), 1);
  request(kPayloadHotspots, hotspotRequest({}, true));
  EXPECT_EQ(standins::countCalls(env(), "PayloadHotspots.addPayload(JavaCollector,\"probe.3\","), 2);
}

TEST_F(ProbesInVm, TheVmStateCarriesTheProbeRecordingOfTheJavaHalf) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  // Requests the state anew each time it is called, so the two uses below see the agent before and
  // after the probe recording command.
  auto vmState = [&]() {
    const std::vector<uint8_t> payload = request(agentcoretest::VmStateAnswer::kCommand);
    frontend::BufferSource source(payload);
    frontend::WireReader in(source);
    return agentcoretest::VmStateAnswer::read(in);
  };
  auto before = vmState();
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->hasProbeRecording);
  request(kProbeRecording, frontend::WireWriter().u4(3).u1(0xAB).u1(0).u1(7).bytes());
  auto after = vmState();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->hasProbeRecording);
  // The recording holds a count of one, the command's number 87 and then the request's own bytes
  // unchanged: the length 3 followed by 0xAB, 0 and 7.
  EXPECT_EQ(after->probeRecording, frontend::WireWriter().u4(1).u4(87).u4(3).u1(0xAB).u1(0).u1(7).bytes());
  // An answer of no bytes is the byte 1 with nothing after it.
  standins::setAnswerBytes(env(), "AnnotationHandler.getProbeRecording", {});
  // The probe byte follows the state (u4) and thirteen flags.
  const std::vector<uint8_t> payload = request(agentcoretest::VmStateAnswer::kCommand);
  // Index 18 is read below, so at least 19 bytes are needed. The probe byte itself is at 17, after
  // 4 bytes of state and 13 flags.
  ASSERT_GT(payload.size(), 18u);
  // An empty array still counts as a recording that is present; the byte would be expected to
  // differ only where there is none, as in the first state read above.
  EXPECT_EQ(payload[17], 1);
  EXPECT_EQ(payload[18], 0);  // the end of the auto-tuned methods follows at once
}

}  // namespace
