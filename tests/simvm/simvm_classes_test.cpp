// Declared classes: CLASS_LOAD with their methods and fields, requested
// class loads, the class-load hook and classes backed by real Java classes.
#include <pthread.h>

#include "simvm/SimVmFixture.h"

namespace simvm {
namespace {

class SimVmClasses : public SimVmTest {
 protected:
  // Later tests rely on these numbers and on the method order: one interface, two static and two
  // own instance fields, with price at index 1 and make at index 2. The trailing true marks a
  // static method.
  SimClass* declareItem() {
    ClassSpec base;
    base.name = "demo/Base";
    base.instanceFields = {{"tag", "I"}};
    EXPECT_NE(vm->declareClass(base), nullptr);
    ClassSpec itf;
    itf.name = "demo/Priced";
    itf.superName = "";
    EXPECT_NE(vm->declareClass(itf), nullptr);
    ClassSpec decl;
    decl.name = "demo/Item";
    decl.superName = "demo/Base";
    decl.interfaces = {"demo/Priced"};
    decl.methods = {{"<init>", "()V", 3, 4}, {"price", "()I", 5, 9}, {"make", "(I)Ldemo/Item;", 11, 14, true}};
    decl.staticFields = {{"count", "J"}, {"first", "Ldemo/Item;"}};
    decl.instanceFields = {{"name", "Ljava/lang/String;"}, {"price", "I"}};
    SimClass* cls = vm->declareClass(decl);
    EXPECT_NE(cls, nullptr);
    return cls;
  }
};

TEST_F(SimVmClasses, ClassLoadNamesTheClassItsMethodsAndFields) {
  SimClass* item = declareItem();
  ASSERT_NE(item, nullptr);
  // Enables just CLASS_LOAD, so one event is expected although a base class and an interface are
  // declared too.
  onLoad("events=42");
  SimThread& t = vm->startThread({"loader"});
  t.run([&](SimThread& self) { self.loadClass(*item); });
  auto loads = rec->eventsOf(JVMPI_EVENT_CLASS_LOAD);
  ASSERT_EQ(loads.size(), 1u);
  const recorder::Event& e = loads[0];
  EXPECT_FALSE(e.requested);
  EXPECT_EQ(e.env, t.env());
  EXPECT_EQ(e.name, "demo/Item");
  EXPECT_EQ(e.object, item->id());
  EXPECT_EQ(e.numInterfaces, 1);
  EXPECT_EQ(e.numStatics, 2);
  // Only the fields demo/Item declares itself count; the inherited tag shows up in the slot types
  // below, not here.
  EXPECT_EQ(e.numInstances, 2);
  ASSERT_EQ(e.methodNames.size(), 3u);
  EXPECT_EQ(e.methodNames[1], "price()I");
  EXPECT_EQ(e.methodIds[1], item->method("price")->id());
  // Goes the other way, from the recorded id back to the declared method.
  EXPECT_EQ(vm->methodOf(e.methodIds[2]), item->method("make"));
  EXPECT_TRUE(item->loaded());
  // Own instance fields first, then the super class's.
  EXPECT_EQ(item->instanceSlotTypes(), (std::vector<jint>{JVMPI_CLASS, JVMPI_INT, JVMPI_INT}));
  EXPECT_EQ(item->superClass(), vm->findClass("demo/Base"));
}

TEST_F(SimVmClasses, RequestedClassLoadArrivesOnTheRequestingThreadBeforeTheRequestReturns) {
  SimClass* item = declareItem();
  ASSERT_NE(item, nullptr);
  onLoad("");  // CLASS_LOAD not enabled: requested events come all the same
  SimThread& t = vm->startThread({"worker"});
  // Starts as something other than JVMPI_SUCCESS, so the check fails if the body never gets to the
  // request.
  jint rc = -5;
  pthread_t native{};
  size_t seenBeforeReturn = 0;
  t.run([&](SimThread&) {
    native = pthread_self();
    jobjectID cls = vm->jvmpi()->GetMethodClass(item->method("price")->id());
    EXPECT_EQ(cls, item->id());
    rc = rec->request(JVMPI_EVENT_CLASS_LOAD, cls);
    // Counted inside the body, straight after the request. A count taken after run would also
    // accept an event that arrived late.
    seenBeforeReturn = rec->count(JVMPI_EVENT_CLASS_LOAD);
  });
  EXPECT_EQ(rc, JVMPI_SUCCESS);
  EXPECT_EQ(seenBeforeReturn, 1u);
  auto loads = rec->eventsOf(JVMPI_EVENT_CLASS_LOAD);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_TRUE(loads[0].requested);
  // Set by Recorder::request through its per-thread flag, so it shows that the event came during
  // the call and on the same thread.
  EXPECT_TRUE(loads[0].insideRequest);
  EXPECT_TRUE(pthread_equal(loads[0].thread, native));
  EXPECT_EQ(loads[0].env, t.env());
  EXPECT_EQ(loads[0].methodIds.size(), 3u);

  // Ids the VM never gave out must give null and JVMPI_FAIL, and must not add an event: the count
  // stays at 1.
  EXPECT_EQ(vm->jvmpi()->GetMethodClass(reinterpret_cast<jmethodID>(0x10)), nullptr);
  EXPECT_EQ(rec->request(JVMPI_EVENT_CLASS_LOAD, reinterpret_cast<void*>(0x20)), JVMPI_FAIL);
  EXPECT_EQ(rec->count(JVMPI_EVENT_CLASS_LOAD), 1u);
}

class SimVmClassHook : public SimVmClasses {
 protected:
  // Offers the real bytes of java/lang/Object to the hook and keeps a copy in original for
  // comparison. The mode must be set before loadClass, because notifyEvent reads it when the hook
  // arrives. Modes: 0 keeps the bytes, 1 copies them through malloc_f, 2 answers with foreign
  // ones.
  void loadObjectBytes(int mode, const std::string& options) {
    std::vector<uint8_t> bytes = vm->classFileBytes("java/lang/Object");
    ASSERT_GT(bytes.size(), 4u);
    ASSERT_EQ(bytes[0], 0xCA);
    ASSERT_EQ(bytes[1], 0xFE);
    original = bytes;
    ClassSpec decl;
    decl.name = "java/lang/Object";
    decl.superName = "";
    decl.classBytes = bytes;
    cls = vm->declareClass(decl);
    ASSERT_NE(cls, nullptr);
    onLoad(options);
    rec->hookMode = mode;
    vm->mainThread().run([&](SimThread& self) { self.loadClass(*cls); });
  }
  SimClass* cls = nullptr;
  std::vector<uint8_t> original;
};

TEST_F(SimVmClassHook, UnchangedBytesAreToldFromRewrittenOnes) {
  loadObjectBytes(0, "events=35:42");
  auto hooks = rec->eventsOf(JVMPI_EVENT_CLASS_LOAD_HOOK);
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0].size, static_cast<jint>(original.size()));
  SimClass::HookResult r = cls->hookResult();
  EXPECT_TRUE(r.posted);
  // In mode 0 the recorder hands back the very pointer it was offered, which must not count as a
  // rewrite.
  EXPECT_FALSE(r.rewritten);
  EXPECT_EQ(r.bytes, original);
  // The hook comes before the load.
  auto events = rec->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, JVMPI_EVENT_CLASS_LOAD_HOOK);
  EXPECT_EQ(events[1].type, JVMPI_EVENT_CLASS_LOAD);
}

