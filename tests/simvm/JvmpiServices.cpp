// The functions of the simulated JVMPI interface and of the proxy JavaVM.
// Each logs its call (when it returns, so the events it delivered come
// before it in the log) and works on the live simulated VM.
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "simvm/RealJvm.h"
#include "simvm/SimVm.h"

namespace simvm {

namespace {

// Goes through intptr_t, so that handles and pointers fit the log's integer arguments whatever the
// pointer size.
int64_t asInt(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

// Accepts 1 to 9 and 33 to 61 without 36, so 9 and 33 pass while 10, 36 and 62 do not. setEvent
// uses the number as an index into enabled_ only after this test, which keeps negative and large
// values from the agent out of the array.
bool knownEvent(jint e) {
  return (e >= 1 && e <= 9) || (e >= 33 && e <= 61 && e != 36);
}

// Events a VM reports only when asked (RequestEvent), never as enabled.
bool requestOnly(jint e) {
  return e == JVMPI_EVENT_HEAP_DUMP || e == JVMPI_EVENT_MONITOR_DUMP || e == JVMPI_EVENT_OBJECT_DUMP;
}

jlong threadCpuNow() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  // The cast comes before the multiplication so that it is done in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<jlong>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

// The interface table holds plain C function pointers, which cannot carry an object, so these
// functions are static and fetch the simulated VM through vm() on each call. Without one they
// return early with a failure, null or zero where they need it; the proxy functions go on to the
// real VM instead.
class JvmpiServices {
 public:
  static SimVm* vm() { return SimVm::current(); }

  static jint JNICALL EnableEvent(jint event, void* arg) { return setEvent(event, arg, true); }
  static jint JNICALL DisableEvent(jint event, void* arg) { return setEvent(event, arg, false); }

  // Common path of enabling and disabling. The injected fault is tested first, and its counter
  // rises on enabling calls alone, including those for events that turn out to be unknown. Such a
  // call fails without touching enabled_.
  static jint setEvent(jint event, void* arg, bool on) {
    SimVm* v = vm();
    if (!v) return JVMPI_FAIL;
    jint rc;
    if (on && ++v->enableCalls_ == v->faults_.failEnableEventAt.load()) {
      rc = JVMPI_FAIL;
    } else if (!knownEvent(event) || requestOnly(event)) {
      rc = JVMPI_NOT_AVAILABLE;
    } else {
      v->enabled_[event] = on;
      rc = JVMPI_SUCCESS;
      // The ids up to METHOD_EXIT are the method entry and exit events. The bridge reads the
      // enabled flags to decide whether the real VM has to report methods, so the flag must be
      // stored before this call.
      if (event <= JVMPI_EVENT_METHOD_EXIT && v->bridge_) v->bridge_->methodEventsChanged();
    }
    v->logCall(on ? "EnableEvent" : "DisableEvent", {event, asInt(arg)}, rc);
    return rc;
  }

  // Produces the requested event during the call and on the calling thread, so the agent's handler
  // may run before this returns. Simulated objects are tried first and the bridge to the real VM
  // second; an id neither knows gives JVMPI_FAIL.
  static jint JNICALL RequestEvent(jint event, void* arg) {
    SimVm* v = vm();
    if (!v) return JVMPI_FAIL;
    JNIEnv* env = RealJvm::currentEnv();
    jint rc = JVMPI_SUCCESS;
    // An injected fault: while the counter is above zero, a request reports success but delivers
    // nothing, and uses up one count.
    if (v->faults_.undeliveredRequests.load() > 0) {
      --v->faults_.undeliveredRequests;
    } else if (event == JVMPI_EVENT_CLASS_LOAD) {
      SimClass* cls = v->classOf(static_cast<jobjectID>(arg));
      if (cls) {
        v->deliverClassLoad(env, *cls, true);
      } else if (!v->bridge_ || !v->bridge_->requestClassLoad(static_cast<jobjectID>(arg))) {
        rc = JVMPI_FAIL;
      }
    } else if (event == JVMPI_EVENT_HEAP_DUMP) {
      // Without an argument the dump has level 2, and a level outside 0 to 2 is refused before
      // anything is delivered.
      jint level = arg ? static_cast<JVMPI_HeapDumpArg*>(arg)->heap_dump_level : JVMPI_DUMP_LEVEL_2;
      if (level < JVMPI_DUMP_LEVEL_0 || level > JVMPI_DUMP_LEVEL_2) {
        rc = JVMPI_FAIL;
      } else {
        v->deliverHeapDump(env, level);
      }
    } else if (event == JVMPI_EVENT_MONITOR_DUMP) {
      v->deliverMonitorDump(env);
    } else if (event == JVMPI_EVENT_THREAD_START) {
      // Starts as a failure and turns into success once a live thread with this object id is found
      // here or by the bridge.
      rc = JVMPI_FAIL;
      for (SimThread* t : v->liveThreads()) {
        if (t->objectId() != static_cast<jobjectID>(arg)) continue;
        v->deliverThreadStart(env, t->name(), t->decl().group, t->decl().parent, t->objectId(), t->env(), true);
        rc = JVMPI_SUCCESS;
      }
      if (rc != JVMPI_SUCCESS && v->bridge_ && v->bridge_->requestThreadStart(static_cast<jobjectID>(arg)))
        rc = JVMPI_SUCCESS;
    } else if (event == JVMPI_EVENT_OBJECT_ALLOC) {
      // The heap answers with an object by value, and a null id in it means that no such object is
      // known.
      SimObject obj = v->heap().get(static_cast<jobjectID>(arg));
      if (obj.id) {
        v->deliverAlloc(env, obj, true);
      } else {
        rc = JVMPI_FAIL;
      }
    } else {
      // Anything else cannot be requested, even if setEvent would accept it.
      rc = JVMPI_NOT_AVAILABLE;
    }
    v->logCall("RequestEvent", {event, asInt(arg)}, rc);
    return rc;
  }

  static void JNICALL GetCallTrace(JVMPI_CallTrace* trace, jint depth) {
    SimVm* v = vm();
    if (!v || !trace) return;
    // Set before the lookups, so an unknown thread, a depth of zero or a missing frame buffer
    // leaves the caller with an empty trace and not with an old count.
    trace->num_frames = 0;
    SimThread* t = v->threadOf(trace->env_id);
    std::vector<JVMPI_CallFrame> frames;
    if (t) frames = t->stack();
    // A thread without simulated frames runs real Java code (main under a program).
    bool real = frames.empty() && v->bridge_ && depth > 0 && v->bridge_->callTrace(trace->env_id, depth, &frames);
    if ((t || real) && depth > 0 && trace->frames) {
      // Copies the smaller of the two counts, since the caller's buffer has room for `depth`
      // frames: 5 frames with a depth of 3 fill entries 0 to 2, and 2 frames with a depth of 3
      // give num_frames 2.
      jint n = static_cast<jint>(frames.size()) < depth ? static_cast<jint>(frames.size()) : depth;
      for (jint i = 0; i < n; ++i) trace->frames[i] = frames[i];
      trace->num_frames = n;
    }
    v->logCall("GetCallTrace", {asInt(trace->env_id), depth}, trace->num_frames);
  }

  static void JNICALL ProfilerExit(jint code) {
    // Logged before the work, unlike most calls here, because std::exit does not return.
    if (SimVm* v = vm()) v->logCall("ProfilerExit", {code});
    std::fflush(nullptr);
    std::exit(code);
  }

  static JVMPI_RawMonitor JNICALL RawMonitorCreate(char* name) {
    SimVm* v = vm();
    if (!v) return nullptr;
    JVMPI_RawMonitor m = v->monitors_.rawCreate(name);
    v->logCall("RawMonitorCreate", {}, asInt(m), name ? name : "");
    return m;
  }

  static void JNICALL RawMonitorEnter(JVMPI_RawMonitor m) {
    SimVm* v = vm();
    if (!v) return;
    // May block until the monitor is free, and the log line follows afterwards. The order of the
    // lines thus shows when threads got the monitor, not when they asked for it.
    v->monitors_.rawEnter(m);
    v->logCall("RawMonitorEnter", {asInt(m)}, 0, v->monitors_.rawName(m));
  }

  static void JNICALL RawMonitorExit(JVMPI_RawMonitor m) {
    SimVm* v = vm();
    if (!v) return;
    v->monitors_.rawExit(m);
    v->logCall("RawMonitorExit", {asInt(m)}, 0, v->monitors_.rawName(m));
  }

  static void JNICALL RawMonitorWait(JVMPI_RawMonitor m, jlong ms) {
    SimVm* v = vm();
    if (!v) return;
    // The log line is written after the wait has ended, so calls that other threads made meanwhile
    // stand before it.
    v->monitors_.rawWait(m, ms);
    v->logCall("RawMonitorWait", {asInt(m), ms}, 0, v->monitors_.rawName(m));
  }

  static void JNICALL RawMonitorNotifyAll(JVMPI_RawMonitor m) {
    SimVm* v = vm();
    if (!v) return;
    v->monitors_.rawNotifyAll(m);
    v->logCall("RawMonitorNotifyAll", {asInt(m)}, 0, v->monitors_.rawName(m));
  }

  static void JNICALL RawMonitorDestroy(JVMPI_RawMonitor m) {
    SimVm* v = vm();
    if (!v) return;
    // Read while the monitor still exists, because the log line is written after its destruction.
    std::string name = v->monitors_.rawName(m);
    v->monitors_.rawDestroy(m);
    v->logCall("RawMonitorDestroy", {asInt(m)}, 0, name);
  }

  static jlong JNICALL GetCurrentThreadCpuTime() {
    SimThread* t = SimThread::current();
    // A simulated thread reports its own CPU time; any other thread gets the real CPU clock of the
    // calling thread, or 0 if that cannot be read.
    jlong nanos = t ? t->cpuTime() : threadCpuNow();
    if (SimVm* v = vm()) v->logCall("GetCurrentThreadCpuTime", {}, nanos);
    return nanos;
  }

  // Applies suspend or resume to a simulated or system thread; false when unknown.
  static bool setSuspended(SimVm* v, JNIEnv* env, bool on) {
    // Real Java code ("main" under a program, the program's threads) stops for real.
    if (v->bridge_ && v->bridge_->setSuspended(env, on)) return true;
    if (SimThread* t = v->threadOf(env)) {
      on ? t->suspend() : t->resume();
      return true;
    }
    // The lock covers both the search and the change of the flag. For a system thread the flag is
    // all that changes here, and GetThreadStatus turns it into JVMPI_THREAD_SUSPENDED.
    std::lock_guard<std::mutex> lock(v->mutex_);
    if (SimVm::SystemThread* st = v->systemThreadOf(env)) {
      st->suspended = on;
      return true;
    }
    return false;
  }

  static void JNICALL SuspendThread(JNIEnv* env) {
    SimVm* v = vm();
    if (!v) return;
    bool known = setSuspended(v, env, true);
    // The interface function returns nothing, so the log is the one place where an unknown thread
    // shows up as a failure.
    v->logCall("SuspendThread", {asInt(env)}, known ? JVMPI_SUCCESS : JVMPI_FAIL, v->threadName(env));
  }

  static void JNICALL ResumeThread(JNIEnv* env) {
    SimVm* v = vm();
    if (!v) return;
    bool known = setSuspended(v, env, false);
    v->logCall("ResumeThread", {asInt(env)}, known ? JVMPI_SUCCESS : JVMPI_FAIL, v->threadName(env));
  }

  static jint JNICALL GetThreadStatus(JNIEnv* env) {
    SimVm* v = vm();
    if (!v) return 0;
    // Stays 0 when neither the bridge nor the simulated VM knows the environment.
    jint status = 0;
    // The branch is empty because the bridge has already filled in the status. It is asked first,
    // so that a thread running real Java code reports its real state.
    if (v->bridge_ && v->bridge_->threadStatus(env, &status)) {
    } else if (SimThread* t = v->threadOf(env)) {
      status = t->status();
    } else {
      std::lock_guard<std::mutex> lock(v->mutex_);
      if (SimVm::SystemThread* st = v->systemThreadOf(env))
        status = JVMPI_THREAD_RUNNABLE | (st->suspended ? JVMPI_THREAD_SUSPENDED : 0);
    }
    v->logCall("GetThreadStatus", {asInt(env)}, status);
    return status;
  }

  static jboolean JNICALL ThreadHasRun(JNIEnv* env) {
    SimVm* v = vm();
    if (!v) return JNI_FALSE;
    SimThread* t = v->threadOf(env);
    // A thread that is not a simulated one counts as having run.
    jboolean ran = t ? t->takeHasRun() : JNI_TRUE;
    v->logCall("ThreadHasRun", {asInt(env)}, ran);
    return ran;
  }

  static jint JNICALL CreateSystemThread(char* name, jint priority, void (*f)(void*)) {
    SimVm* v = vm();
    if (!v) return JVMPI_FAIL;
    jint rc = v->createSystemThread(name, priority, f);
    v->logCall("CreateSystemThread", {priority}, rc, name ? name : "");
    return rc;
  }

  static void JNICALL SetThreadLocalStorage(JNIEnv* env, void* ptr) {
    SimVm* v = vm();
    if (!v) return;
    {
      // The inner block ends the lock before logCall, so the log is written without holding
      // mutex_.
      std::lock_guard<std::mutex> lock(v->mutex_);
      v->storage_[env] = ptr;
    }
    v->logCall("SetThreadLocalStorage", {asInt(env), asInt(ptr)});
  }

  static void* JNICALL GetThreadLocalStorage(JNIEnv* env) {
    SimVm* v = vm();
    if (!v) return nullptr;
    void* ptr = v->localStorage(env);
    v->logCall("GetThreadLocalStorage", {asInt(env)}, asInt(ptr));
    return ptr;
  }

  static void JNICALL DisableGC() {
    SimVm* v = vm();
    if (!v) return;
    // A running cycle ends first, as in a VM that stops the world for it.
    const int depth = v->disableGc();
    v->logCall("DisableGC", {}, depth);
  }

  // Disabling nests: after two DisableGC calls the depth goes 2, 1, 0 and collections are allowed
  // again only at 0. One more EnableGC leaves the depth at 0 and is reported as a problem.
  static void JNICALL EnableGC() {
    SimVm* v = vm();
    if (!v) return;
    int depth;
    bool unbalanced = false;
    {
      std::lock_guard<std::mutex> lock(v->gcMutex_);
      if (v->gcDepth_ == 0) {
        unbalanced = true;
      } else {
        --v->gcDepth_;
      }
      depth = v->gcDepth_;
    }
    // Wakes threads waiting for a change of the depth. The lock is already released, so a woken
    // thread can take it at once.
    v->gcChanged_.notify_all();
    if (unbalanced) v->problem("EnableGC without a matching DisableGC");
    v->logCall("EnableGC", {}, depth);
  }

  static void JNICALL RunGC() {
    SimVm* v = vm();
    if (!v) return;
    bool disabled;
    {
      std::lock_guard<std::mutex> lock(v->gcMutex_);
      ++v->runGcCount_;
      // Decided under the lock together with the count, while the collection itself runs after the
      // lock is released. The log shows 1 for a request that collected and 0 for one that was only
      // counted.
      disabled = v->gcDepth_ > 0;
    }
    // A collection cannot run while GC is disabled; the request is counted only.
    if (!disabled) v->collect(v->heap_.takeGarbage());
    v->logCall("RunGC", {}, disabled ? 0 : 1);
  }

  static jobjectID JNICALL GetThreadObject(JNIEnv* env) {
    SimVm* v = vm();
    if (!v) return nullptr;
    jobjectID id = nullptr;
    // Three sources are asked in turn: simulated threads, system threads under the lock, and last
    // the bridge for threads of the real VM.
    if (SimThread* t = v->threadOf(env)) {
      id = t->objectId();
    } else {
      std::lock_guard<std::mutex> lock(v->mutex_);
      if (SimVm::SystemThread* st = v->systemThreadOf(env)) id = st->objectId;
    }
    if (!id && v->bridge_) id = v->bridge_->threadObjectId(env);
    v->logCall("GetThreadObject", {asInt(env)}, asInt(id));
    return id;
  }

  static jobjectID JNICALL GetMethodClass(jmethodID method) {
    SimVm* v = vm();
    if (!v) return nullptr;
    SimMethod* m = v->methodOf(method);
    // Simulated methods answer from their owner class. Other method ids belong to the real VM,
    // where the bridge asks for the declaring class.
    jobjectID id = m ? m->owner().id() : nullptr;
    if (!m && v->bridge_) id = v->bridge_->methodClass(method);
    v->logCall("GetMethodClass", {asInt(method)}, asInt(id));
    return id;
  }

  // Searches live simulated threads, system threads, simulated classes with a real class behind
  // them, and then the bridge; each later source is used only if nothing was found before. The
  // result is a new local reference of the calling thread, or null for an unknown id or a thread
  // without a JNI environment.
  static jobject JNICALL jobjectID2jobject(jobjectID id) {
    SimVm* v = vm();
    if (!v) return nullptr;
    JNIEnv* env = RealJvm::currentEnv();
    jobject out = nullptr;
    if (env && id) {
      for (SimThread* t : v->liveThreads())
        if (t->objectId() == id && t->threadObject()) out = env->NewLocalRef(t->threadObject());
      if (!out) {
        std::lock_guard<std::mutex> lock(v->mutex_);
        // Threads that are done are passed over, so their ids no longer lead to an object here.
        for (const auto& st : v->systemThreads_)
          if (st->objectId == id && st->object && !st->done) out = env->NewLocalRef(st->object);
      }
      SimClass* cls = v->classOf(id);
      if (!out && cls && cls->realClass()) out = env->NewLocalRef(cls->realClass());
      if (!out && v->bridge_) out = v->bridge_->toObject(env, id);
    }
    v->logCall("jobjectID2jobject", {asInt(id)}, asInt(out));
    return out;
  }

  // The reverse of jobjectID2jobject. Objects are compared with IsSameObject because two
  // references to one object may differ as pointers.
  static jobjectID JNICALL jobject2jobjectID(jobject obj) {
    SimVm* v = vm();
    if (!v) return nullptr;
    JNIEnv* env = RealJvm::currentEnv();
    jobjectID id = nullptr;
    if (env && obj) {
      for (SimThread* t : v->liveThreads())
        if (t->threadObject() && env->IsSameObject(obj, t->threadObject())) id = t->objectId();
      std::vector<SimClass*> classes;
      {
        std::lock_guard<std::mutex> lock(v->mutex_);
        // Only the pointers are collected under the lock; the classes are compared after it is
        // released.
        for (const auto& c : v->classes_) classes.push_back(c.get());
        for (const auto& st : v->systemThreads_)
          if (!id && st->object && !st->done && env->IsSameObject(obj, st->object)) id = st->objectId;
      }
      for (SimClass* c : classes)
        if (!id && c->realClass() && env->IsSameObject(obj, c->realClass())) id = c->id();
      // The bridge comes last and answers from the tag that the real VM keeps on the object.
      if (!id && v->bridge_) id = v->bridge_->toId(env, obj);
    }
    v->logCall("jobject2jobjectID", {asInt(obj)}, asInt(id));
    return id;
  }

  // Each thread goes through SuspendThread, so the log has one line per thread and none for the
  // list. `results` may be null when the caller does not want the outcomes.
  static void JNICALL SuspendThreadList(jint count, JNIEnv** envs, jint* results) {
    for (jint i = 0; i < count; ++i) {
      SuspendThread(envs[i]);
      if (results) results[i] = vm() && (vm()->threadOf(envs[i]) || isSystemThread(envs[i])) ? JVMPI_SUCCESS : JVMPI_FAIL;
    }
  }

  static void JNICALL ResumeThreadList(jint count, JNIEnv** envs, jint* results) {
    for (jint i = 0; i < count; ++i) {
      ResumeThread(envs[i]);
      if (results) results[i] = vm() && (vm()->threadOf(envs[i]) || isSystemThread(envs[i])) ? JVMPI_SUCCESS : JVMPI_FAIL;
    }
  }

  // Uses vm() without a null test, so callers check it first, as both list functions do. It takes
  // mutex_, which is not recursive, so it must not be called with that lock held.
  static bool isSystemThread(JNIEnv* env) {
    SimVm* v = vm();
    std::lock_guard<std::mutex> lock(v->mutex_);
    return v->systemThreadOf(env) != nullptr;
  }

  // --- The proxy JavaVM.

  static JavaVM* real() {
    SimVm* v = vm();
    // Without a simulated VM the proxy falls back to the process's real VM, so an agent that still
    // holds the proxy can go on calling it.
    return v ? v->real_ : RealJvm::vm();
  }

  static jint JNICALL ProxyDestroyJavaVM(JavaVM*) {
    if (SimVm* v = vm()) v->logCall("DestroyJavaVM", {});
    return real()->DestroyJavaVM();
  }

  // Threads the agent attaches itself are not announced, as before the bridge.
  static jint JNICALL ProxyAttachCurrentThread(JavaVM*, void** penv, void* args) {
    // Must come before the attach: the real VM reports the thread's start during that call, on
    // this same thread, and the bridge skips it only if the mark is already set.
    markOwnThread();
    jint rc = real()->AttachCurrentThread(penv, args);
    if (SimVm* v = vm()) v->logCall("AttachCurrentThread", {}, rc);
    return rc;
  }

  static jint JNICALL ProxyDetachCurrentThread(JavaVM*) {
    // Logged first, while the thread is still attached.
    if (SimVm* v = vm()) v->logCall("DetachCurrentThread", {});
    return real()->DetachCurrentThread();
  }

  static jint JNICALL ProxyAttachCurrentThreadAsDaemon(JavaVM*, void** penv, void* args) {
    markOwnThread();
    jint rc = real()->AttachCurrentThreadAsDaemon(penv, args);
    if (SimVm* v = vm()) v->logCall("AttachCurrentThreadAsDaemon", {}, rc);
    return rc;
  }

  // The JVMPI version is answered with the simulated interface and logged. Other versions, such as
  // those for JNI or JVMTI, go to the real VM unlogged.
  static jint JNICALL ProxyGetEnv(JavaVM*, void** penv, jint version) {
    SimVm* v = vm();
    if (version != JVMPI_VERSION_1 || !v) return real()->GetEnv(penv, version);
    jint rc = JNI_OK;
    // An injected fault that plays a VM without JVMPI: the caller gets a null pointer and
    // JNI_EVERSION.
    if (v->faults_.noJvmpi.load()) {
      *penv = nullptr;
      rc = JNI_EVERSION;
    } else {
      *penv = &v->interface_;
    }
    v->logCall("GetEnv", {version}, rc);
    return rc;
  }
};

// Fills the table that ProxyGetEnv hands out by address. It has to be complete before the agent
// asks for it, since the agent calls straight through these pointers.
void SimVm::installInterface() {
  JVMPI_Interface& i = interface_;
  i.version = JVMPI_VERSION_1;
  // The one entry the profiler agent fills in itself: it is the agent's own event handler.
  i.NotifyEvent = nullptr;
  i.EnableEvent = &JvmpiServices::EnableEvent;
  i.DisableEvent = &JvmpiServices::DisableEvent;
  i.RequestEvent = &JvmpiServices::RequestEvent;
  i.GetCallTrace = &JvmpiServices::GetCallTrace;
  i.ProfilerExit = &JvmpiServices::ProfilerExit;
  i.RawMonitorCreate = &JvmpiServices::RawMonitorCreate;
  i.RawMonitorEnter = &JvmpiServices::RawMonitorEnter;
  i.RawMonitorExit = &JvmpiServices::RawMonitorExit;
  i.RawMonitorWait = &JvmpiServices::RawMonitorWait;
  i.RawMonitorNotifyAll = &JvmpiServices::RawMonitorNotifyAll;
  i.RawMonitorDestroy = &JvmpiServices::RawMonitorDestroy;
  i.GetCurrentThreadCpuTime = &JvmpiServices::GetCurrentThreadCpuTime;
  i.SuspendThread = &JvmpiServices::SuspendThread;
  i.ResumeThread = &JvmpiServices::ResumeThread;
  i.GetThreadStatus = &JvmpiServices::GetThreadStatus;
  i.ThreadHasRun = &JvmpiServices::ThreadHasRun;
  i.CreateSystemThread = &JvmpiServices::CreateSystemThread;
  i.SetThreadLocalStorage = &JvmpiServices::SetThreadLocalStorage;
  i.GetThreadLocalStorage = &JvmpiServices::GetThreadLocalStorage;
  i.DisableGC = &JvmpiServices::DisableGC;
  i.EnableGC = &JvmpiServices::EnableGC;
  i.RunGC = &JvmpiServices::RunGC;
  i.GetThreadObject = &JvmpiServices::GetThreadObject;
  i.GetMethodClass = &JvmpiServices::GetMethodClass;
  i.jobjectID2jobject = &JvmpiServices::jobjectID2jobject;
  i.jobject2jobjectID = &JvmpiServices::jobject2jobjectID;
  i.SuspendThreadList = &JvmpiServices::SuspendThreadList;
  i.ResumeThreadList = &JvmpiServices::ResumeThreadList;
}

// Builds the JavaVM given to the agent in place of the real one. The proxy functions ignore their
// JavaVM argument and find the real VM through real(), so the proxy needs nothing but this
// function table.
void SimVm::installProxy() {
  proxyFunctions_.DestroyJavaVM = &JvmpiServices::ProxyDestroyJavaVM;
  proxyFunctions_.AttachCurrentThread = &JvmpiServices::ProxyAttachCurrentThread;
  proxyFunctions_.DetachCurrentThread = &JvmpiServices::ProxyDetachCurrentThread;
  proxyFunctions_.GetEnv = &JvmpiServices::ProxyGetEnv;
  proxyFunctions_.AttachCurrentThreadAsDaemon = &JvmpiServices::ProxyAttachCurrentThreadAsDaemon;
  proxy_.functions = &proxyFunctions_;
}

}  // namespace simvm
