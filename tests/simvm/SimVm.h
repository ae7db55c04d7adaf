// The simulated VM: a real JDK 17 VM (JNI_CreateJavaVM, -Xcheck:jni by
// default) with a simulated JVMPI on top, for loading an agent with dlopen
// and driving it from tests. One simulated VM lives at a time; the real VM
// under it is made once per process and outlives it.
//
//   std::string error;
//   simvm::SimVm* vm = simvm::SimVm::create({}, &error);   // null + error on failure
//   vm->loadAgent(path, &error);              // dlopen, then System.load for its natives
//   vm->callOnLoad("port=0");                 // JVM_OnLoad(proxy, options, NULL) on "main"
//   vm->announce(vm->mainThread());           // THREAD_START of "main"
//
//   simvm::ClassSpec decl;                    // a class as CLASS_LOAD describes it
//   decl.name = "demo/Shop";
//   decl.methods = {{"serve", "()V", 10, 20}};   // name, signature, line range
//   simvm::SimClass* shop = vm->declareClass(decl);
//
//   simvm::SimThread& t = vm->startThread({"worker"});   // THREAD_START on it
//   t.run([&](simvm::SimThread& self) {       // a step, run on the thread
//     self.loadClass(*shop);                  // CLASS_LOAD_HOOK, CLASS_LOAD
//     self.enter(*shop->method("serve"));     // METHOD_ENTRY(2) while enabled
//     self.setLine(12);
//     self.exit();                            // METHOD_EXIT
//   });
//   vm->log().named("EnableEvent");           // what the agent asked for
//   vm->destroy();
//
// Threads (SimThread.h): native threads attached to the real VM; env() is
// the JVMPI identity. post() queues a step and returns a Ticket, run() waits
// for it. Inside a step the thread calls, allocates, locks, waits and
// sleeps; every such operation first checks for suspension, so a thread
// suspended through JVMPI blocks at its next one (parked()). Status,
// ThreadHasRun and CPU time answer from the thread's state unless scripted
// (setStatus, setHasRun, setCpuTime). waitForState() lets a test wait until
// a thread blocks, waits or parks.
//
// Classes (SimClass.h): declared with methods (stable jmethodIDs: the real
// ones for javaBacked classes, else ids of their own), fields, a class
// object identity and optionally class bytes for CLASS_LOAD_HOOK (the
// agent's answer is in hookResult(); classFileBytes() reads real ones).
// A CLASS_LOAD request for a class identity (GetMethodClass) is answered
// with all its methods.
//
// Heap (SimHeap.h): objects come from SimThread::allocate/allocateArray
// (OBJECT_ALLOC); slots are set with heap().setValue, roots with addRoot.
// collect() frees (OBJECT_FREE), move() moves (OBJECT_MOVE), both inside a
// GC cycle that waits while the agent has GC disabled; RunGC frees the
// objects marked with markGarbage. HEAP_DUMP requests get the buffer of
// platform/jvmpi.h at levels 0, 1 and 2.
//
// Monitors (SimMonitors.h): Java monitors of simulated objects
// (SimThread::monitorEnter, wait, notify) and the raw monitors of the
// interface, re-entrant, blocking for real, with contention and wait events
// and the MONITOR_DUMP buffer; views show owner, entering and waiting threads.
//
// Agents see a proxy JavaVM (javaVm()): GetEnv with JVMPI_VERSION_1 answers
// the simulated interface, every other call goes to the real VM, so every
// JNIEnv* is real and JNI runs against real classes of the class path (the
// Java stand-ins and tests/simvm/java). The JavaVM a JNIEnv reports
// (GetJavaVM) is the real one, which has no JVMPI.
//
// Events are posted on the thread they concern (a SimThread step, or the
// calling thread for VM-wide events) while the agent has them enabled;
// requested events (RequestEvent) are delivered on the requesting thread
// before RequestEvent returns, with JVMPI_REQUESTED_EVENT set. The VM never
// holds a lock of its own while it calls the agent, and wraps each event in
// a JNI local frame. Misuse it notices is kept in problems(); what the real
// VM printed (-Xcheck:jni warnings) in jvmOutput(); faults() injects
// failures; log() holds every service call and event in order.
#pragma once