// The copy holds the same bytes as the original, so what makes it a rewrite is where the buffer
// comes from, not a difference in content.
TEST_F(SimVmClassHook, BytesFromMallocFCountAsRewritten) {
  loadObjectBytes(1, "events=35");
  SimClass::HookResult r = cls->hookResult();
  EXPECT_TRUE(r.posted);
  EXPECT_TRUE(r.rewritten);
  EXPECT_EQ(r.bytes, original);
}

TEST_F(SimVmClassHook, BytesNotFromMallocFAreRefused) {
  // This test provokes a problem on purpose and checks for exactly one below, so the fixture must
  // not expect none.
  expectNoProblems = false;
  loadObjectBytes(2, "events=35");
  SimClass::HookResult r = cls->hookResult();
  EXPECT_FALSE(r.rewritten);
  // The four foreign bytes are dropped and the class keeps the ones it was declared with.
  EXPECT_EQ(r.bytes, original);
  ASSERT_EQ(vm->problems().size(), 1u);
  EXPECT_NE(vm->problems()[0].find("malloc_f"), std::string::npos);
}

// The recorder would rewrite the class if asked, but only CLASS_LOAD is enabled, so the hook is
// never posted and the load still arrives.
TEST_F(SimVmClassHook, NoHookWhileItIsNotEnabled) {
  loadObjectBytes(1, "events=42");
  EXPECT_FALSE(cls->hookResult().posted);
  EXPECT_EQ(rec->count(JVMPI_EVENT_CLASS_LOAD_HOOK), 0u);
  EXPECT_EQ(rec->count(JVMPI_EVENT_CLASS_LOAD), 1u);
}

