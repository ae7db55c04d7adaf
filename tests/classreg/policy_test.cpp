// Method policies through the stand-in VedraskRecorder in a real VM under
// -Xcheck:jni: the Java half's policy method is asked once per pseudo record
// with the record's kind and name, never for ordinary methods, and a
// throwing recorder leaves no exception behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "LiveRegistryFixture.h"
#include "shared/ClassData.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveProfiling.h"
#include "shared/MethodDesc.h"
#include "shared/MethodPolicy.h"
#include "shared/SessionConfig.h"
#include "standins/Jvm.h"
#include "standins/StandIns.h"

// Declared by hand so that the tests can both register this native with the recorder class and
// call it directly with arguments of their choice. After the environment and class come the
// reflected policy method, the id field and three relative/value pairs; kUpdateSignature has to
// follow the same order.
extern "C" JNIEXPORT void JNICALL Java_com_kelmorant_agent_java_VedraskRecorder_updatePolicies0(
    JNIEnv* env, jclass recorderClass, jobject getPolicy, jobject id, jobject slowRelative,
    jobject slowValue, jobject verySlowRelative, jobject verySlowValue, jobject stalledRelative,
    jobject stalledValue);

namespace {

using namespace classregtest;
using Helper = LiveClassProfilingHelper;

const char* const kRecorder = "com/kelmorant/agent/java/VedraskRecorder";
const char* const kPolicy = "com/kelmorant/agent/java/VedraskRecorder$Policy";
// One Method and seven Fields, matching the eight objects the native takes. The VM finds the
// native by name and descriptor together, so a mismatch would fail the RegisterNatives check in
// SetUp.
const char* const kUpdateSignature =
    "(Ljava/lang/reflect/Method;Ljava/lang/reflect/Field;Ljava/lang/reflect/Field;Ljava/lang/reflect/Field;"
    "Ljava/lang/reflect/Field;Ljava/lang/reflect/Field;Ljava/lang/reflect/Field;Ljava/lang/reflect/Field;)V";

// The tests fill this by position: {3, true, 100, false, 0, true, 500} means id 3, a relative slow
// threshold of 100, a very slow threshold of 0 that is not relative, and a relative stalled
// threshold of 500.
struct PolicyValues {
  int id;
  bool slowRelative;
  int slowValue;
  bool verySlowRelative;
  int verySlowValue;
  bool stalledRelative;
  int stalledValue;
};

// The start-up without the VM profiling interface: Java objects as monitors.
class Policies : public ::testing::Test {
 protected:
  void SetUp() override {
    env = standins::attachFresh();
    ASSERT_NE(env, nullptr);
    recorder = static_cast<jclass>(env->NewGlobalRef(env->FindClass(kRecorder)));
    ASSERT_NE(recorder, nullptr);
    JNINativeMethod native = {const_cast<char*>("updatePolicies0"), const_cast<char*>(kUpdateSignature),
                              reinterpret_cast<void*>(&Java_com_kelmorant_agent_java_VedraskRecorder_updatePolicies0)};
    // Binding the function explicitly lets announcePolicies in Java reach the one linked into this
    // test, without the VM having to look for it in a loaded library.
    ASSERT_EQ(env->RegisterNatives(recorder, &native, 1), JNI_OK);
    // Both switches are set before the monitor objects and the session are made, so that the
    // session starts up in the mode under test.
    g_profilingInterface = nullptr;
    g_useNativeMonitors = false;
    jclass objectClass = env->FindClass("java/lang/Object");
    // The monitor slots are static and outlive the fixture, so they are filled through pointers
    // here and TearDown walks the same four to empty them.
    for (jobject* monitor : {&LiveProfiling::_heapMonitorObject, &LiveProfiling::_classMonitorObject,
                             &LiveProfiling::_threadMonitorObject, &LiveProfiling::_deadThreadsMonitorObject}) {
      // AllocObject runs no constructor, which is enough here: every Java object can serve as a
      // monitor.
      jobject local = env->AllocObject(objectClass);
      *monitor = env->NewGlobalRef(local);
      // This thread does not return to Java after each test, so a local reference that is not
      // deleted would pile up.
      env->DeleteLocalRef(local);
    }
    env->DeleteLocalRef(objectClass);
    session = new RegistrySession();
    session->setSessionConfig(new SessionConfig());
    // TearDown deletes just the session, so this pointer is borrowed and must not be used once the
    // session is gone.
    registry = session->installClassPart(env);
  }

