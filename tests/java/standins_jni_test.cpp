// The Java stand-ins in a real VM under -Xcheck:jni: every class, method and field
// the library binds resolves with its descriptor, calls are recorded, answers are
// configurable, and the Java-buffer channel carries frames both ways.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "standins/Jvm.h"
#include "standins/StandIns.h"

namespace {

using standins::failOnException;

class StandinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test because the tests count on an empty call record and on default answers
    // at their start: some read records by absolute index, such as calls(env)[1].
    env = standins::attachFresh();
    ASSERT_NE(env, nullptr);
  }

  // Takes the slash form of the name. A failed FindClass returns with an exception pending, and
  // few JNI calls are legal in that state, so the exception is dealt with here, before the caller
  // can make the next call.
  jclass findClass(const char* name) {
    jclass cls = env->FindClass(name);
    if (failOnException(env, name)) {
      return nullptr;
    }
    return cls;
  }

  // The class must not be null. An unknown name or descriptor raises NoSuchMethodError, which is
  // handled here in the same way as in findClass. The descriptor has to match exactly, return type
  // included.
  jmethodID staticMethod(jclass cls, const char* name, const char* signature) {
    jmethodID id = env->GetStaticMethodID(cls, name, signature);
    return failOnException(env, name) ? nullptr : id;
  }

  // Turns a Java string into a std::string that can be compared. A null reference becomes the text
  // "<null>", so a missing answer can be checked with the same EXPECT_EQ as a real one. Any other
  // argument must really be a java.lang.String, since the cast is unchecked.
  std::string stringOf(jobject text) {
    if (text == nullptr) {
      return "<null>";
    }
    const char* chars = env->GetStringUTFChars(static_cast<jstring>(text), nullptr);
    // The characters are copied before the release, because the pointer is invalid afterwards.
    std::string result(chars);
    env->ReleaseStringUTFChars(static_cast<jstring>(text), chars);
    return result;
  }

  // Valid only on the thread that attached it. A test that starts another thread has to attach
  // that one and use its own environment.
  JNIEnv* env = nullptr;
};

// Selects the JNI look-up for a table row. With Class the row is satisfied once FindClass
// succeeds, and its name and signature stay empty.
enum class Kind { StaticMethod, Method, StaticField, Class };

// One row of the binding table. The signature is part of the key: the __kelmorant_wrap rows share
// class and name and differ in nothing but their descriptor. A field's signature is its bare type,
// such as "Z" for a boolean, while a method's has parentheses and a return type.
struct Member {
  const char* cls;
  const char* name;
  const char* signature;
  Kind kind;
};