// Ids of a Java-backed class must be the ones JNI itself returns. sleep is declared static and
// looked up with GetStaticMethodID; getId is an instance method and goes through GetMethodID.
TEST_F(SimVmClasses, JavaBackedClassesCarryTheRealMethodIds) {
  ClassSpec decl;
  decl.name = "java/lang/Thread";
  decl.javaBacked = true;
  decl.methods = {{"sleep", "(J)V", 0, 0, true}, {"getId", "()J"}};
  SimClass* cls = vm->declareClass(decl);
  ASSERT_NE(cls, nullptr);
  JNIEnv* env = vm->hostEnv();
  jclass thread = env->FindClass("java/lang/Thread");
  EXPECT_EQ(cls->method("sleep")->id(), env->GetStaticMethodID(thread, "sleep", "(J)V"));
  EXPECT_EQ(cls->method("getId")->id(), env->GetMethodID(thread, "getId", "()J"));
  EXPECT_TRUE(env->IsSameObject(cls->realClass(), thread));
  // The class object's identity and the real class map onto each other.
  jobject real = vm->jvmpi()->jobjectID2jobject(cls->id());
  EXPECT_TRUE(env->IsSameObject(real, thread));
  EXPECT_EQ(vm->jvmpi()->jobject2jobjectID(thread), cls->id());
  env->DeleteLocalRef(real);
  env->DeleteLocalRef(thread);
}

TEST_F(SimVmClasses, BadDeclarationsAreRefusedWithAReason) {
  struct Case {
    const char* name;
    bool javaBacked;
    MethodSpec method;
    const char* reason;
  };
  // Has to succeed first, so that the first case below really is a second declaration of
  // demo/Twice.
  ClassSpec first;
  first.name = "demo/Twice";
  ASSERT_NE(vm->declareClass(first), nullptr);
  const Case cases[] = {
      {"demo/Twice", false, {"run", "()V"}, "declared twice"},
      {"no/Such", true, {"run", "()V"}, "not on the class path"},
      {"java/lang/String", true, {"noSuchMethod", "()V"}, "has no method"},
      {"", false, {"run", "()V"}, "needs a name"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all of them share the same checks.
    SCOPED_TRACE(c.name);
    ClassSpec decl;
    decl.name = c.name;
    decl.javaBacked = c.javaBacked;
    decl.methods = {c.method};
    std::string error;
    EXPECT_EQ(vm->declareClass(decl, &error), nullptr);
    // Looks for a part of the message only, so the wording around it may change.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // The failed lookups of no/Such and noSuchMethod must not leave an exception report in the JVM's
  // output.
  EXPECT_EQ(vm->jvmOutput().find("Exception"), std::string::npos);
}

// A class is known by its object's id, which changes when the object moves, while its method ids
// stay valid. The old id is saved first because item->id() already returns the new one after the
// move.
TEST_F(SimVmClasses, UnloadAndMoveOfAClassObject) {
  SimClass* item = declareItem();
  ASSERT_NE(item, nullptr);
  // Enables loading, unloading and object moves, one number each.
  onLoad("events=42:43:6");
  SimThread& t = vm->startThread({"loader"});
  t.run([&](SimThread& self) { self.loadClass(*item); });
  jobjectID before = item->id();
  jobjectID after = vm->move(before);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(item->id(), after);
  // An unchanged method id must now lead to the new class id.
  EXPECT_EQ(vm->jvmpi()->GetMethodClass(item->method("price")->id()), after);
  auto moves = rec->eventsOf(JVMPI_EVENT_OBJECT_MOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].object, before);
  EXPECT_EQ(moves[0].object2, after);

  t.run([&](SimThread& self) { self.unloadClass(*item); });
  auto unloads = rec->eventsOf(JVMPI_EVENT_CLASS_UNLOAD);
  ASSERT_EQ(unloads.size(), 1u);
  // The unload has to name the class by its id after the move, not by the one it was loaded with.
  EXPECT_EQ(unloads[0].object, after);
  EXPECT_TRUE(item->unloaded());
  for (SimClass* c : vm->loadedClasses()) EXPECT_NE(c, item);
}

}  // namespace
}  // namespace simvm