  void TearDown() override {
    // The session goes before the monitor objects, so that whatever runs during its destruction
    // still finds them.
    delete session;
    // Put back for later tests in the same process, which would otherwise inherit Java objects as
    // monitors.
    g_useNativeMonitors = true;
    for (jobject* monitor : {&LiveProfiling::_heapMonitorObject, &LiveProfiling::_classMonitorObject,
                             &LiveProfiling::_threadMonitorObject, &LiveProfiling::_deadThreadsMonitorObject}) {
      // The slot is cleared along with the reference, since a deleted global reference must not be
      // used again.
      env->DeleteGlobalRef(*monitor);
      *monitor = nullptr;
    }
    standins::reset(env);
    EXPECT_FALSE(env->ExceptionCheck());
    // Comes last so that it also covers warnings caused by the JNI calls of this teardown.
    standins::expectNoVmWarnings();
  }

  // The Java half announces its policy method (once in a real run).
  void announce() {
    // Goes through the Java half, which calls updatePolicies0 with its reflected members. A failed
    // ASSERT leaves this helper alone; the calling test runs on, marked as failed.
    jmethodID m = env->GetStaticMethodID(recorder, "announcePolicies", "()V");
    ASSERT_NE(m, nullptr);
    env->CallStaticVoidMethod(recorder, m);
    ASSERT_FALSE(standins::failOnException(env, "announcePolicies"));
  }

  // Builds a real Policy object in Java and stores it as the recorder's reply under the key. Class
  // records are answered under getClassPolicy with the dotted class name, annotation records under
  // getPolicy with the probe name. A second answer for the same key replaces the first.
  void answer(const std::string& key, const PolicyValues& v) {
    jclass policyClass = env->FindClass(kPolicy);
    jobject policy = env->NewObject(policyClass, env->GetMethodID(policyClass, "<init>", "()V"));
    env->SetIntField(policy, env->GetFieldID(policyClass, "id", "I"), v.id);
    env->SetBooleanField(policy, env->GetFieldID(policyClass, "slowRelative", "Z"), v.slowRelative);
    env->SetIntField(policy, env->GetFieldID(policyClass, "slowValue", "I"), v.slowValue);
    env->SetBooleanField(policy, env->GetFieldID(policyClass, "verySlowRelative", "Z"), v.verySlowRelative);
    env->SetIntField(policy, env->GetFieldID(policyClass, "verySlowValue", "I"), v.verySlowValue);
    env->SetBooleanField(policy, env->GetFieldID(policyClass, "stalledRelative", "Z"), v.stalledRelative);
    env->SetIntField(policy, env->GetFieldID(policyClass, "stalledValue", "I"), v.stalledValue);
    standins::setAnswerObject(env, key.c_str(), policy);
    env->DeleteLocalRef(policy);
    env->DeleteLocalRef(policyClass);
  }

  // Taking the calls empties the log, so each use reports what came since the previous one. Some
  // tests call it just for that effect and ignore the result.
  std::vector<std::string> policyCalls() {
    std::vector<std::string> found;
    for (const std::string& call : standins::takeCalls(env)) {
      // With start position 0, rfind can match at the beginning alone, which makes it a prefix
      // test.
      if (call.rfind("VedraskRecorder.getPolicy(", 0) == 0) found.push_back(call);
    }
    return found;
  }

