// Real Java code under the simulated interface (JvmtiBridge): javac classes
// loaded and run on the real VM reach the recording agent as a VM with the
// interface would show them: hooks whose answer is the class the VM defines,
// CLASS_LOAD with the real method ids and line ranges, real threads with
// their own environments, stacks and states.
#include <fstream>
#include <iterator>

#include "simvm/SimVmFixture.h"

namespace simvm {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixture's VM, made with the programs on the class path and the bridge attached.
class ProgramTest : public SimVmTest {
 protected:
  void SetUp() override {
    SimVm::Options options;
    options.classPath = SimVm::defaultClassPath();
    options.classPath.push_back(SIMVM_PROGRAMS_DIR);
    options.jvmOptions = {"-Xverify:all"};
    std::string error;
    vm = SimVm::create(options, &error);
    ASSERT_NE(vm, nullptr) << error;
    ASSERT_NE(vm->attachJvmti(&error), nullptr) << error;
    ASSERT_TRUE(vm->loadAgent(SIMVM_RECORDER_PATH, &error)) << error;
    auto entry = reinterpret_cast<recorder::Recorder* (*)()>(vm->agentSymbol("simvmRecorder"));
    ASSERT_NE(entry, nullptr);
    rec = entry();
    rec->clear();
    rec->setHookSwap({}, {});
    ASSERT_EQ(vm->callOnLoad("events=all"), 0);
    vm->announce(vm->mainThread());
  }

  // Runs a static method of a program class on "main"; false when it threw.
  bool callOnMain(const char* cls, const char* method, const char* signature, jstring arg = nullptr) {
    bool ok = false;
    vm->mainThread().run([&](SimThread& t) {
      JNIEnv* env = t.env();
      jclass c = env->FindClass(cls);
      jmethodID m = c ? env->GetStaticMethodID(c, method, signature) : nullptr;
      if (m) env->CallStaticVoidMethod(c, m, arg);
      ok = m && !env->ExceptionCheck();
      if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
      }
    });
    return ok;
  }

  jmethodID staticMethod(const char* cls, const char* name, const char* signature) {
    JNIEnv* env = vm->hostEnv();
    jclass c = env->FindClass(cls);
    jmethodID m = c ? env->GetStaticMethodID(c, name, signature) : nullptr;
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->DeleteLocalRef(c);
    return m;
  }

  const recorder::Event* classLoad(const std::string& name) {
    loads_ = rec->eventsOf(JVMPI_EVENT_CLASS_LOAD);
    for (const recorder::Event& e : loads_)
      if (e.name == name) return &e;
    return nullptr;
  }

  // The environment THREAD_START named for a thread; null when none did.
  JNIEnv* startedThread(const std::string& name) {
    for (const recorder::Event& e : rec->eventsOf(JVMPI_EVENT_THREAD_START))
      if (e.name == name) return e.threadEnv;
    return nullptr;
  }

  std::vector<recorder::Event> loads_;
};