#include <jni.h>

#include <atomic>
#include <deque>
#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/jvmpi.h"
#include "simvm/CallLog.h"
#include "simvm/Faults.h"
#include "simvm/JvmtiBridge.h"
#include "simvm/SimClass.h"
#include "simvm/SimHeap.h"
#include "simvm/SimMonitors.h"
#include "simvm/SimThread.h"

namespace simvm {

// A global reference to the calling thread's java.lang.Thread.
jobject currentThreadObject(JNIEnv* env);

// The name of an event number ("METHOD_ENTRY"), or its number as text.
std::string eventName(jint eventType);

class SimVm {
 public:
  struct Options {
    // Class path of the real VM; empty: the built Java stand-ins and the
    // simulated VM's own classes.
    std::vector<std::string> classPath;
    bool checkJni = true;
    std::vector<std::string> jvmOptions;
    bool echoJvmOutput = true;  // copy the real VM's output to stderr
    bool callLog = true;
  };

  // The class path used when Options::classPath is empty.
  static std::vector<std::string> defaultClassPath();

  // Creates the simulated VM on the calling thread (the real VM is created
  // once per process, attached to its first caller). Null, with the reason
  // in error, when the real VM cannot be made or another simulated VM lives.
  static SimVm* create(const Options& options, std::string* error = nullptr);
  // The live simulated VM, or null.
  static SimVm* current();
  // Ends the simulated threads (THREAD_END on each), waits a little for the
  // agent's system threads, and frees the VM; when a system thread still
  // runs, the VM's memory is kept so that it can go on calling the services.
  void destroy();

  JavaVM* javaVm() { return &proxy_; }  // hand this to the agent
  JavaVM* realVm() const { return real_; }
  JVMPI_Interface* jvmpi() { return &interface_; }
  JNIEnv* hostEnv() const { return hostEnv_; }  // the creating thread's environment

  // --- The agent.
  // dlopen (RTLD_NOW); the library is never closed. Then binds its JNI
  // natives for classes of the class path, as the Java half's System.load does.
  bool loadAgent(const std::string& path, std::string* error);
  void* agentSymbol(const char* name) const;
  // JVM_OnLoad(javaVm(), options, NULL) on the given thread (default: main);
  // its result, or -1 when the library has no JVM_OnLoad.
  jint callOnLoad(const std::string& options, SimThread* on = nullptr);

  // --- Threads.
  // "main": attached at creation, not announced; post its THREAD_START with
  // announce(mainThread()) once the agent is loaded.
  SimThread& mainThread() { return *main_; }
  // Starts an attached thread; returns once THREAD_START (when announced) is delivered.
  SimThread& startThread(const ThreadSpec& decl);
  void announce(SimThread& thread);
  SimThread* threadOf(JNIEnv* env) const;
  std::vector<SimThread*> liveThreads() const;  // simulated threads, in start order
  // Threads made by CreateSystemThread that have not ended yet.
  size_t runningSystemThreads() const;
  bool waitSystemThreads(Millis timeout) const;

  // --- Classes.
  // Declares a class; super class and interfaces are looked up among the
  // classes declared before. Null, with the reason in error, for a duplicate
  // name or a java-backed class or method the real VM does not have.
  SimClass* declareClass(const ClassSpec& decl, std::string* error = nullptr);
  SimClass* findClass(const std::string& name) const;
  SimClass* classOf(jobjectID id) const;
  SimMethod* methodOf(jmethodID id) const;
  // The bytes of a class file on the real VM's class path (JDK classes
  // included); empty when there is none.
  std::vector<uint8_t> classFileBytes(const std::string& name);
  // Loaded and not unloaded, in declaration order.
  std::vector<SimClass*> loadedClasses() const;
  // Offers class bytes to the agent with CLASS_LOAD_HOOK on the calling
  // thread (whether enabled or not); true, with the agent's bytes in out,
  // when it answered new bytes it took from malloc_f.
  bool offerClassBytes(JNIEnv* on, const std::string& name, const uint8_t* data, size_t length,
                       std::vector<uint8_t>* out);