// What the library looks up in the Java half, with the descriptors it uses.
const Member kBoundMembers[] = {
    {"com/kelmorant/api/agent/Controller", "enableTriggerGroup", "(ZLjava/lang/String;)V", Kind::StaticMethod},
    {"com/kelmorant/api/agent/Controller", "enableTriggers", "(Z)V", Kind::StaticMethod},
    {"com/kelmorant/agent/triggers/TriggerManager", "globalEnabled", "Z", Kind::StaticField},
    {"com/kelmorant/agent/Agent", "init", "()V", Kind::StaticMethod},
    {"com/kelmorant/agent/Agent", "setAllocRecording", "(ZZ)Z", Kind::StaticMethod},
    {"com/kelmorant/agent/Agent", "setCpuRecording", "(ZZ)Z", Kind::StaticMethod},
    {"com/kelmorant/agent/Agent", "isCallTreeRecording", "()Z", Kind::StaticMethod},
    {"com/kelmorant/agent/Agent", "updateConfig", "()V", Kind::StaticMethod},
    {"com/kelmorant/agent/Agent", "getAvailablePermGen", "()J", Kind::StaticMethod},
    {"com/kelmorant/agent/Agent", "triggerHprofDump", "(Ljava/lang/String;ZZ)Ljava/lang/String;", Kind::StaticMethod},
    {"com/kelmorant/agent/Agent", "registerConnectionAgentProperty", "(Z)V", Kind::StaticMethod},
    {"com/kelmorant/agent/Agent", "vmIdentifier", "J", Kind::StaticField},
    {"com/kelmorant/agent/Agent", "setTracking", "(I)V", Kind::StaticMethod},
    {"com/kelmorant/agent/Agent", "initFromMainClass", "(Ljava/lang/String;)V", Kind::StaticMethod},
    {"com/kelmorant/agent/Agent", "executeMain", "(Ljava/lang/Class;[Ljava/lang/String;)Z", Kind::StaticMethod},
    {"com/kelmorant/agent/Agent$MainThread", "run", "()V", Kind::Method},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_annotationEnterMethod",
     "(ILjava/lang/Class;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;[Ljava/lang/Object;)V",
     Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_annotationEnterMethod",
     "(ILjava/lang/Class;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;I)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_annotationExitMethod",
     "(Ljava/lang/Object;ILjava/lang/Class;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V",
     Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_annotationExitMethod",
     "(IILjava/lang/Class;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_enterConstructor", "(SSS)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_enterMethod", "(SSS)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_vedrask_enterMethod", "(SSS)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_exitMethod", "(SS)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_vedrask_exitMethod", "(SS)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_filter_enterMethod", "(SSS)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_filter_exitMethod", "(SS)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_linenumber_hint", "(S)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_exceptionHandlerMethod", "(SS)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_enterSleep", "()V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_exitSleep", "()V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_netIOMethod", "(SS)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_registerClass", "(Ljava/lang/Class;)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCallee", "__kelmorant_computeDefaultSUID", "(Ljava/lang/Class;)J",
     Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCalleeSimple", "registerArrayAllocation", "(Ljava/lang/Object;I)V",
     Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCalleeSimple", "registerAllocation", "(Ljava/lang/Object;)V", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCalleeSimple", "__kelmorant_useSystemClassLoader",
     "(Ljava/lang/Object;Ljava/lang/String;)Z", Kind::StaticMethod},
    {"com/kelmorant/agent/InstrumentationCalleeSimple", "__kelmorant_loadClass", "(Ljava/lang/String;)Ljava/lang/Class;",
     Kind::StaticMethod},
    {"com/kelmorant/agent/LockManager", "__kelmorant_sleep", "(J)V", Kind::StaticMethod},
    {"com/kelmorant/agent/LockManager", "__kelmorant_parkEnter", "(Ljava/lang/Object;)V", Kind::StaticMethod},
    {"com/kelmorant/agent/LockManager", "__kelmorant_parkExit", "(Ljava/lang/Object;)V", Kind::StaticMethod},
    {"com/kelmorant/agent/ThreadManager", "initRequestState", "()V", Kind::StaticMethod},
    {"com/kelmorant/agent/ThreadManager", "getRequests", "()[J", Kind::StaticMethod},
    {"com/kelmorant/agent/ThreadManager", "getRequestCount", "()I", Kind::StaticMethod},
    {"com/kelmorant/agent/util/PrimitiveWrapper", "__kelmorant_wrap", "(B)Ljava/lang/Byte;", Kind::StaticMethod},
    {"com/kelmorant/agent/util/PrimitiveWrapper", "__kelmorant_wrap", "(C)Ljava/lang/Character;", Kind::StaticMethod},
    {"com/kelmorant/agent/util/PrimitiveWrapper", "__kelmorant_wrap", "(D)Ljava/lang/Double;", Kind::StaticMethod},
    {"com/kelmorant/agent/util/PrimitiveWrapper", "__kelmorant_wrap", "(F)Ljava/lang/Float;", Kind::StaticMethod},
    {"com/kelmorant/agent/util/PrimitiveWrapper", "__kelmorant_wrap", "(I)Ljava/lang/Integer;", Kind::StaticMethod},
    {"com/kelmorant/agent/util/PrimitiveWrapper", "__kelmorant_wrap", "(J)Ljava/lang/Long;", Kind::StaticMethod},
    {"com/kelmorant/agent/util/PrimitiveWrapper", "__kelmorant_wrap", "(S)Ljava/lang/Short;", Kind::StaticMethod},
    {"com/kelmorant/agent/util/PrimitiveWrapper", "__kelmorant_wrap", "(Z)Ljava/lang/Boolean;", Kind::StaticMethod},
    {"com/kelmorant/agent/java/JavaCommunication", "readCommand", "()Ljava/nio/ByteBuffer;", Kind::StaticMethod},
    {"com/kelmorant/agent/java/JavaCommunication", "write", "(Ljava/nio/ByteBuffer;I)V", Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler", "startSave", "([BZ[Ljava/lang/String;)V", Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler", "savePayloads", "(Z)V", Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler", "finishSave", "()Z", Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler", "getBytes", "(Lcom/kelmorant/agent/probe/JavaCollector;[J)[B",
     Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler", "moveAnnotations", "([J[JZ)V", Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler", "getTupleData",
     "(Lcom/kelmorant/agent/probe/JavaCollector;Ljava/lang/String;[B)[Ljava/lang/Object;", Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler", "getTelemetryData", "(Lcom/kelmorant/agent/probe/JavaCollector;[B)Z",
     Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler", "getMetaData", "(Lcom/kelmorant/agent/probe/JavaCollector;Z)[B",
     Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler", "putMetaData", "(Lcom/kelmorant/agent/probe/JavaCollector;[BI)V",
     Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler", "reset", "()V", Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler", "setProbeRecording", "(I[B)V", Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler", "getProbeRecording", "()[B", Kind::StaticMethod},
    {"com/kelmorant/agent/probe/AnnotationHandler$CallSite", "<init>", "(IJ)V", Kind::Method},
    {"com/kelmorant/agent/probe/PayloadHotspots", "getPayloadHotspots", "()Lcom/kelmorant/agent/probe/PayloadHotspots;",
     Kind::StaticMethod},
    {"com/kelmorant/agent/probe/PayloadHotspots", "addPayload",
     "(Lcom/kelmorant/agent/probe/JavaCollector;Ljava/lang/String;J[J)V", Kind::Method},
    {"com/kelmorant/agent/probe/PayloadHotspots", "reset", "(Lcom/kelmorant/agent/probe/JavaCollector;Z)V", Kind::Method},
    {"com/kelmorant/agent/probe/PayloadHotspots", "addUnrecorded",
     "(Lcom/kelmorant/agent/probe/JavaCollector;Ljava/lang/String;[J)V", Kind::Method},
    {"com/kelmorant/agent/probe/PayloadHotspots", "getHotspotRootsBytes", "(I)[B", Kind::Method},
    {"com/kelmorant/agent/probe/PayloadHotspots", "getHotspotOrigins", "(II)[[J", Kind::Method},
    {"com/kelmorant/agent/probe/JavaCollector", "", "", Kind::Class},
    {"com/kelmorant/agent/java/VedraskRecorder$Policy", "", "", Kind::Class},
};

// Walks the table and resolves each row as its kind demands. A missing class ends the test at
// once, since nothing can be looked up in it, whereas a missing member is noted and the walk goes
// on, so one run can report several of them.
TEST_F(StandinsTest, BindsEveryMemberTheLibraryLooksUp) {
  for (const Member& m : kBoundMembers) {
    // The checks sit in a loop and would otherwise fail without telling which row they belong to.
    SCOPED_TRACE(std::string(m.cls) + "." + m.name + " " + m.signature);
    jclass cls = findClass(m.cls);
    ASSERT_NE(cls, nullptr);
    bool found = true;
    switch (m.kind) {
      case Kind::StaticMethod:
        found = env->GetStaticMethodID(cls, m.name, m.signature) != nullptr;
        break;
      case Kind::Method:
        found = env->GetMethodID(cls, m.name, m.signature) != nullptr;
        break;
      case Kind::StaticField:
        found = env->GetStaticFieldID(cls, m.name, m.signature) != nullptr;
        break;
      case Kind::Class:
        break;
    }
    // A failed look-up leaves NoSuchMethodError or NoSuchFieldError pending. Without the clearing,
    // the FindClass of the next row would run with an exception pending, and the VM would complain
    // about that instead of the real cause.
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
    }
    EXPECT_TRUE(found);
    // Local references on an attached native thread live until they are deleted or the thread
    // detaches. Dropping one per round keeps their number flat over the long table, so -Xcheck:jni
    // has no reason to warn about too many of them.
    env->DeleteLocalRef(cls);
  }
  // Catches what the return values cannot show: a look-up may succeed and still draw a -Xcheck:jni
  // warning.
  EXPECT_EQ(standins::vmOutput(), "") << "the look-ups made the VM complain";
}

// Shows that two calls of one method with different arguments give two separate records, kept in
// call order among those of other methods.
TEST_F(StandinsTest, RecordsCallsInOrderAndForgetsThemWhenTaken) {
  jclass agent = findClass("com/kelmorant/agent/Agent");
  jmethodID setCpu = staticMethod(agent, "setCpuRecording", "(ZZ)Z");
  jmethodID tracking = staticMethod(agent, "setTracking", "(I)V");
  ASSERT_TRUE(setCpu && tracking);

  env->CallStaticBooleanMethod(agent, setCpu, JNI_TRUE, JNI_FALSE);
  env->CallStaticVoidMethod(agent, tracking, 7);
  env->CallStaticVoidMethod(agent, tracking, -1);
  ASSERT_FALSE(failOnException(env, "Agent calls"));

  // Has to come before takeCalls, which empties the record. The count goes by class and method
  // name, whatever the arguments: 7 and -1 make two.
  EXPECT_EQ(standins::countCalls(env, "Agent.setTracking"), 2);
  // A record is the class name without its package, the method name and the arguments, separated
  // by commas without spaces.
  const std::vector<std::string> expected{"Agent.setCpuRecording(true,false)", "Agent.setTracking(7)",
                                          "Agent.setTracking(-1)"};
  EXPECT_EQ(standins::takeCalls(env), expected);
  EXPECT_TRUE(standins::calls(env).empty());
}

// Answers are set under the key "Class.method", with one setter per return type. The same three
// methods are called before and after the configuration, so the test sees the change itself and
// not just the final value.
TEST_F(StandinsTest, AnswersTheDefaultUntilATestConfiguresOne) {
  jclass agent = findClass("com/kelmorant/agent/Agent");
  jmethodID recording = staticMethod(agent, "isCallTreeRecording", "()Z");
  jmethodID hprof = staticMethod(agent, "triggerHprofDump", "(Ljava/lang/String;ZZ)Ljava/lang/String;");
  jmethodID permGen = staticMethod(agent, "getAvailablePermGen", "()J");
  ASSERT_TRUE(recording && hprof && permGen);
  jstring path = env->NewStringUTF("/tmp/dump.hprof");

  // With nothing configured, a boolean method answers false, an object method null and a long
  // method 0.
  EXPECT_FALSE(env->CallStaticBooleanMethod(agent, recording));
  EXPECT_EQ(stringOf(env->CallStaticObjectMethod(agent, hprof, path, JNI_TRUE, JNI_FALSE)), "<null>");
  EXPECT_EQ(env->CallStaticLongMethod(agent, permGen), 0);

  standins::setAnswerBool(env, "Agent.isCallTreeRecording", true);
  standins::setAnswerString(env, "Agent.triggerHprofDump", "/tmp/made.hprof");
  // 2^40 has its low 32 bits all zero. Were the answer cut down to an int anywhere on its way, it
  // would arrive as 0 and look just like the default.
  standins::setAnswerLong(env, "Agent.getAvailablePermGen", int64_t{1} << 40);
  EXPECT_TRUE(env->CallStaticBooleanMethod(agent, recording));
  EXPECT_EQ(stringOf(env->CallStaticObjectMethod(agent, hprof, path, JNI_TRUE, JNI_FALSE)), "/tmp/made.hprof");
  EXPECT_EQ(env->CallStaticLongMethod(agent, permGen), int64_t{1} << 40);
  ASSERT_FALSE(failOnException(env, "Agent calls"));
  // Index 1 is the dump call of the first round, which followed isCallTreeRecording at index 0.
  // String arguments are recorded in quotes, which sets a text apart from a null.
  EXPECT_EQ(standins::calls(env)[1], "Agent.triggerHprofDump(\"/tmp/dump.hprof\",true,false)");

  // Takes the configured answers away, so the next call falls back to the default false.
  standins::clearAnswers(env);
  EXPECT_FALSE(env->CallStaticBooleanMethod(agent, recording));
}

// Checks the effect through the static field and not through the call record, as the field is what
// has to change when the Controller method is called.
TEST_F(StandinsTest, ControllerTriggerSwitchSetsTheFieldTheVmStateReads) {
  jclass controller = findClass("com/kelmorant/api/agent/Controller");
  jclass triggers = findClass("com/kelmorant/agent/triggers/TriggerManager");
  jmethodID enable = staticMethod(controller, "enableTriggers", "(Z)V");
  jfieldID enabled = env->GetStaticFieldID(triggers, "globalEnabled", "Z");
  ASSERT_TRUE(enable && enabled);

  EXPECT_TRUE(env->GetStaticBooleanField(triggers, enabled));
  env->CallStaticVoidMethod(controller, enable, JNI_FALSE);
  EXPECT_FALSE(env->GetStaticBooleanField(triggers, enabled));
  // The switch is off at this point, so the check after it proves that reset itself turns the
  // field back to true.
  standins::reset(env);
  EXPECT_TRUE(env->GetStaticBooleanField(triggers, enabled));
}

// The hook gets the method id as two signed shorts and has to join them as (high << 16) | (low &
// 0xFFFF). The cases are the places where sign or order would go wrong.
TEST_F(StandinsTest, MethodIdOfRewrittenCodeIsRebuiltFromItsTwoShorts) {
  // No library is bound in this test, so a forwarded call would throw UnsatisfiedLinkError.
  // Recording has to be switched on as well, since these hooks do not record by default.
  standins::setAnswerBool(env, "forwardToNatives", false);
  standins::setAnswerBool(env, "InstrumentationCallee.record", true);
  jclass callee = findClass("com/kelmorant/agent/InstrumentationCallee");
  jmethodID enter = staticMethod(callee, "__kelmorant_enterMethod", "(SSS)V");
  ASSERT_NE(enter, nullptr);
  struct Case {
    // The first two make up the id, 16 bits each. The line is a value of its own and keeps its
    // sign, so -1 is recorded as -1.
    jshort low, high, line;
    const char* recorded;
  };
  // For {0, 1} the id is 1 << 16 = 65536. A low half of -1 has the bits 0xFFFF and must give
  // 65535; if it were sign-extended, the whole id would become -1. For {-2, 0x7fff} it is
  // 0x7FFF0000 + 0xFFFE = 2147483646.
  const Case cases[] = {
      {1000, 0, -1, "InstrumentationCallee.__kelmorant_enterMethod(1000,-1)"},
      {0, 1, 12, "InstrumentationCallee.__kelmorant_enterMethod(65536,12)"},
      {-1, 0, 0, "InstrumentationCallee.__kelmorant_enterMethod(65535,0)"},
      {-2, 0x7fff, 0, "InstrumentationCallee.__kelmorant_enterMethod(2147483646,0)"},
  };
  for (const Case& c : cases) {
    env->CallStaticVoidMethod(callee, enter, c.low, c.high, c.line);
    ASSERT_FALSE(failOnException(env, "__kelmorant_enterMethod"));
    // Taking the record in each round empties it, so every case is compared with a list of exactly
    // one call.
    EXPECT_EQ(standins::takeCalls(env), std::vector<std::string>{c.recorded});
  }
}

// Leaves forwardToNatives at its default, which is therefore to forward. The link error is the
// expected result here, not a failure.
TEST_F(StandinsTest, HooksOfRewrittenCodeForwardToTheLibrarysNatives) {
  standins::setAnswerBool(env, "InstrumentationCallee.record", true);
  // No library is bound here, so the forwarded call cannot link: proof that it was made.
  jclass callee = findClass("com/kelmorant/agent/InstrumentationCallee");
  jmethodID exit = staticMethod(callee, "__kelmorant_exitMethod", "(SS)V");
  ASSERT_NE(exit, nullptr);
  env->CallStaticVoidMethod(callee, exit, jshort{1000}, jshort{0});
  jthrowable thrown = env->ExceptionOccurred();
  ASSERT_NE(thrown, nullptr);
  // The throwable is held by its local reference, so the pending state can be cleared first. The
  // class look-up that follows must not run with an exception pending.
  env->ExceptionClear();
  jclass unlinked = findClass("java/lang/UnsatisfiedLinkError");
  EXPECT_TRUE(env->IsInstanceOf(thrown, unlinked));
  // The call was recorded although its forward threw. The two shorts 1000 and 0 appear as the one
  // id 1000, and an exit carries no line.
  EXPECT_EQ(standins::calls(env), std::vector<std::string>{"InstrumentationCallee.__kelmorant_exitMethod(1000)"});
}

// Makes two calls on the same thread: the first is unrecorded and fails in its forward, the second
// runs with recording on and forwarding off. The second has to be recorded, which would not happen
// if the throw had left the hook marked as still running.
TEST_F(StandinsTest, CallTreeHooksRecordOnlyWhenAskedAndStayUsableAfterAThrow) {
  jclass callee = findClass("com/kelmorant/agent/InstrumentationCallee");
  jmethodID enter = staticMethod(callee, "__kelmorant_enterMethod", "(SSS)V");
  ASSERT_NE(enter, nullptr);
  // Unrecorded by default: rewritten code calls them for every call.
  env->CallStaticVoidMethod(callee, enter, jshort{7}, jshort{0}, jshort{3});
  ASSERT_NE(env->ExceptionOccurred(), nullptr);  // forwarded to the unbound native
  env->ExceptionClear();
  EXPECT_TRUE(standins::calls(env).empty());
  // The failed forward left the hook; the next call on this thread runs again.
  standins::setAnswerBool(env, "InstrumentationCallee.record", true);
  // Switched off for the second call so that it can end normally; the first one needed forwarding
  // in order to throw.
  standins::setAnswerBool(env, "forwardToNatives", false);
  env->CallStaticVoidMethod(callee, enter, jshort{8}, jshort{0}, jshort{4});
  ASSERT_FALSE(failOnException(env, "__kelmorant_enterMethod"));
  EXPECT_EQ(standins::calls(env), std::vector<std::string>{"InstrumentationCallee.__kelmorant_enterMethod(8,4)"});
}

// Overwrites the array after the call. If the record kept a reference to the caller's array, the
// later check would find 9, 9, 9 in place of 1, 2, 3.
TEST_F(StandinsTest, RecordedArraysAreCopiesOfWhatTheCallerPassed) {
  jclass handler = findClass("com/kelmorant/agent/probe/AnnotationHandler");
  jmethodID setProbe = staticMethod(handler, "setProbeRecording", "(I[B)V");
  ASSERT_NE(setProbe, nullptr);
  jbyteArray block = env->NewByteArray(3);
  const jbyte original[] = {1, 2, 3};
  env->SetByteArrayRegion(block, 0, 3, original);
  env->CallStaticVoidMethod(handler, setProbe, 87, block);
  const jbyte changed[] = {9, 9, 9};
  env->SetByteArrayRegion(block, 0, 3, changed);

  // The text of a record gives just the type and length of an array. Its content is read with
  // byteArgument, by call index and argument index, both counted from 0.
  EXPECT_EQ(standins::calls(env), std::vector<std::string>{"AnnotationHandler.setProbeRecording(87,byte[3])"});
  EXPECT_EQ(standins::byteArgument(env, 0, 1), (std::vector<uint8_t>{1, 2, 3}));
  // Indexes past the end answer null and do not fail: the call has the arguments 0 and 1, and the
  // record has the single call 0.
  EXPECT_EQ(standins::callArgument(env, 0, 2), nullptr);
  EXPECT_EQ(standins::callArgument(env, 1, 0), nullptr);
}

// Covers the non-blocking mode: frames come out in the order in which they were queued, each as a
// direct buffer of its own.
TEST_F(StandinsTest, ReadCommandHandsOutQueuedFramesAsDirectBuffersThenNull) {
  jclass channel = findClass("com/kelmorant/agent/java/JavaCommunication");
  jmethodID read = staticMethod(channel, "readCommand", "()Ljava/nio/ByteBuffer;");
  jclass buffer = findClass("java/nio/Buffer");
  jmethodID limit = env->GetMethodID(buffer, "limit", "()I");
  ASSERT_TRUE(read && limit);
  // The lengths differ, 8 and 9 bytes, so a limit that did not follow the frame at hand would show
  // up.
  const std::vector<std::vector<uint8_t>> frames{{0, 0, 0, 44, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 2, 9}};
  // Both are queued before the first read; otherwise the order of delivery would not be tested.
  for (const auto& frame : frames) {
    standins::queueFrame(env, frame);
  }
  for (const auto& frame : frames) {
    jobject direct = env->CallStaticObjectMethod(channel, read);
    ASSERT_FALSE(failOnException(env, "readCommand"));
    ASSERT_NE(direct, nullptr);
    // The library reads the length through Buffer.limit, called non-virtually.
    jint length = env->CallNonvirtualIntMethod(direct, buffer, limit);
    ASSERT_FALSE(failOnException(env, "limit"));
    auto* address = static_cast<uint8_t*>(env->GetDirectBufferAddress(direct));
    ASSERT_NE(address, nullptr);
    // Copies the bytes out while the buffer is still referenced. Once the local reference is gone,
    // the memory behind the address may be released with the buffer.
    EXPECT_EQ(std::vector<uint8_t>(address, address + length), frame);
    env->DeleteLocalRef(direct);
  }
  // An exhausted queue answers null at once and without an exception, so a caller can tell it from
  // an error.
  EXPECT_EQ(env->CallStaticObjectMethod(channel, read), nullptr);
  EXPECT_FALSE(failOnException(env, "readCommand"));
}

// The reader thread reads twice: the first read must wait for a frame, the second must wait until
// the channel is closed and then answer null.
TEST_F(StandinsTest, BlockingReadCommandWaitsUntilAFrameIsQueued) {
  standins::setFramesBlocking(env, true);
  // Filled by the reader once a frame has been queued. The final comparison comes after join,
  // which makes the reader's writes visible to this thread.
  std::vector<uint8_t> got;
  std::thread reader([&] {
    // A JNIEnv belongs to one thread, so the fixture's env must not be used in here. The matching
    // detach is the last step, after the final JNI call.
    JNIEnv* own = standins::attach();
    jclass channel = own->FindClass("com/kelmorant/agent/java/JavaCommunication");
    jmethodID read = own->GetStaticMethodID(channel, "readCommand", "()Ljava/nio/ByteBuffer;");
    jobject direct = own->CallStaticObjectMethod(channel, read);
    if (!failOnException(own, "readCommand") && direct != nullptr) {
      auto* address = static_cast<uint8_t*>(own->GetDirectBufferAddress(direct));
      // Uses the capacity as the length, which works because the buffer is exactly as large as its
      // frame, 3 bytes here.
      got.assign(address, address + own->GetDirectBufferCapacity(direct));
      own->DeleteLocalRef(direct);
    }
    jobject end = own->CallStaticObjectMethod(channel, read);
    EXPECT_FALSE(failOnException(own, "readCommand"));
    EXPECT_EQ(end, nullptr);
    own->DeleteLocalRef(channel);
    standins::detach();
  });
  // Gives the reader time to get into its first read. A read that wrongly returned null at once
  // would also leave got empty here; it is the comparison at the end that catches it, because got
  // would then never be filled.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(got.empty());
  standins::queueFrame(env, {1, 2, 3});
  // Lets the reader take the frame and enter its second read, so that closing the channel normally
  // meets a reader that is waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Must come before join: the reader sits in a blocking read, and join would wait for it forever.
  standins::closeFrames(env);
  reader.join();
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
}

// Writes twice from one buffer with different lengths. The second argument alone decides how many
// bytes are taken, counted from the start of the buffer, not its capacity of 16.
TEST_F(StandinsTest, WriteCollectsReplyBytesFromTheAgentsDirectBuffer) {
  jclass channel = findClass("com/kelmorant/agent/java/JavaCommunication");
  jmethodID write = staticMethod(channel, "write", "(Ljava/nio/ByteBuffer;I)V");
  ASSERT_NE(write, nullptr);
  uint8_t native[16] = {0xCA, 0xFE, 0xD0, 0x0D, 0, 2, '3', '7'};
  // Wraps the array without copying it, so the array has to outlive each use of the buffer.
  jobject direct = env->NewDirectByteBuffer(native, sizeof native);
  env->CallStaticVoidMethod(channel, write, direct, 4);
  ASSERT_FALSE(failOnException(env, "write"));
  env->CallStaticVoidMethod(channel, write, direct, 8);
  ASSERT_FALSE(failOnException(env, "write"));
  // 4 bytes and then 8 make 12: the writes are appended to each other, and the second starts again
  // at the first byte of the buffer.
  EXPECT_EQ(standins::takeWritten(env),
            (std::vector<uint8_t>{0xCA, 0xFE, 0xD0, 0x0D, 0xCA, 0xFE, 0xD0, 0x0D, 0, 2, '3', '7'}));
  EXPECT_TRUE(standins::takeWritten(env).empty());
}

// Runs two save rounds on the same file name. The first has no content configured and must answer
// false, the second has five bytes configured and must put them into the file.
TEST_F(StandinsTest, FinishSaveWritesTheConfiguredJavaPartIntoTheFileStartSaveNamed) {
  jclass handler = findClass("com/kelmorant/agent/probe/AnnotationHandler");
  jmethodID start = staticMethod(handler, "startSave", "([BZ[Ljava/lang/String;)V");
  jmethodID finish = staticMethod(handler, "finishSave", "()Z");
  ASSERT_TRUE(start && finish);
  std::string name = ::testing::TempDir() + "kmsXXXXXX";
  int fd = mkstemp(&name[0]);
  ASSERT_GE(fd, 0);
  close(fd);
  // The library passes the name's bytes with a terminating zero.
  std::vector<uint8_t> nameBytes(name.c_str(), name.c_str() + name.size() + 1);
  jbyteArray array = env->NewByteArray(static_cast<jsize>(nameBytes.size()));
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(nameBytes.size()), reinterpret_cast<jbyte*>(nameBytes.data()));

  env->CallStaticVoidMethod(handler, start, array, JNI_TRUE, nullptr);
  EXPECT_FALSE(env->CallStaticBooleanMethod(handler, finish)) << "nothing configured: nothing to save";

  // This key holds the bytes to be written and not the return value. That finishSave now answers
  // true follows from there being something to save.
  standins::setAnswerBytes(env, "AnnotationHandler.finishSave.file", {1, 0, 0, 0, 5});
  env->CallStaticVoidMethod(handler, start, array, JNI_FALSE, nullptr);
  EXPECT_TRUE(env->CallStaticBooleanMethod(handler, finish));
  ASSERT_FALSE(failOnException(env, "save"));
  // The file is read right after finishSave returns, so its content has to be complete by then.
  std::ifstream in(name, std::ios::binary);
  std::vector<char> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, (std::vector<char>{1, 0, 0, 0, 5}));
  std::remove(name.c_str());
  // Index 2 is the second startSave, after the first startSave and finishSave. The recorded length
  // includes the terminating zero, and the null string array is recorded as null.
  EXPECT_EQ(standins::calls(env)[2],
            "AnnotationHandler.startSave(byte[" + std::to_string(nameBytes.size()) + "],false,null)");
}

// Breaks a JNI rule on purpose to show that the VM's complaints really reach the captured output.
// Without this proof, the empty output expected after the member look-ups would say little.
TEST_F(StandinsTest, VmOutputShowsCheckJniWarnings) {
  // A JNI call with an exception pending is what -Xcheck:jni reports.
  jclass error = findClass("java/lang/IllegalStateException");
  env->ThrowNew(error, "pending on purpose");
  jclass again = env->FindClass("java/lang/Object");
  env->ExceptionClear();
  env->DeleteLocalRef(again);
  EXPECT_NE(standins::takeVmOutput().find("WARNING"), std::string::npos);
}

}  // namespace