TEST_F(ProgramTest, HookIsOfferedTheClassFileAndTheVmDefinesTheAgentsBytes) {
  std::vector<uint8_t> original = readFile(std::string(SIMVM_PROGRAMS_DIR) + "/simvmprog/Greeting.class");
  std::vector<uint8_t> swapped = readFile(std::string(SIMVM_PROGRAMS_ALT_DIR) + "/simvmprog/Greeting.class");
  ASSERT_FALSE(original.empty());
  ASSERT_FALSE(swapped.empty());
  rec->setHookSwap(original, swapped);

  std::string said;
  vm->mainThread().run([&](SimThread& t) {
    JNIEnv* env = t.env();
    jclass c = env->FindClass("simvmprog/Greeting");
    jmethodID m = c ? env->GetStaticMethodID(c, "text", "()Ljava/lang/String;") : nullptr;
    auto s = m ? static_cast<jstring>(env->CallStaticObjectMethod(c, m)) : nullptr;
    if (s && !env->ExceptionCheck()) {
      const char* chars = env->GetStringUTFChars(s, nullptr);
      said = chars;
      env->ReleaseStringUTFChars(s, chars);
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
  });
  EXPECT_EQ(said, "swapped greeting");
  size_t offered = 0;
  for (const recorder::Event& e : rec->eventsOf(JVMPI_EVENT_CLASS_LOAD_HOOK)) {
    offered += e.classBytes == original;
    EXPECT_EQ(e.env, vm->mainThread().env());
  }
  EXPECT_EQ(offered, 1u);
}

TEST_F(ProgramTest, SimulatedVmsOwnClassesAreNotOffered) {
  for (const recorder::Event& e : rec->eventsOf(JVMPI_EVENT_CLASS_LOAD)) EXPECT_NE(e.name.rfind("simvm/", 0), 0u);
  // simvm/Support was loaded when the agent's natives were bound, before the
  // hook was on; a class of the program is offered and announced.
  ASSERT_TRUE(callOnMain("simvmprog/Stacks", "twice", "(I)I"));
  EXPECT_NE(classLoad("simvmprog/Stacks"), nullptr);
  EXPECT_EQ(classLoad("simvm/Support"), nullptr);
}

TEST_F(ProgramTest, ClassLoadCarriesTheRealMethodIdsAndLineRanges) {
  vm->mainThread().run([&](SimThread& t) {
    jclass c = t.env()->FindClass("simvmprog/Stacks");
    t.env()->DeleteLocalRef(c);
  });
  const recorder::Event* load = classLoad("simvmprog/Stacks");
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->env, vm->mainThread().env());
  struct Expected {
    const char* name;
    const char* signature;
    jint start, end;
  };
  const Expected methods[] = {{"twice", "(I)I", 61, 62}, {"deep1", "()V", 34, 35}, {"release", "()V", 27, 31}};
  for (const Expected& m : methods) {
    jmethodID id = staticMethod("simvmprog/Stacks", m.name, m.signature);
    ASSERT_NE(id, nullptr) << m.name;
    size_t i = 0;
    while (i < load->methodNames.size() && load->methodNames[i] != std::string(m.name) + m.signature) ++i;
    ASSERT_LT(i, load->methodNames.size()) << m.name;
    EXPECT_EQ(load->methodIds[i], id) << m.name;
    EXPECT_EQ(load->methodLines[i], std::make_pair(m.start, m.end)) << m.name;
  }
  EXPECT_EQ(load->numStatics, 3);  // lock, ready, released
  EXPECT_EQ(load->numInstances, 0);

  // GetMethodClass names the class of the event; a request repeats it.
  jobjectID id = vm->jvmpi()->GetMethodClass(staticMethod("simvmprog/Stacks", "twice", "(I)I"));
  EXPECT_EQ(id, load->object);
  rec->clear();
  ASSERT_EQ(rec->request(JVMPI_EVENT_CLASS_LOAD, id), JVMPI_SUCCESS);
  std::vector<recorder::Event> requested = rec->eventsOf(JVMPI_EVENT_CLASS_LOAD);
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_TRUE(requested[0].requested);
  EXPECT_EQ(requested[0].name, "simvmprog/Stacks");
  EXPECT_EQ(requested[0].methodIds.size(), load->methodIds.size());
}

TEST_F(ProgramTest, ClassLoadedBeforeIsAnnouncedOnRequest) {
  jmethodID size = nullptr;
  {
    JNIEnv* env = vm->hostEnv();
    jclass list = env->FindClass("java/util/ArrayList");
    size = env->GetMethodID(list, "size", "()I");
    env->DeleteLocalRef(list);
  }
  ASSERT_NE(size, nullptr);
  jobjectID id = vm->jvmpi()->GetMethodClass(size);
  ASSERT_NE(id, nullptr);
  rec->clear();
  ASSERT_EQ(rec->request(JVMPI_EVENT_CLASS_LOAD, id), JVMPI_SUCCESS);
  const recorder::Event* load = classLoad("java/util/ArrayList");
  ASSERT_NE(load, nullptr);
  EXPECT_TRUE(load->requested);
  EXPECT_EQ(load->object, id);
  bool found = false;
  for (size_t i = 0; i < load->methodIds.size(); ++i) found |= load->methodIds[i] == size;
  EXPECT_TRUE(found);
  // The identity stands for the class object both ways.
  jobject cls = vm->jvmpi()->jobjectID2jobject(id);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(vm->jvmpi()->jobject2jobjectID(cls), id);
  EXPECT_EQ(rec->request(JVMPI_EVENT_CLASS_LOAD, reinterpret_cast<void*>(0x10)), JVMPI_FAIL);
}