  // --- Real Java code (JvmtiBridge.h): from now on the real VM's threads,
  // classes and method calls reach the agent too. Null, with the reason in
  // error, when the real VM does not offer what it needs; a second call
  // answers the bridge made first. Called on a thread attached to the VM.
  JvmtiBridge* attachJvmti(std::string* error = nullptr);
  JvmtiBridge* jvmti() const { return bridge_.get(); }

  // --- Heap and GC (on the calling thread, which reports the events).
  SimHeap& heap() { return heap_; }
  // One GC cycle: GC_START, OBJECT_FREE per object, GC_FINISH (each while
  // enabled). Waits while the agent has GC disabled.
  void collect(const std::vector<jobjectID>& objects);
  // Moves an object or class object (OBJECT_MOVE while enabled) inside a GC
  // cycle and returns its new identity; null when it does not exist.
  jobjectID move(jobjectID object, jint newArena = 2);
  int gcDisableDepth() const;
  int runGcCount() const;
  // An unrequested HEAP_DUMP of that level on the calling thread, as a VM
  // may post one on its own (delivered whether enabled or not).
  void postHeapDump(jint level);
  // From now on every heap dump appends to this file, from the VM's own
  // heap, a listing of what it put into the buffer (SimHeap::listing).
  void setDumpListing(const std::string& path);
  // Marks a class as loaded without CLASS_LOAD_HOOK or CLASS_LOAD: the agent
  // never hears of it, but heap dumps carry its class record.
  void loadWithoutEvents(SimClass& cls);
  int gcCycles() const;

  // --- Monitors.
  SimMonitors& monitors() { return monitors_; }

  // --- Events.
  bool isEnabled(jint eventType) const;
  // Hands the event to the agent's NotifyEvent on the calling thread, logged,
  // enabled or not.
  void deliver(JVMPI_Event& event);
  // Delivers when the event is enabled; true when it did.
  bool post(JVMPI_Event& event);
  // Posts an event without data on the calling thread.
  void postEvent(jint eventType);

  // --- Inspection.
  CallLog& log() { return log_; }
  Faults& faults() { return faults_; }
  // Misuse the VM noticed: unbalanced EnableGC, exits of monitors not held,
  // hook bytes not from malloc_f, exceptions left pending, bad handles.
  std::vector<std::string> problems() const;
  void problem(const std::string& text);
  // What the real VM printed (-Xcheck:jni warnings among it) since creation.
  std::string jvmOutput() const;
  // Thread-local storage the agent set for an environment.
  void* localStorage(JNIEnv* env) const;

  // Name of the calling thread as the VM knows it ("" when unknown).
  std::string currentThreadName() const;
  // Log helper of the services.
  void logCall(const char* name, std::vector<int64_t> args, int64_t result = 0,
               const std::string& text = "");

 private:
  friend class SimThread;
  friend class JvmpiServices;
  friend class JvmtiBridge;
  struct SystemThread {
    std::string name;
    jint priority = 0;
    void (*function)(void*) = nullptr;
    std::thread::id nativeId;
    JNIEnv* env = nullptr;
    jobject object = nullptr;
    jobjectID objectId = nullptr;
    bool attached = false;
    bool done = false;
    bool suspended = false;
  };