  JNIEnv* env = nullptr;
  jclass recorder = nullptr;
  RegistrySession* session = nullptr;
  LiveClassProfilingSession* registry = nullptr;
};

TEST_F(Policies, AskedOncePerPseudoRecordWithItsKindAndName) {
  // Creates two pseudo records at once, one for the class demo.Shop and one for its package demo.
  ClassData* shop = Helper::getLoadedClassData("demo/Shop", true, env);
  MethodDesc* probe = registry->getAnnotationMethodDesc("probe.Jdbc", env);
  ASSERT_NE(probe, nullptr);
  // The second request returns the existing record; a duplicate would make the announcement ask
  // twice for probe.Jdbc.
  EXPECT_EQ(registry->getAnnotationMethodDesc("probe.Jdbc", env), probe);
  MethodDesc* serve = new MethodDesc(shop, "serve", 5, "()V", 3, registry, shop->className);
  registry->addMethodDesc(serve, env);
  // Before the announcement nothing is asked.
  EXPECT_TRUE(policyCalls().empty());

  // The package demo gets no answer on purpose: it must be asked all the same and end up without a
  // policy.
  answer("VedraskRecorder.getClassPolicy:demo.Shop", {3, true, 100, false, 0, true, 500});
  answer("VedraskRecorder.getPolicy:probe.Jdbc", {4, false, 0, false, 0, false, 0});
  announce();
  // The questions follow the order of registration. The flag is true for the annotation record and
  // false for the class and package records; serve does not appear.
  EXPECT_EQ(policyCalls(), (std::vector<std::string>{"VedraskRecorder.getPolicy(false,\"demo.Shop\")",
                                                     "VedraskRecorder.getPolicy(false,\"demo\")",
                                                     "VedraskRecorder.getPolicy(true,\"probe.Jdbc\")"}));
  MethodPolicy* policy = shop->classMethodDesc->policy;
  ASSERT_NE(policy, nullptr);
  // The thresholds 100, 0 and 500 all differ, so values bound to the wrong field would show.
  EXPECT_EQ(policy->id, 3);
  EXPECT_TRUE(policy->slowRelative);
  EXPECT_EQ(policy->slowValue, 100);
  EXPECT_FALSE(policy->verySlowRelative);
  EXPECT_EQ(policy->verySlowValue, 0);
  EXPECT_TRUE(policy->stalledRelative);
  EXPECT_EQ(policy->stalledValue, 500);
  EXPECT_TRUE(policy->isActive());
  EXPECT_EQ(shop->packageMethodDesc->policy, nullptr);
  // An answer whose thresholds are all 0 still creates a policy object, though an inactive one. No
  // answer at all leaves the pointer null, as for the package above.
  ASSERT_NE(probe->policy, nullptr);
  EXPECT_EQ(probe->policy->id, 4);
  EXPECT_FALSE(probe->policy->isActive());
  EXPECT_EQ(serve->policy, nullptr);

  // From now on a new pseudo record asks at its registration; an ordinary one never.
  ClassData* other = Helper::getLoadedClassData("demo/Other", true, env);
  // The package record of demo already exists, so demo.Other adds one question rather than two,
  // and run adds none.
  registry->addMethodDesc(new MethodDesc(other, "run", 3, "()V", 3, registry, other->className), env);
  EXPECT_EQ(policyCalls(), std::vector<std::string>{"VedraskRecorder.getPolicy(false,\"demo.Other\")"});
}

TEST_F(Policies, ALaterAnnouncementRefreshesEveryPolicyWithTheFirstBinding) {
  ClassData* shop = Helper::getLoadedClassData("demo/Shop", true, env);
  answer("VedraskRecorder.getClassPolicy:demo.Shop", {3, true, 100, true, 200, true, 300});
  announce();
  MethodPolicy* policy = shop->classMethodDesc->policy;
  ASSERT_NE(policy, nullptr);
  // Set by hand to show that a refresh writes the configured values and leaves the measured ones
  // alone.
  policy->invocationCount = 42;
  policy->runningAverage = 7;
  answer("VedraskRecorder.getClassPolicy:demo.Shop", {5, false, 10, false, 20, false, 30});
  // Other reflected members: the fields in a scrambled order and another method.
  jclass policyClass = env->FindClass(kPolicy);
  // This one field is passed for all seven. If the second binding were used, id would read
  // stalledValue and become 30; the expected 5 proves that the first binding still holds.
  jobject stalled = env->ToReflectedField(policyClass, env->GetFieldID(policyClass, "stalledValue", "I"), JNI_FALSE);
  jclass objectClass = env->FindClass("java/lang/Object");
  jobject hashCode = env->ToReflectedMethod(objectClass, env->GetMethodID(objectClass, "hashCode", "()I"), JNI_FALSE);
  // Called directly because announcePolicies would pass the recorder's own members again.
  Java_com_kelmorant_agent_java_VedraskRecorder_updatePolicies0(env, recorder, hashCode, stalled, stalled, stalled,
                                                                stalled, stalled, stalled, stalled);
  ASSERT_FALSE(env->ExceptionCheck());
  // The refresh writes into the existing object, so pointers to a policy stay valid across
  // announcements.
  EXPECT_EQ(shop->classMethodDesc->policy, policy);
  EXPECT_EQ(policy->id, 5);
  EXPECT_EQ(policy->slowValue, 10);
  EXPECT_EQ(policy->verySlowValue, 20);
  EXPECT_EQ(policy->stalledValue, 30);
  EXPECT_FALSE(policy->slowRelative);
  EXPECT_EQ(policy->invocationCount, 42);
  EXPECT_EQ(policy->runningAverage, 7);
  // No answer now: the thresholds drop to 0, the rest stays.
  standins::clearAnswers(env);
  announce();
  EXPECT_EQ(policy->id, 5);
  EXPECT_EQ(policy->slowValue, 0);
  EXPECT_EQ(policy->verySlowValue, 0);
  EXPECT_EQ(policy->stalledValue, 0);
  // A missing answer does not delete a policy; it becomes inactive because all its thresholds are
  // 0.
  EXPECT_FALSE(policy->isActive());
  EXPECT_EQ(policy->invocationCount, 42);
  env->DeleteLocalRef(stalled);
  env->DeleteLocalRef(hashCode);
  env->DeleteLocalRef(policyClass);
  env->DeleteLocalRef(objectClass);
}

TEST_F(Policies, AThrowingRecorderCountsAsNoPolicy) {
  ClassData* shop = Helper::getLoadedClassData("demo/Shop", true, env);
  MethodDesc* probe = registry->getAnnotationMethodDesc("probe.Jms", env);
  answer("VedraskRecorder.getClassPolicy:demo.Shop", {3, true, 100, false, 0, false, 0});
  announce();
  // Shop has a policy before the recorder starts to throw and the probe has none, so the test
  // covers both outcomes: the first goes inactive, the second stays null.
  ASSERT_NE(shop->classMethodDesc->policy, nullptr);
  policyCalls();
  standins::setAnswerBool(env, "VedraskRecorder.getPolicy.throws", true);
  announce();
  // The native has to clear the Java exception itself, since most JNI calls are not allowed while
  // one is pending.
  EXPECT_FALSE(env->ExceptionCheck());
  // All three records are asked, so an exception for one does not end the round for the rest.
  EXPECT_EQ(policyCalls(), (std::vector<std::string>{"VedraskRecorder.getPolicy(false,\"demo.Shop\")",
                                                     "VedraskRecorder.getPolicy(false,\"demo\")",
                                                     "VedraskRecorder.getPolicy(true,\"probe.Jms\")"}));
  EXPECT_FALSE(shop->classMethodDesc->policy->isActive());
  EXPECT_EQ(probe->policy, nullptr);
  // A record registered while the recorder throws is registered all the same.
  ClassData* other = Helper::getLoadedClassData("demo/Other", true, env);
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(other->classMethodDesc->policy, nullptr);
}

TEST_F(Policies, WithoutAnEnvironmentTheRecorderIsNotCalled) {
  // The announcement comes first so that the null environment below is the one reason left for not
  // asking.
  announce();
  policyCalls();
  ClassData* shop = Helper::getLoadedClassData("demo/Shop", true, nullptr);
  EXPECT_TRUE(policyCalls().empty());
  EXPECT_EQ(shop->classMethodDesc->policy, nullptr);
}

TEST(PoliciesWithoutSession, TheNotInitializedLinesAppearOnce) {
  // Runs in a child process so that its error output can be collected apart and the once-only
  // state is not shared with the other tests. Three calls print one set of lines, and the null
  // arguments show that the function returns before it uses the environment.
  configtest::ChildResult child = configtest::runInChild([] {
    for (int i = 0; i < 3; ++i) {
      Java_com_kelmorant_agent_java_VedraskRecorder_updatePolicies0(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
  EXPECT_EQ(child.exitStatus, 0);
  EXPECT_EQ(configtest::logLines(child.err),
            (std::vector<std::string>{"The native library has not been initialized.",
                                      "Profiling commands will be ignored.",
                                      "Did you forget the -agentpath parameter?"}));
}

}  // namespace
