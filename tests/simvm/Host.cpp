/*
 * Plays the life of a VM around the agent in one process, with a saved snapshot, a real program or
 * a workload as its content. For the latter two it creates the VM, sets the faults, loads and
 * starts the agent, starts the communication thread, runs the content, posts the shut-down where
 * events are used and waits for the agent's clean-up. The caller's signal number is polled in the
 * long waits, so a stop skips ahead to the shut-down, and the same number later forms the exit
 * status.
 */
#include "simvm/Host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "simvm/FrontEndProbe.h"
#include "simvm/JavaHalfThreads.h"
#include "simvm/Program.h"
#include "simvm/SnapshotHost.h"
#include "simvm/Workload.h"

namespace simvm {

namespace {

// The format may hold at most two %s and no other conversion, because both arguments are passed as
// C strings; numbers go through std::to_string first. Unused arguments are ignored.
void say(const char* format, const std::string& a = "", const std::string& b = "") {
  std::fprintf(stderr, "simvm> ");
  std::fprintf(stderr, format, a.c_str(), b.c_str());
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
}

// Answers whether an exception was pending, after printing and clearing it. Most JNI calls are not
// allowed while one is pending, so this has to come before the next of them.
bool clearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// An exit handler takes no arguments, so the path reaches writeCallLog through this global, which
// is set before the handler is registered.
std::string g_callLogPath;

void writeCallLog() {
  SimVm* vm = SimVm::current();
  if (vm && !g_callLogPath.empty() && !vm->log().writeTo(g_callLogPath))
    std::fprintf(stderr, "simvm> cannot write the call log to %s\n", g_callLogPath.c_str());
}

// The Java stand-ins log every call the agent makes into them, for in-process
// tests to read; nothing reads it in a host, where it would only keep a record
// of every call (up to its capacity) alive in the Java heap, so that each
// reconnection of a front end would leave its entries behind.
void switchOffStandInCallLog(JNIEnv* env) {
  jclass log = env->FindClass("com/kelmorant/agent/standin/CallLog");
  // A failed lookup gives null, which skips the steps after it, and leaves its exception pending.
  // The single ExceptionClear below thus covers a missing class, a missing method and a call that
  // throws.
  jmethodID setEnabled = log ? env->GetStaticMethodID(log, "setEnabled", "(Z)V") : nullptr;
  if (setEnabled) env->CallStaticVoidMethod(log, setEnabled, JNI_FALSE);
  env->ExceptionClear();  // other Java classes than the stand-ins: nothing to switch off
  if (log) env->DeleteLocalRef(log);
}

// The Java half's communication thread: a Java thread that calls
// Agent.enterCommunication(collector, port) and returns when the agent's
// communication loop ends.
class CommunicationThread {
 public:
  bool start(SimVm& vm, const HostOptions& o) {
    ThreadSpec decl;
    decl.name = "_kelmorant_java_comm";
    decl.daemon = true;
    thread_ = &vm.startThread(decl);
    // Captured by reference although it lives on this stack frame: start stays in its loop until
    // the job has set it. The class names and the port are copied instead, because the job goes on
    // using them after start has returned.
    std::atomic<bool> started{false};
    std::string agentClass = o.agentClass, collectorClass = o.collectorClass;
    int port = portOf(o.agentOptions);
    thread_->post([this, agentClass, collectorClass, port, &started](SimThread& t) {
      JNIEnv* env = t.env();
      jclass agent = env->FindClass(agentClass.c_str());
      jclass collector = agent ? env->FindClass(collectorClass.c_str()) : nullptr;
      if (!agent || !collector) {
        env->ExceptionClear();
        say("class %s not found on the class path; the Java communication thread is not started",
            agent ? collectorClass : agentClass);
        finish(started);
        return;
      }
      jmethodID enter = nullptr;
      // The parameter may be declared as Object or as the collector class, and JNI matches
      // signatures exactly, so both are tried. Each miss leaves an exception that must be cleared
      // before the next lookup.
      for (const char* sig : {"(Ljava/lang/Object;I)V", "(Lcom/kelmorant/agent/probe/JavaCollector;I)V"}) {
        enter = env->GetStaticMethodID(agent, "enterCommunication", sig);
        if (enter) break;
        env->ExceptionClear();
      }
      jmethodID init = env->GetMethodID(collector, "<init>", "()V");
      if (!init) env->ExceptionClear();
      jobject communication = init ? env->NewObject(collector, init) : nullptr;
      if (!enter || !communication) {
        clearException(env);
        say("%s.enterCommunication or a %s cannot be made; the Java communication thread is not started",
            agentClass, collectorClass);
        finish(started);
        return;
      }
      // Set before started, so that running() is already true when the starter returns. In the
      // other order a caller could take a live communication loop for one that never began.
      running_ = true;
      started = true;
      env->CallStaticVoidMethod(agent, enter, communication, static_cast<jint>(port));
      if (clearException(env)) say("enterCommunication ended with an exception");
      say("enterCommunication returned");
      running_ = false;
      done_ = true;
    });
    // Wait until the call is under way, so that the order of start-up steps is fixed.
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return running_ || done_;
  }