  explicit SimVm(const Options& options);
  bool init(std::string* error);
  void installInterface();
  void installProxy();
  bool bindNatives(const std::string& path, std::string* error);
  SimClass* declare(const ClassSpec& decl, JNIEnv* env, std::string* error);
  void registerThread(SimThread* t);
  void unregisterThread(SimThread* t);
  void deliverThreadStart(JNIEnv* on, const std::string& name, const std::string& group,
                          const std::string& parent, jobjectID objectId, JNIEnv* threadEnv,
                          bool requested);
  void deliverThreadEnd(JNIEnv* on);
  void deliverClassLoad(JNIEnv* on, SimClass& cls, bool requested);
  void deliverAlloc(JNIEnv* on, const SimObject& object, bool requested);
  void deliverHeapDump(JNIEnv* on, jint level, bool requested = true);
  void deliverMonitorDump(JNIEnv* on);
  void runClassLoadHook(JNIEnv* on, SimClass& cls);
  void loadClassOn(JNIEnv* on, SimClass& cls);
  void unloadClassOn(JNIEnv* on, SimClass& cls);
  std::string threadName(JNIEnv* env) const;
  // Runs fn with a JNI environment of the calling thread, or on "main" when
  // the calling thread has none.
  void withEnv(const std::function<void(JNIEnv*)>& fn);
  // Traces of all live simulated threads, for the dump events.
  void collectTraces(std::vector<JVMPI_CallTrace>* traces,
                     std::vector<std::vector<JVMPI_CallFrame>>* frames,
                     std::vector<jint>* statuses) const;
  // GC cycle bracket: waits until GC is enabled, then posts GC_START; end posts GC_FINISH.
  void beginGc(JNIEnv* env);
  void endGc(JNIEnv* env);
  // DisableGC: waits for a running cycle to end (not on the collecting
  // thread), then counts the disable; the new depth.
  int disableGc();
  void freeObject(JNIEnv* env, jobjectID id);
  // Thread of a JVMPI identity: a simulated thread or a system thread.
  SystemThread* systemThreadOf(JNIEnv* env) const;
  void runSystemThread(SystemThread* st);
  jint createSystemThread(const char* name, jint priority, void (*f)(void*));

  Options options_;
  JavaVM* real_ = nullptr;
  JNIEnv* hostEnv_ = nullptr;
  JavaVM proxy_{};
  JNIInvokeInterface_ proxyFunctions_{};
  JVMPI_Interface interface_{};
  CallLog log_;
  Faults faults_;
  SimHeap heap_;
  std::string dumpListingPath_;  // guarded by mutex_
  SimMonitors monitors_{*this};
  void* agent_ = nullptr;
  std::unique_ptr<JvmtiBridge> bridge_;
  std::deque<std::vector<char>> onLoadOptions_;  // the VM keeps option strings alive
  size_t outputStart_ = 0;

  std::atomic<bool> enabled_[64] = {};
  std::atomic<int> enableCalls_{0};
  std::atomic<int> systemThreadCalls_{0};

  mutable std::mutex mutex_;  // threads, classes, storage, problems
  mutable std::condition_variable systemThreadsChanged_;
  SimThread* main_ = nullptr;
  std::vector<std::unique_ptr<SimThread>> threads_;
  std::map<JNIEnv*, SimThread*> threadByEnv_;
  std::vector<std::unique_ptr<SystemThread>> systemThreads_;
  std::vector<std::unique_ptr<SimClass>> classes_;
  std::map<std::string, SimClass*> classByName_;
  std::map<jmethodID, SimMethod*> methodById_;
  std::map<JNIEnv*, void*> storage_;
  std::vector<std::string> problems_;
  std::set<void*> hookAllocations_;

  mutable std::mutex gcMutex_;
  std::condition_variable gcChanged_;
  int gcDepth_ = 0;
  bool gcRunning_ = false;
  // Threads inside an event callback other than a collection's own events:
  // a cycle starts only when none is, as in a VM that stops the world.
  int inCallbacks_ = 0;
  int runGcCount_ = 0;
  int gcCycles_ = 0;
};

}  // namespace simvm