TEST_F(ProgramTest, NamedThreadStartsAndEndsWithItsOwnEnvironment) {
  JNIEnv* env = vm->hostEnv();
  jstring name = env->NewStringUTF("named-one");
  jobject global = env->NewGlobalRef(name);
  ASSERT_TRUE(callOnMain("simvmprog/Stacks", "runNamed", "(Ljava/lang/String;)V", static_cast<jstring>(global)));
  env->DeleteGlobalRef(global);
  env->DeleteLocalRef(name);

  const recorder::Event* start = nullptr;
  std::vector<recorder::Event> starts = rec->eventsOf(JVMPI_EVENT_THREAD_START);
  for (const recorder::Event& e : starts)
    if (e.name == "named-one") start = &e;
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->group, "main");
  EXPECT_EQ(start->env, start->threadEnv);  // posted on the thread itself
  EXPECT_NE(start->threadEnv, vm->mainThread().env());
  EXPECT_TRUE(start->jniWorks);
  EXPECT_NE(start->object, nullptr);
  bool ended = false;
  for (const recorder::Event& e : rec->eventsOf(JVMPI_EVENT_THREAD_END)) ended |= e.env == start->threadEnv;
  EXPECT_TRUE(ended);
}

TEST_F(ProgramTest, CallTraceAndStatusOfARealThreadComeFromItsStack) {
  ASSERT_TRUE(callOnMain("simvmprog/Stacks", "start", "()V"));
  JNIEnv* stacker = nullptr;
  ASSERT_TRUE(eventually([&] { return (stacker = startedThread("stacker")) != nullptr; }));
  jint status = 0;
  ASSERT_TRUE(eventually([&] { return (status = vm->jvmpi()->GetThreadStatus(stacker)) == JVMPI_THREAD_CONDVAR_WAIT; }))
      << status;

  std::vector<JVMPI_CallFrame> frames(20);
  JVMPI_CallTrace trace{stacker, 0, frames.data()};
  vm->jvmpi()->GetCallTrace(&trace, 20);
  ASSERT_GT(trace.num_frames, 3);
  jmethodID deep1 = staticMethod("simvmprog/Stacks", "deep1", "()V");
  jmethodID deep2 = staticMethod("simvmprog/Stacks", "deep2", "()V");
  jmethodID deep3 = staticMethod("simvmprog/Stacks", "deep3", "()V");
  jint at = 0;
  while (at < trace.num_frames && frames[at].method_id != deep3) ++at;
  ASSERT_LT(at + 2, trace.num_frames);
  EXPECT_EQ(frames[at].lineno, 46);  // lock.wait()
  EXPECT_EQ(frames[at + 1].method_id, deep2);
  EXPECT_EQ(frames[at + 1].lineno, 38);
  EXPECT_EQ(frames[at + 2].method_id, deep1);
  EXPECT_EQ(frames[at + 2].lineno, 34);
  // The frames above are the JDK's wait, innermost first.
  EXPECT_GT(at, 0);

  // A shorter depth keeps the innermost frames.
  JVMPI_CallTrace shorter{stacker, 0, frames.data()};
  vm->jvmpi()->GetCallTrace(&shorter, 1);
  EXPECT_EQ(shorter.num_frames, 1);

  ASSERT_TRUE(callOnMain("simvmprog/Stacks", "release", "()V"));
  EXPECT_TRUE(eventually([&] {
    for (const recorder::Event& e : rec->eventsOf(JVMPI_EVENT_THREAD_END))
      if (e.env == stacker) return true;
    return false;
  }));
}

TEST_F(ProgramTest, MainAnswersFromItsRealFramesWhileItRunsJava) {
  // "main" is the simulated VM's own thread, announced by it, running real Java.
  std::vector<JVMPI_CallFrame> frames(10);
  JVMPI_CallTrace trace{vm->mainThread().env(), 0, frames.data()};
  vm->jvmpi()->GetCallTrace(&trace, 10);
  EXPECT_EQ(trace.num_frames, 0);  // idle: no Java frames
  EXPECT_EQ(vm->jvmpi()->GetThreadObject(vm->mainThread().env()), vm->mainThread().objectId());
  size_t mainStarts = 0;
  for (const recorder::Event& e : rec->eventsOf(JVMPI_EVENT_THREAD_START)) mainStarts += e.name == "main";
  EXPECT_EQ(mainStarts, 1u);
}

}  // namespace
}  // namespace simvm