  bool running() const { return running_; }

 private:
  // The last touch of `started`: the starter returns once it is set.
  void finish(std::atomic<bool>& started) {
    done_ = true;
    started = true;
  }
  SimThread* thread_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> done_{false};
};

// A null signal means that no stop can be requested. Otherwise the value is 0 until a signal
// arrives and its number afterwards.
bool stopRequested(const std::atomic<int>* signal) { return signal && signal->load() != 0; }

// JavaAgentManager.init0(options, four lock objects) on "main".
bool javaHalfStartup(SimVm& vm, const HostOptions& o) {
  // Turns true only after init0 has returned without an exception; each early return in the job
  // leaves it false, which the caller takes as a failed start.
  bool ok = false;
  vm.mainThread().run([&](SimThread& t) {
    JNIEnv* env = t.env();
    jclass manager = env->FindClass(o.managerClass.c_str());
    if (!manager) {
      env->ExceptionClear();
      say("class %s not found on the class path", o.managerClass);
      return;
    }
    jmethodID init0 = env->GetStaticMethodID(manager, "init0", "(Ljava/lang/String;[Ljava/lang/Object;)V");
    if (!init0) {
      env->ExceptionClear();
      say("%s has no init0(String, Object[])", o.managerClass);
      return;
    }
    jclass objectClass = env->FindClass("java/lang/Object");
    jmethodID objectInit = env->GetMethodID(objectClass, "<init>", "()V");
    jobjectArray locks = env->NewObjectArray(4, objectClass, nullptr);
    for (jsize i = 0; i < 4 && locks; ++i) {
      jobject lock = env->NewObject(objectClass, objectInit);
      if (clearException(env)) return;
      env->SetObjectArrayElement(locks, i, lock);
      // The array now keeps the lock alive, so the local reference can be given back at once.
      env->DeleteLocalRef(lock);
    }
    jstring options = env->NewStringUTF(o.agentOptions.c_str());
    if (clearException(env) || !locks || !options) return;
    env->CallStaticVoidMethod(manager, init0, options, locks);
    ok = !clearException(env);
  });
  return ok;
}

// Announces main before it loads the classes, so that the thread is known to the agent when the
// first CLASS_LOAD comes from it.
void postStartupEvents(SimVm& vm) {
  std::vector<SimClass*> system = declareSystemClasses(vm);
  vm.announce(vm.mainThread());
  vm.mainThread().run([&](SimThread& t) {
    for (SimClass* c : system) t.loadClass(*c);
  });
}

// Waits, after JVM_SHUT_DOWN, until the agent has cleaned up: at once when
// no front end is connected; otherwise until the communication thread's
// loop ends, or the connection has been gone for two seconds.
void waitForCleanUp(const CommunicationThread& comm, const std::atomic<int>* signal, int signalAtShutdown) {
  if (!comm.running() || !frontEndConnected()) return;
  say("waiting for the front end to disconnect");
  // Counts polls in a row without a connection: 40 polls of 50 ms make the two seconds. A
  // connection seen again sets the count back to 0, so a front end that reconnects is waited for
  // anew.
  int quiet = 0;
  while (comm.running() && quiet < 40) {
    if (signal && signal->load() != signalAtShutdown) return;  // a second signal ends the wait
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    quiet = frontEndConnected() ? 0 : quiet + 1;
  }
}

}  // namespace

// A later valid item replaces an earlier one, and atoi gives 0 for text without a number, which is
// passed over. "port=9000,x,port=abc" therefore gives 9000.
int portOf(const std::string& agentOptions) {
  int port = 8849;
  size_t start = 0;
  // Start may equal the length, where substr gives an empty last item. The last item moves start
  // to the length + 1, which ends the loop even for empty options.
  while (start <= agentOptions.size()) {
    size_t comma = agentOptions.find(',', start);
    if (comma == std::string::npos) comma = agentOptions.size();
    std::string item = agentOptions.substr(start, comma - start);
    if (item.compare(0, 5, "port=") == 0) {
      int n = std::atoi(item.c_str() + 5);
      if (n > 0) port = n;
    }
    start = comma + 1;
  }
  return port;
}

std::vector<SimClass*> declareSystemClasses(SimVm& vm) {
  struct System {
    const char* name;
    const char* superName;
    std::vector<MethodSpec> methods;
    std::vector<FieldSpec> statics;
    std::vector<FieldSpec> fields;
  };
  // The order here is the order of the returned list and so of the CLASS_LOAD events. Object
  // stands first because the other three name it as their superclass.
  const System classes[] = {
      {"java/lang/Object",
       "",
       {{"<init>", "()V"}, {"wait", "(J)V"}, {"notify", "()V"}, {"notifyAll", "()V"}, {"hashCode", "()I"}},
       {},
       {}},
      {"java/lang/String",
       "java/lang/Object",
       {{"<init>", "()V"}, {"length", "()I"}, {"charAt", "(I)C"}},
       {},
       {{"value", "[B"}, {"hash", "I"}, {"coder", "B"}}},
      {"java/lang/Class", "java/lang/Object", {{"getName", "()Ljava/lang/String;"}}, {}, {}},
      {"java/lang/Thread",
       "java/lang/Object",
       {{"sleep", "(J)V", 0, 0, true}, {"run", "()V"}, {"start", "()V"}, {"getId", "()J"}},
       {},
       {{"name", "Ljava/lang/String;"}, {"priority", "I"}}},
  };
  std::vector<SimClass*> out;
  for (const System& s : classes) {
    // A class declared earlier is taken as it is, so a second call returns the same classes and
    // declares nothing twice.
    if (SimClass* existing = vm.findClass(s.name)) {
      out.push_back(existing);
      continue;
    }
    ClassSpec decl;
    decl.name = s.name;
    decl.superName = s.superName;
    decl.javaBacked = true;
    decl.methods = s.methods;
    decl.staticFields = s.statics;
    decl.instanceFields = s.fields;
    decl.classBytes = vm.classFileBytes(s.name);
    std::string error;
    SimClass* cls = vm.declareClass(decl, &error);
    if (!cls) {
      // The list goes on without this class, so the result can hold fewer than four entries.
      say("cannot declare %s: %s", s.name, error);
      continue;
    }
    out.push_back(cls);
  }
  return out;
}

namespace {

constexpr int kTimedOut = 124;

// Compares whole items between commas: "a,instrument-jre" matches instrument-jre, but
// "instrument-jre=1" does not.
bool hasOption(const std::string& options, const std::string& name) {
  size_t start = 0;
  while (start <= options.size()) {
    size_t comma = options.find(',', start);
    if (comma == std::string::npos) comma = options.size();
    if (options.compare(start, comma - start, name) == 0) return true;
    start = comma + 1;
  }
  return false;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ":") + p;
  return out;
}

// THREAD_START of "main", CLASS_LOAD of the four classes a VM announces
// first (real ids, no hooks: they were loaded long before), JVM_INIT_DONE.
void postProgramStartup(SimVm& vm, const std::atomic<int>* signal) {
  vm.announce(vm.mainThread());
  vm.mainThread().run([&](SimThread& t) {
    for (const char* name : {"java/lang/Object", "java/lang/String", "java/lang/Class", "java/lang/Thread"}) {
      jclass cls = t.env()->FindClass(name);
      if (cls) vm.jvmti()->announceClass(t.env(), cls);
      t.env()->DeleteLocalRef(cls);
    }
  });
  // Posted and then waited for in slices of 20 ms, because the agent's handler may hold main for
  // long and a stop signal has to get through. The job captures nothing, so it may still be
  // running when a stop ends the wait.
  Ticket initDone = vm.mainThread().post([](SimThread& t) { t.postEvent(JVMPI_EVENT_JVM_INIT_DONE); });
  while (!initDone.wait(Millis(20)) && !stopRequested(signal)) {
  }
}

// Runs a real main class under the agent. Anything that fails before the program starts gives
// status 1, and the steps up to JVM_OnLoad must keep their order, as each relies on the one
// before.
int runProgram(const HostOptions& o, const std::atomic<int>* signal) {
  if (hasOption(o.agentOptions, "instrument-jre")) {
    say("the agent option instrument-jre is refused with --program: the JDK's own classes stay as they are");
    return 1;
  }
  SimVm::Options vmOptions;
  vmOptions.checkJni = o.checkJni;
  // An empty class path falls back to the current directory, as the java launcher does.
  vmOptions.classPath = o.classPath.empty() ? std::vector<std::string>{"."} : o.classPath;
  // The stand-ins sit on the boot class path, where rewritten JDK classes find them.
  vmOptions.jvmOptions = {"-Xverify:all", "-Xbootclasspath/a:" + joined(SimVm::defaultClassPath()),
                          kStartupAgentOption};
  vmOptions.callLog = !o.callLogPath.empty();
  std::string error;
  SimVm* vm = SimVm::create(vmOptions, &error);
  if (!vm) {
    say("cannot create the VM: %s", error);
    return 1;
  }
  vm->log().setCapacity(200000);
  if (!o.callLogPath.empty()) {
    g_callLogPath = o.callLogPath;
    // Written by an exit handler because System.exit ends the process inside the VM, without a
    // return from this function.
    std::atexit(writeCallLog);
  }
  if (!o.dumpListingPath.empty()) vm->setDumpListing(o.dumpListingPath);
  // Set before the agent is loaded, so that a fault on its very first call, such as
  // enable-event=1, can already strike during JVM_OnLoad.
  for (const std::string& f : o.faults) {
    if (!vm->faults().apply(f)) {
      say("unknown fault %s", f);
      return 1;
    }
  }
  // Needed in this mode only: the real VM's classes are announced through it, and it also serves
  // to tell when the program has finished.
  JvmtiBridge* jvmti = vm->attachJvmti(&error);
  if (!jvmti) {
    say("cannot run a program: %s", error);
    return 1;
  }
  if (!vm->loadAgent(o.agentPath, &error)) {
    say("cannot load the agent %s: %s", o.agentPath, error);
    return 1;
  }
  if (!vm->agentSymbol("JVM_OnLoad")) {
    say("the agent %s exports no JVM_OnLoad", o.agentPath);
    return 1;
  }
  jint rc = vm->callOnLoad(o.agentOptions);
  if (rc != 0) {
    say("JVM_OnLoad answered %s", std::to_string(rc));
    return 1;
  }
  CommunicationThread comm;
  comm.start(*vm, o);
  JavaSamplerThread javaSampler;  // as in workload mode
  if (o.javaSamplerMs > 0) javaSampler.start(*vm, o.javaSamplerMs);
  // One shut-down, whoever comes first: the host after main, the timer, a
  // signal, or the VM's death under System.exit (whose status then stands).
  std::atomic<bool> shutDown{false};
  auto shutDownOnce = [&](int signalAtShutdown) {
    // The exchange gives false to exactly one caller, which does the whole shut-down. A later
    // caller gets its answer at once and does not wait for the first one to finish.
    if (shutDown.exchange(true)) return false;
    say("posting JVM_SHUT_DOWN");
    vm->postEvent(JVMPI_EVENT_JVM_SHUT_DOWN);
    javaSampler.stop(Millis(5000));
    waitForCleanUp(comm, signal, signalAtShutdown);
    return true;
  };
  // Runs on the VM's side when System.exit is called, so the agent gets its shut-down event and
  // its time to clean up before the process goes.
  jvmti->setOnVmDeath([&] { shutDownOnce(signal ? signal->load() : 0); });
  postProgramStartup(*vm, signal);

  if (o.awaitCpuRecording && !stopRequested(signal)) {
    say("holding %s until CPU recording is on", o.program);
    while (!cpuRecordingStarted(*vm) && !stopRequested(signal))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Program program(*vm, o.program, o.programArgs);
  bool timedOut = false;
  if (!stopRequested(signal)) {
    say("running %s", o.program);
    program.start();
    // With 0 seconds the end is now, and the first pass of the loop times out unless the program
    // has already finished. A negative number gives the same end, but the loop then never looks at
    // it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds > 0 ? o.seconds : 0);
    while (!stopRequested(signal) && !shutDown.load() && !program.finished(*jvmti)) {
      if (o.seconds >= 0 && std::chrono::steady_clock::now() >= end) {
        timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // System.exit is under way: the VM ends the process with its status.
  if (shutDown.load() && !timedOut && !stopRequested(signal)) {
    // Returning would set a status of this function's own against the program's. It would also
    // destroy the locals that the VM-death callback holds by reference while that callback may
    // still be waiting for the front end.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Read once, so that the exit status and the test for a second signal start from the same value.
  int signalAtShutdown = signal ? signal->load() : 0;
  // Hooks run only when main ended by itself, and before JVM_SHUT_DOWN, so that the agent still
  // sees what they do. After a timeout or a signal they are left out.
  if (!timedOut && !signalAtShutdown) program.runShutdownHooks();
  if (!shutDownOnce(signalAtShutdown)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // System.exit came first
  }
  // A signal outranks the timeout, and the timeout outranks the program's own status. SIGINT,
  // number 2, gives 130, and SIGTERM, number 15, gives 143.
  int status = signalAtShutdown ? 128 + signalAtShutdown : timedOut ? kTimedOut : program.status();
  say("exit %s", std::to_string(status));
  return status;
}

}  // namespace

namespace {

// The Java controller's trigger, as an application would call it.
void triggerHeapDumps(SimVm& vm) {
  vm.mainThread().run([](SimThread& t) {
    JNIEnv* env = t.env();
    jclass controller = env->FindClass("com/kelmorant/agent/ControllerImpl");
    jmethodID trigger = controller ? env->GetStaticMethodID(controller, "triggerHeapDump0", "(ZZZZ)V") : nullptr;
    // A missing class and a missing method both end here, each with its exception still pending.
    if (trigger == nullptr) {
      env->ExceptionClear();
      say("no ControllerImpl.triggerHeapDump0 to call");
      return;
    }
    // Only the third argument changes between the two calls. An exception from the first is
    // cleared below, so the second dump is still asked for.
    for (jboolean primitive : {JNI_FALSE, JNI_TRUE}) {
      env->CallStaticVoidMethod(controller, trigger, JNI_TRUE, JNI_FALSE, primitive, JNI_FALSE);
      if (env->ExceptionCheck()) env->ExceptionClear();
      say("heap dump triggered at level %s", std::to_string(primitive ? 2 : 1));
    }
    env->DeleteLocalRef(controller);
  });
}

}  // namespace

// A snapshot takes precedence over a program, and a program over a workload, when several are set.
// The rest of the function is the workload mode, in which the host itself posts the start-up and
// shut-down events.
int runHost(const HostOptions& o, const std::atomic<int>* signal) {
  if (!o.loadSnapshot.empty()) return runSnapshotHost(o, signal);
  if (!o.program.empty()) return runProgram(o, signal);
  std::unique_ptr<Workload> workload =
      o.workload == "alloc" ? makeAllocWorkload(o.allocObjects, o.planPath) : makeWorkload(o.workload);
  // Checked before the VM is created, so that a mistyped name fails without starting anything.
  if (!workload) {
    say("unknown workload %s", o.workload);
    return 1;
  }
  SimVm::Options vmOptions;
  vmOptions.checkJni = o.checkJni;
  vmOptions.classPath = o.classPath;
  for (const std::string& p : SimVm::defaultClassPath()) vmOptions.classPath.push_back(p);
  vmOptions.callLog = !o.callLogPath.empty();
  std::string error;
  // The VM lives until the process ends: agent threads may use it to the last moment.
  SimVm* vm = SimVm::create(vmOptions, &error);
  if (!vm) {
    say("cannot create the VM: %s", error);
    return 1;
  }
  vm->log().setCapacity(200000);
  switchOffStandInCallLog(vm->hostEnv());
  if (!o.callLogPath.empty()) {
    g_callLogPath = o.callLogPath;
    std::atexit(writeCallLog);
  }
  if (!o.dumpListingPath.empty()) vm->setDumpListing(o.dumpListingPath);
  for (const std::string& f : o.faults) {
    if (!vm->faults().apply(f)) {
      say("unknown fault %s", f);
      return 1;
    }
  }
  if (!vm->loadAgent(o.agentPath, &error)) {
    say("cannot load the agent %s: %s", o.agentPath, error);
    return 1;
  }

  CommunicationThread comm;
  // Started before the front end is waited for: the sampler's registration
  // waits in the agent until the parameters create its sampler part.
  JavaSamplerThread javaSampler;
  BookmarkThread bookmarks;
  auto startJavaHalfThreads = [&] {
    if (o.javaSamplerMs > 0) javaSampler.start(*vm, o.javaSamplerMs);
  };
  // The Java half's start-up replaces JVM_OnLoad and posts no events at all, so there is no
  // JVM_INIT_DONE to wait for. The communication thread starts only after init0 has succeeded.
  if (o.javaHalfStartup) {
    if (!javaHalfStartup(*vm, o)) return 1;
    comm.start(*vm, o);
    startJavaHalfThreads();
  } else {
    if (!vm->agentSymbol("JVM_OnLoad")) {
      say("the agent %s exports no JVM_OnLoad", o.agentPath);
      return 1;
    }
    jint rc = vm->callOnLoad(o.agentOptions);
    if (rc != 0) {
      say("JVM_OnLoad answered %s", std::to_string(rc));
      return 1;
    }
    // The order matters: the communication thread and the sampler are both started before
    // JVM_INIT_DONE, since main may be held in that event until a front end has connected.
    comm.start(*vm, o);
    postStartupEvents(*vm);
    startJavaHalfThreads();
    Ticket initDone = vm->mainThread().post([](SimThread& t) { t.postEvent(JVMPI_EVENT_JVM_INIT_DONE); });
    while (!initDone.wait(Millis(20)) && !stopRequested(signal)) {
    }
  }

  if (o.workloadReleased && !stopRequested(signal)) {
    say("holding the workload %s until SIGUSR1", o.workload);
    while (!o.workloadReleased->load() && !stopRequested(signal))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!stopRequested(signal)) {
    say("running the workload %s", o.workload);
    // Bookmark times count, as the workload's seconds, from here.
    if (!o.bookmarks.empty()) bookmarks.start(*vm, o.bookmarks);
    workload->start(*vm);
    // Negative seconds make this end meaningless, and the loop below then runs until a signal
    // comes.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds > 0 ? o.seconds : 0);
    // Starts as true when no dump is wanted, which switches the check in the loop off. Otherwise
    // it turns true at the first settled poll, so the pair of dumps is triggered once; a workload
    // that never settles gets none.
    bool triggered = !o.triggerHeapDump;
    while (!stopRequested(signal) && (o.seconds < 0 || std::chrono::steady_clock::now() < end)) {
      if (!triggered && workload->isSettled()) {
        triggered = true;
        triggerHeapDumps(*vm);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Stopped before the shut-down event is posted, so that the workload's activity belongs to the
    // time before it.
    workload->stop();
  }
  int signalAtShutdown = signal ? signal->load() : 0;
  // Called whether or not the thread was started, as is the sampler's stop below. Bookmarks end
  // before the shut-down, the sampler after it.
  bookmarks.stop(Millis(5000));
  // After the Java half's start-up the agent was sent no JVMPI events, so it gets no shut-down
  // event either.
  if (!o.javaHalfStartup) {
    say("posting JVM_SHUT_DOWN");
    vm->postEvent(JVMPI_EVENT_JVM_SHUT_DOWN);
  }
  // After the shut-down, which ends a registration still waiting.
  javaSampler.stop(Millis(5000));
  waitForCleanUp(comm, signal, signalAtShutdown);
  // Running out of seconds is the normal end of a workload and gives 0, unlike in program mode,
  // where it gives 124.
  int status = signalAtShutdown ? 128 + signalAtShutdown : 0;
  say("exit %s", std::to_string(status));
  return status;
}

}  // namespace simvm