namespace simvm {
namespace {

// The stand-in hooks as rewritten code calls them, with the recorder's native
// behind them calling a hook again: the inner call does nothing.
TEST_F(SimVmTest, StandInHookReachedInsideAHookDoesNothing) {
  // Stays false on each early return in the body, so a failed setup fails the test instead of
  // passing unnoticed.
  bool ok = false;
  std::vector<std::string> calls;
  vm->mainThread().run([&](SimThread& t) {
    JNIEnv* env = t.env();
    jclass answers = env->FindClass("com/kelmorant/agent/standin/Answers");
    jmethodID setBoolean = env->GetStaticMethodID(answers, "setBoolean", "(Ljava/lang/String;Z)V");
    jstring key = env->NewStringUTF("InstrumentationCallee.record");
    env->CallStaticVoidMethod(answers, setBoolean, key, JNI_TRUE);
    if (env->ExceptionCheck()) return;
    jclass callee = env->FindClass("com/kelmorant/agent/InstrumentationCallee");
    jmethodID enter = env->GetStaticMethodID(callee, "__kelmorant_enterMethod", "(SSS)V");
    jmethodID enterConstructor = env->GetStaticMethodID(callee, "__kelmorant_enterConstructor", "(SSS)V");
    if (env->ExceptionCheck() || !enter || !enterConstructor) return;
    env->CallStaticVoidMethod(callee, enter, jshort{7}, jshort{0}, jshort{3});
    if (env->ExceptionCheck()) return;
    // The native calls the hook once more on this thread, so a count of 1 shows that the inner
    // call did not get through to it.
    ok = rec->enterMethodCalls == 1 && !rec->lastExplicitEntry;
    env->CallStaticVoidMethod(callee, enterConstructor, jshort{8}, jshort{0}, jshort{4});
    // The constructor hook reaches the same native with the explicit flag set. The count goes from
    // 1 to 2, so here too the inner call adds nothing.
    ok = ok && !env->ExceptionCheck() && rec->enterMethodCalls == 2 && rec->lastExplicitEntry;
    jclass log = env->FindClass("com/kelmorant/agent/standin/CallLog");
    jmethodID take = env->GetStaticMethodID(log, "take", "()[Ljava/lang/String;");
    auto texts = static_cast<jobjectArray>(env->CallStaticObjectMethod(log, take));
    // Checks for a null array and a pending exception before each round, because neither allows
    // the JNI calls in the body.
    for (jsize i = 0; texts && !env->ExceptionCheck() && i < env->GetArrayLength(texts); ++i) {
      auto s = static_cast<jstring>(env->GetObjectArrayElement(texts, i));
      const char* chars = env->GetStringUTFChars(s, nullptr);
      calls.push_back(chars);
      env->ReleaseStringUTFChars(s, chars);
      env->DeleteLocalRef(s);
    }
    // Prints the exception, then clears it, so it is not left pending on the simulated thread.
    if (env->ExceptionCheck()) {
      env->ExceptionDescribe();
      env->ExceptionClear();
    }
  });
  EXPECT_TRUE(ok) << rec->enterMethodCalls.load();
  // The logged texts show the first and last arguments. The inner calls pass 1 as the first, so
  // had they been logged, entries with (1,3) and (1,4) would appear as well.
  EXPECT_EQ(calls, (std::vector<std::string>{"InstrumentationCallee.__kelmorant_enterMethod(7,3)",
                                             "InstrumentationCallee.__kelmorant_enterConstructor(8,4)"}));
}

}  // namespace
}  // namespace simvm