namespace simvm {
namespace {

// Whether java.base reads the unnamed module of simvm/Support, where the
// calls of rewritten classes go; -1 when it cannot be asked.
int baseReadsSupport(JNIEnv* env) {
  jclass classClass = env->FindClass("java/lang/Class");
  jclass moduleClass = env->FindClass("java/lang/Module");
  jclass object = env->FindClass("java/lang/Object");
  jclass support = env->FindClass("simvm/Support");
  if (env->ExceptionCheck() || !classClass || !moduleClass || !object || !support) return -1;
  jmethodID getModule = env->GetMethodID(classClass, "getModule", "()Ljava/lang/Module;");
  jmethodID canRead = env->GetMethodID(moduleClass, "canRead", "(Ljava/lang/Module;)Z");
  if (env->ExceptionCheck() || !getModule || !canRead) return -1;
  jobject base = env->CallObjectMethod(object, getModule);
  if (env->ExceptionCheck() || !base) return -1;
  jobject unnamed = env->CallObjectMethod(support, getModule);
  if (env->ExceptionCheck() || !unnamed) return -1;
  jboolean reads = env->CallBooleanMethod(base, canRead, unnamed);
  if (env->ExceptionCheck()) return -1;
  return reads ? 1 : 0;
}

// Loads a class on "main"; false when it cannot be found.
bool loadOnMain(SimVm& vm, const char* name) {
  bool ok = false;
  vm.mainThread().run([&](SimThread& t) {
    jclass c = t.env()->FindClass(name);
    ok = c != nullptr && !t.env()->ExceptionCheck();
    if (t.env()->ExceptionCheck()) t.env()->ExceptionClear();
    t.env()->DeleteLocalRef(c);
  });
  return ok;
}

TEST_F(ProgramTest, ModuleOfARewrittenClassReadsTheModuleItsHooksLiveIn) {
  int reads = -1;
  vm->mainThread().run([&](SimThread& t) { reads = baseReadsSupport(t.env()); });
  EXPECT_EQ(reads, 0);
  rec->hookMode = 0;
  ASSERT_TRUE(loadOnMain(*vm, "java/util/zip/Adler32"));  // offered, left as it is
  vm->mainThread().run([&](SimThread& t) { reads = baseReadsSupport(t.env()); });
  EXPECT_EQ(reads, 0);
  rec->hookMode = 1;  // new bytes (a copy) for every class
  ASSERT_TRUE(loadOnMain(*vm, "java/util/zip/CRC32C"));
  vm->mainThread().run([&](SimThread& t) { reads = baseReadsSupport(t.env()); });
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace simvm

namespace simvm {
namespace {

TEST_F(ProgramTest, RealThreadIsSuspendedAndResumedForReal) {
  ASSERT_TRUE(callOnMain("simvmprog/Stacks", "start", "()V"));
  JNIEnv* stacker = nullptr;
  ASSERT_TRUE(eventually([&] { return (stacker = startedThread("stacker")) != nullptr; }));
  ASSERT_TRUE(eventually([&] { return vm->jvmpi()->GetThreadStatus(stacker) == JVMPI_THREAD_CONDVAR_WAIT; }));
  vm->jvmpi()->SuspendThread(stacker);
  EXPECT_EQ(vm->jvmpi()->GetThreadStatus(stacker), JVMPI_THREAD_CONDVAR_WAIT | JVMPI_THREAD_SUSPENDED);
  // Released while suspended, it cannot end until it is resumed.
  ASSERT_TRUE(callOnMain("simvmprog/Stacks", "release", "()V"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rec->count(JVMPI_EVENT_THREAD_END), 0u);
  vm->jvmpi()->ResumeThread(stacker);
  EXPECT_TRUE(eventually([&] { return rec->count(JVMPI_EVENT_THREAD_END) == 1; }));
}

}  // namespace
}  // namespace simvm
