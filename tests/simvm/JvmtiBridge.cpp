/*
 * Shows threads, classes and method calls of the real JVM to the agent as events of the simulated
 * JVMPI interface. attach() builds a bridge on a JVMTI environment shared by the whole process,
 * and start() asks for capabilities, installs the callbacks and switches the events on. The static
 * callbacks find the current bridge through g_bridge and pass on to its members, which translate
 * the data and hand it to SimVm. Threads are kept by their JNIEnv and classes by an id that is
 * also their JVMTI tag, both under mutex_, which is released before events are delivered. Method
 * events are optional and depend on what the VM grants.
 */
#include "simvm/JvmtiBridge.h"

#include <cstring>
#include <deque>

#include "simvm/RealJvm.h"
#include "simvm/SimHeap.h"
#include "simvm/SimVm.h"

namespace simvm {

namespace {

// Set by markOwnThread on the thread itself and not cleared, so both the start and the end of such
// a thread stay unreported.
thread_local bool t_ownThread = false;
// Named modules with rewritten classes that this thread has yet to make read
// the stand-ins' module (global references).
thread_local std::vector<jobject> t_pendingReads;
// Atomic because callbacks arrive on many threads. It is null while no bridge exists, and the
// callbacks then do nothing.
std::atomic<JvmtiBridge*> g_bridge{nullptr};
// The environment made while the VM starts (kStartupAgentOption), the only
// phase in which method events can be had.
std::atomic<jvmtiEnv*> g_startupEnv{nullptr};

// Frees what JVMTI allocated when the scope ends.
class JvmtiMemory {
 public:
  // Takes over memory that JVMTI allocated. Null is accepted, since some results may be missing.
  JvmtiMemory(jvmtiEnv* jvmti, void* p) : jvmti_(jvmti), p_(p) {}
  ~JvmtiMemory() {
    if (p_) jvmti_->Deallocate(static_cast<unsigned char*>(p_));
  }
  // A copy would free the same memory twice.
  JvmtiMemory(const JvmtiMemory&) = delete;
  JvmtiMemory& operator=(const JvmtiMemory&) = delete;

 private:
  jvmtiEnv* jvmti_;
  void* p_;
};

// JVMTI may give a null name, from which a std::string must not be built.
std::string text(const char* s) { return s ? s : ""; }

// "Lfoo/Bar;" -> "foo/Bar"; other signatures stay as they are.
std::string internalName(const std::string& signature) {
  // An array such as "[Lfoo/Bar;" starts with a bracket and a primitive such as "I" is too short,
  // so both are returned unchanged.
  if (signature.size() >= 2 && signature.front() == 'L' && signature.back() == ';')
    return signature.substr(1, signature.size() - 2);
  return signature;
}

// Classes of the simulated VM itself, which a VM's own agent interface would not show.
bool isOwnClass(const char* name) {
  // The lengths 6 and 10 include the slash, so a package that merely starts with the same letters
  // does not match. A null name counts as foreign.
  return name && (std::strncmp(name, "simvm/", 6) == 0 || std::strncmp(name, "simvmtest/", 10) == 0);
}

// Picks one base state, with blocking on a monitor tested before waiting, and then adds the flags.
// A thread that waits and is also suspended gives JVMPI_THREAD_CONDVAR_WAIT with
// JVMPI_THREAD_SUSPENDED.
jint statusOf(jint state) {
  jint s = JVMPI_THREAD_RUNNABLE;
  if (state & JVMTI_THREAD_STATE_BLOCKED_ON_MONITOR_ENTER) {
    s = JVMPI_THREAD_MONITOR_WAIT;
  } else if (state & JVMTI_THREAD_STATE_WAITING) {
    s = JVMPI_THREAD_CONDVAR_WAIT;
  }
  if (state & JVMTI_THREAD_STATE_SUSPENDED) s |= JVMPI_THREAD_SUSPENDED;
  if (state & JVMTI_THREAD_STATE_INTERRUPTED) s |= JVMPI_THREAD_INTERRUPTED;
  return s;
}

}  // namespace

const char* const kStartupAgentOption = "-agentlib:simvm";

void markOwnThread() { t_ownThread = true; }
bool isOwnThread() { return t_ownThread; }

// Owns the strings and arrays that a class load event points to, so it must live until the event
// has been delivered.
struct JvmtiBridge::Interned {
  std::deque<std::string> strings;  // a deque keeps the characters in place
  std::vector<JVMPI_Method> methods;
  std::vector<JVMPI_Field> statics, instances;
  char* keep(const std::string& s) {
    strings.push_back(s);
    // Gives a writable pointer because the JVMPI structures hold char*. It stays valid while
    // further strings are added.
    return &strings.back()[0];
  }
};

JvmtiBridge::JvmtiBridge(SimVm& vm, jvmtiEnv* jvmti) : vm_(vm), jvmti_(jvmti) {}

JvmtiBridge::~JvmtiBridge() {
  JvmtiBridge* self = this;
  // Clears the pointer only if it still names this bridge, so the end of an old bridge does not
  // disconnect a newer one.
  g_bridge.compare_exchange_strong(self, nullptr);
}

std::unique_ptr<JvmtiBridge> JvmtiBridge::attach(SimVm& vm, std::string* error) {
  // One environment for the process, as the real VM outlives each simulated
  // one: tags, capabilities and callbacks belong to an environment, and a
  // second one would report every event again.
  static std::mutex mutex;
  static jvmtiEnv* shared = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  // The environment from VM startup is preferred to a new one because the method capabilities
  // granted then belong to it.
  void* env = shared ? shared : g_startupEnv.load();
  if (!env && (vm.realVm()->GetEnv(&env, JVMTI_VERSION_11) != JNI_OK || !env)) {
    if (error) *error = "the real VM offers no JVMTI";
    return nullptr;
  }
  shared = static_cast<jvmtiEnv*>(env);
  std::unique_ptr<JvmtiBridge> bridge(new JvmtiBridge(vm, shared));
  // On failure the unique_ptr destroys the half-started bridge, whose destructor also takes it out
  // of g_bridge.
  if (!bridge->start(error)) return nullptr;
  return bridge;
}

bool JvmtiBridge::start(std::string* error) {
  jvmtiCapabilities needed{};
  needed.can_generate_all_class_hook_events = 1;
  needed.can_tag_objects = 1;
  needed.can_get_line_numbers = 1;
  needed.can_get_source_file_name = 1;
  // The capabilities the bridge cannot do without go in one request. The optional ones follow in
  // requests of their own, so that a refusal there does not cost these.
  if (jvmti_->AddCapabilities(&needed) != JVMTI_ERROR_NONE) {
    if (error) *error = "the real VM's JVMTI lacks class hooks, tags or line numbers";
    return false;
  }
  // Method events are a help for full instrumentation, not a condition.
  jvmtiCapabilities methods{};
  methods.can_generate_method_entry_events = 1;
  methods.can_generate_frame_pop_events = 1;
  canMethods_ = jvmti_->AddCapabilities(&methods) == JVMTI_ERROR_NONE;
  jvmtiCapabilities suspend{};
  suspend.can_suspend = 1;
  canSuspend_ = jvmti_->AddCapabilities(&suspend) == JVMTI_ERROR_NONE;

  JNIEnv* env = RealJvm::currentEnv();
  if (!env) {
    if (error) *error = "the bridge is made on a thread without a JNI environment";
    return false;
  }
  // Rewritten classes of named modules call the stand-ins in the boot loader's unnamed module.
  if (jclass support = env->FindClass("simvm/Support")) {
    jclass classClass = env->FindClass("java/lang/Class");
    jmethodID getModule = env->GetMethodID(classClass, "getModule", "()Ljava/lang/Module;");
    jobject module = getModule ? env->CallObjectMethod(support, getModule) : nullptr;
    // A global reference, because the module is used later in callbacks on other threads. If the
    // class or its module cannot be had, standInModule_ is not set here and addModuleReads has
    // nothing to do.
    if (module && !env->ExceptionCheck()) standInModule_ = env->NewGlobalRef(module);
    env->DeleteLocalRef(module);
    env->DeleteLocalRef(classClass);
    env->DeleteLocalRef(support);
  }
  // A failed FindClass or method lookup leaves an exception pending, which would disturb the JNI
  // calls that follow.
  if (env->ExceptionCheck()) env->ExceptionClear();

  jvmtiEventCallbacks callbacks{};
  callbacks.ClassFileLoadHook = &onClassFileLoadHook;
  callbacks.ClassPrepare = &onClassPrepare;
  callbacks.ThreadStart = &onThreadStart;
  callbacks.ThreadEnd = &onThreadEnd;
  callbacks.MethodEntry = &onMethodEntry;
  callbacks.FramePop = &onFramePop;
  callbacks.VMDeath = &onVmDeath;
  // Set before the events are switched on, so that the first callback already finds the bridge. If
  // a later step fails, the destructor undoes it.
  g_bridge = this;
  if (jvmti_->SetEventCallbacks(&callbacks, sizeof callbacks) != JVMTI_ERROR_NONE) {
    if (error) *error = "the real VM's JVMTI refused the event callbacks";
    return false;
  }
  for (jvmtiEvent e : {JVMTI_EVENT_CLASS_FILE_LOAD_HOOK, JVMTI_EVENT_CLASS_PREPARE, JVMTI_EVENT_THREAD_START,
                       JVMTI_EVENT_THREAD_END, JVMTI_EVENT_VM_DEATH}) {
    if (jvmti_->SetEventNotificationMode(JVMTI_ENABLE, e, nullptr) != JVMTI_ERROR_NONE) {
      if (error) *error = "the real VM's JVMTI refused event " + std::to_string(e);
      return false;
    }
  }
  if (canMethods_) {
    // The environment outlives a single bridge, so an earlier one may have left these events on.
    // They are switched off first to begin from a known state.
    jvmti_->SetEventNotificationMode(JVMTI_DISABLE, JVMTI_EVENT_METHOD_ENTRY, nullptr);
    jvmti_->SetEventNotificationMode(JVMTI_DISABLE, JVMTI_EVENT_FRAME_POP, nullptr);
  }
  // Catches up with method events the agent enabled before the bridge existed.
  methodEventsChanged();
  return true;
}

void JvmtiBridge::setOnVmDeath(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  onVmDeath_ = std::move(fn);
}

void JvmtiBridge::methodEventsChanged() {
  if (!canMethods_) return;
  std::lock_guard<std::mutex> lock(methodsMutex_);  // the last switch wins, whoever calls
  bool on = vm_.isEnabled(JVMPI_EVENT_METHOD_ENTRY) || vm_.isEnabled(JVMPI_EVENT_METHOD_ENTRY2) ||
            vm_.isEnabled(JVMPI_EVENT_METHOD_EXIT);
  // One switch serves three JVMPI events: enabling METHOD_ENTRY turns it on, adding METHOD_EXIT
  // changes nothing, and it goes off only when all three are disabled.
  if (methodsOn_ == on) return;
  methodsOn_ = on;
  jvmtiEventMode mode = on ? JVMTI_ENABLE : JVMTI_DISABLE;
  // Both events are switched together even if the agent wants exits alone, because an exit is seen
  // as the pop of a frame that was marked at its entry.
  jvmti_->SetEventNotificationMode(mode, JVMTI_EVENT_METHOD_ENTRY, nullptr);
  jvmti_->SetEventNotificationMode(mode, JVMTI_EVENT_FRAME_POP, nullptr);
}

// --- Threads.

void JvmtiBridge::addOwnThread(JNIEnv* env, jobject thread, jobjectID id) {
  // A JNIEnv may be used only on its own thread. `env` is just the key of the entry and may belong
  // to another thread, so the reference is made with the caller's environment.
  JNIEnv* self = RealJvm::currentEnv();
  if (!thread || !self) return;
  std::lock_guard<std::mutex> lock(mutex_);
  RealThread& t = threads_[env];
  t.object = self->NewGlobalRef(thread);
  t.id = id;
  // Marks a thread of the simulated VM: threadEnded and requestThreadStart pass over it, and
  // nonDaemonThreads does not count it.
  t.own = true;
  jvmti_->SetTag(thread, static_cast<jlong>(reinterpret_cast<intptr_t>(id)));
}

bool JvmtiBridge::knowsThread(JNIEnv* env) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.count(env) != 0;
}

void JvmtiBridge::threadStarted(JNIEnv* env, jthread thread) {
  // Threads the agent attached itself and simulated threads are not reported from here.
  if (isOwnThread() || SimThread::current()) return;
  jvmtiThreadInfo info{};
  if (jvmti_->GetThreadInfo(thread, &info) != JVMTI_ERROR_NONE) return;
  JvmtiMemory name(jvmti_, info.name);
  RealThread t;
  t.name = text(info.name);
  if (info.thread_group) {
    jvmtiThreadGroupInfo group{};
    if (jvmti_->GetThreadGroupInfo(info.thread_group, &group) == JVMTI_ERROR_NONE) {
      JvmtiMemory groupName(jvmti_, group.name);
      t.group = text(group.name);
      if (group.parent) {
        jvmtiThreadGroupInfo parent{};
        if (jvmti_->GetThreadGroupInfo(group.parent, &parent) == JVMTI_ERROR_NONE) {
          JvmtiMemory parentName(jvmti_, parent.name);
          t.parent = text(parent.name);
        }
        env->DeleteLocalRef(group.parent);
      }
    }
    // The thread info brings local references as well as allocated memory: the references go back
    // through JNI, the names through JvmtiMemory.
    env->DeleteLocalRef(info.thread_group);
  }
  if (info.context_class_loader) env->DeleteLocalRef(info.context_class_loader);
  t.object = env->NewGlobalRef(thread);
  t.id = newObjectId();
  // The id is stored as the object's tag, from which toId reads it back.
  jvmti_->SetTag(thread, static_cast<jlong>(reinterpret_cast<intptr_t>(t.id)));
  // `t` is moved into the map, so the event is built from this copy. Delivery comes after the lock
  // is released because the agent's handler may call back into the bridge, for example through
  // GetThreadObject, and mutex_ is not recursive.
  RealThread copy = t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_[env] = std::move(t);
  }
  vm_.deliverThreadStart(env, copy.name, copy.group, copy.parent, copy.id, env, false);
}

void JvmtiBridge::threadEnded(JNIEnv* env) {
  if (isOwnThread() || SimThread::current()) return;
  {
    // Threads that were not announced, or that are the simulated VM's own, end without an event.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = threads_.find(env);
    if (it == threads_.end() || it->second.own) return;
  }
  // Delivered while the entry is still in the map, so the handler can ask about the ending thread,
  // and without the lock, which those questions take themselves.
  vm_.deliverThreadEnd(env);
  // The global reference stays: another thread may still ask about the
  // thread, and JVMTI answers "not alive" for it from now on.
  std::lock_guard<std::mutex> lock(mutex_);
  // Searched again because the map may have changed while the lock was released, which can make
  // the old iterator invalid.
  auto it = threads_.find(env);
  if (it != threads_.end()) {
    ended_.push_back(it->second.object);
    threads_.erase(it);
  }
}

// False means only that the thread is unknown. If JVMTI cannot walk the stack, as for a thread
// that has ended, the answer is true with no frames.
bool JvmtiBridge::callTrace(JNIEnv* env, jint depth, std::vector<JVMPI_CallFrame>* frames) {
  jobject thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = threads_.find(env);
    if (it == threads_.end()) return false;
    thread = it->second.object;
  }
  frames->clear();
  if (depth <= 0) return true;
  std::vector<jvmtiFrameInfo> info(static_cast<size_t>(depth));
  jint count = 0;
  if (jvmti_->GetStackTrace(thread, 0, depth, info.data(), &count) != JVMTI_ERROR_NONE) return true;
  // JVMTI lists the innermost frame first, and that order is kept.
  for (jint i = 0; i < count; ++i) frames->push_back({lineOf(info[i].method, info[i].location), info[i].method});
  return true;
}

jint JvmtiBridge::lineOf(jmethodID method, jlocation location) {
  if (location < 0) return -1;  // a native frame
  std::vector<jvmtiLineNumberEntry> table;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = lines_.find(method);
    // Copied out, so the search below runs without the lock.
    if (it != lines_.end()) table = it->second;
  }
  if (table.empty()) {
    jint n = 0;
    jvmtiLineNumberEntry* entries = nullptr;
    if (jvmti_->GetLineNumberTable(method, &n, &entries) == JVMTI_ERROR_NONE) {
      table.assign(entries, entries + n);
      jvmti_->Deallocate(reinterpret_cast<unsigned char*>(entries));
    }
    // The entry keeps the table from being empty, so JVMTI is not asked again for this method. Its
    // line of -1 fails the test in the search, which then ends with -1.
    if (table.empty()) table.push_back({0, -1});  // remembered as "no lines"
    std::lock_guard<std::mutex> lock(mutex_);
    lines_[method] = table;
  }
  // The entry with the greatest start at or below the location, whatever the table's order.
  jint line = -1;
  jlocation best = -1;
  for (const jvmtiLineNumberEntry& e : table)
    if (e.start_location <= location && e.start_location >= best && e.line_number >= 0) {
      best = e.start_location;
      line = e.line_number;
    }
  return line;
}

bool JvmtiBridge::threadStatus(JNIEnv* env, jint* status) {
  jobject thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = threads_.find(env);
    if (it == threads_.end()) return false;
    thread = it->second.object;
  }
  jint state = 0;
  // A failure counts as unknown, and GetThreadStatus then goes on to the simulated and system
  // threads.
  if (jvmti_->GetThreadState(thread, &state) != JVMTI_ERROR_NONE) return false;
  *status = statusOf(state);
  return true;
}

bool JvmtiBridge::setSuspended(JNIEnv* env, bool on) {
  jobject thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = threads_.find(env);
    if (it == threads_.end() || !canSuspend_) return false;
    thread = it->second.object;
  }
  // Called without the lock: a thread that suspends itself stops inside this call, and holding
  // mutex_ there would block whoever comes to resume it.
  jvmtiError rc = on ? jvmti_->SuspendThread(thread) : jvmti_->ResumeThread(thread);
  // Suspending twice or resuming a running thread changes nothing, as for the simulated threads.
  return rc == JVMTI_ERROR_NONE || rc == JVMTI_ERROR_THREAD_SUSPENDED || rc == JVMTI_ERROR_THREAD_NOT_SUSPENDED;
}

jobjectID JvmtiBridge::threadObjectId(JNIEnv* env) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = threads_.find(env);
  return it == threads_.end() ? nullptr : it->second.id;
}

bool JvmtiBridge::requestThreadStart(jobjectID id) {
  RealThread found;
  JNIEnv* threadEnv = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& t : threads_)
      if (t.second.id == id && !t.second.own) {
        // Copied under the lock so that the event can be delivered after it is released.
        found = t.second;
        threadEnv = t.first;
      }
  }
  if (!threadEnv) return false;
  JNIEnv* on = RealJvm::currentEnv();
  // The event is sent on the asking thread but describes the one found, so two environments are
  // passed: `on` for the delivery and threadEnv for the thread itself.
  vm_.deliverThreadStart(on, found.name, found.group, found.parent, found.id, threadEnv, true);
  return true;
}

// Counts the program's threads that are neither daemons nor the simulated VM's own, leaving out
// the caller. With the calling thread, two ordinary program threads and one daemon the result is
// 2; it is 0 if the threads cannot be listed.
int JvmtiBridge::nonDaemonThreads(JNIEnv* env) {
  jint count = 0;
  jthread* threads = nullptr;
  if (jvmti_->GetAllThreads(&count, &threads) != JVMTI_ERROR_NONE) return 0;
  std::vector<jobject> own;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& t : threads_)
      if (t.second.own) own.push_back(t.second.object);
  }
  // The asking thread is the host's, which made the VM and so counts as a non-daemon.
  jthread self = nullptr;
  jvmti_->GetCurrentThread(&self);
  if (self) own.push_back(self);
  int n = 0;
  for (jint i = 0; i < count; ++i) {
    jvmtiThreadInfo info{};
    if (jvmti_->GetThreadInfo(threads[i], &info) == JVMTI_ERROR_NONE) {
      jvmti_->Deallocate(reinterpret_cast<unsigned char*>(info.name));
      if (info.thread_group) env->DeleteLocalRef(info.thread_group);
      if (info.context_class_loader) env->DeleteLocalRef(info.context_class_loader);
      bool mine = false;
      // The references come from different calls, so objects are compared through JNI and not as
      // pointers.
      for (jobject o : own) mine |= env->IsSameObject(o, threads[i]) == JNI_TRUE;
      // Attached native threads of the simulated VM other than "main" are daemons.
      if (!info.is_daemon && !mine) ++n;
    }
    env->DeleteLocalRef(threads[i]);
  }
  jvmti_->Deallocate(reinterpret_cast<unsigned char*>(threads));
  if (self) env->DeleteLocalRef(self);
  return n;
}

// --- Classes.

jobjectID JvmtiBridge::classId(JNIEnv* env, jclass cls) {
  // Held from reading the tag to setting it, so two threads that meet the same class at once
  // cannot give it two ids. Callers must not hold mutex_ themselves.
  std::lock_guard<std::mutex> lock(mutex_);
  jlong tag = 0;
  jvmti_->GetTag(cls, &tag);
  // A tag of an earlier bridge of this process keeps its identity.
  jobjectID id = tag ? reinterpret_cast<jobjectID>(tag) : newObjectId();
  if (!tag) jvmti_->SetTag(cls, static_cast<jlong>(reinterpret_cast<intptr_t>(id)));
  // A weak reference lets the class be unloaded although the bridge knows it. A class tagged by an
  // earlier bridge is entered here too, so that its id can be looked up again.
  if (!classes_.count(id)) classes_[id] = env->NewWeakGlobalRef(cls);
  return id;
}

jobjectID JvmtiBridge::methodClass(jmethodID method) {
  JNIEnv* env = RealJvm::currentEnv();
  jclass cls = nullptr;
  if (!env || !method || jvmti_->GetMethodDeclaringClass(method, &cls) != JVMTI_ERROR_NONE || !cls) return nullptr;
  jobjectID id = classId(env, cls);
  env->DeleteLocalRef(cls);
  return id;
}

bool JvmtiBridge::requestClassLoad(jobjectID id) {
  JNIEnv* env = RealJvm::currentEnv();
  jweak weak = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = classes_.find(id);
    if (it != classes_.end()) weak = it->second;
  }
  if (!env || !weak) return false;
  // The local reference keeps the class loaded while its event is put together; null means it has
  // already gone.
  jobject cls = env->NewLocalRef(weak);
  if (!cls) return false;  // unloaded
  postClassLoad(env, static_cast<jclass>(cls), true);
  env->DeleteLocalRef(cls);
  return true;
}

// Goes the way of an ordinary load, so nothing is sent for the simulated VM's own classes or while
// the class load event is disabled.
void JvmtiBridge::announceClass(JNIEnv* env, jclass cls) { postClassLoad(env, cls, false); }

jobject JvmtiBridge::toObject(JNIEnv* env, jobjectID id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = classes_.find(id);
  // Gives the caller a local reference, or null if the class behind the id has been unloaded.
  if (it != classes_.end()) return env->NewLocalRef(it->second);
  for (const auto& t : threads_)
    if (t.second.id == id) return env->NewLocalRef(t.second.object);
  return nullptr;
}

jobjectID JvmtiBridge::toId(JNIEnv*, jobject object) {
  jlong tag = 0;
  if (!object || jvmti_->GetTag(object, &tag) != JVMTI_ERROR_NONE) return nullptr;
  // An object that was not tagged has tag 0, which becomes a null id.
  return reinterpret_cast<jobjectID>(tag);
}

// Collects name, source file, methods and fields through JVMTI into one JVMPI event. A requested
// event is sent even if class loads are disabled and even for the simulated VM's own classes; an
// unrequested one is dropped in both cases.
void JvmtiBridge::postClassLoad(JNIEnv* env, jclass cls, bool requested) {
  if (!requested && !vm_.isEnabled(JVMPI_EVENT_CLASS_LOAD)) return;
  char* signature = nullptr;
  if (jvmti_->GetClassSignature(cls, &signature, nullptr) != JVMTI_ERROR_NONE) return;
  JvmtiMemory signatureMemory(jvmti_, signature);
  std::string name = internalName(text(signature));
  if (!requested && isOwnClass(name.c_str())) return;
  Interned data;
  char* source = nullptr;
  std::string sourceName;
  if (jvmti_->GetSourceFileName(cls, &source) == JVMTI_ERROR_NONE) {
    sourceName = text(source);
    jvmti_->Deallocate(reinterpret_cast<unsigned char*>(source));
  }
  jint interfaceCount = 0;
  jclass* interfaces = nullptr;
  if (jvmti_->GetImplementedInterfaces(cls, &interfaceCount, &interfaces) == JVMTI_ERROR_NONE) {
    // Only the number of interfaces is reported, but each returned reference must still be
    // released.
    for (jint i = 0; i < interfaceCount; ++i) env->DeleteLocalRef(interfaces[i]);
    jvmti_->Deallocate(reinterpret_cast<unsigned char*>(interfaces));
  } else {
    interfaceCount = 0;
  }
  jint methodCount = 0;
  jmethodID* methods = nullptr;
  if (jvmti_->GetClassMethods(cls, &methodCount, &methods) == JVMTI_ERROR_NONE) {
    for (jint i = 0; i < methodCount; ++i) {
      char* mname = nullptr;
      char* msig = nullptr;
      if (jvmti_->GetMethodName(methods[i], &mname, &msig, nullptr) != JVMTI_ERROR_NONE) continue;
      JVMPI_Method m{};
      m.method_name = data.keep(text(mname));
      m.method_signature = data.keep(text(msig));
      jvmti_->Deallocate(reinterpret_cast<unsigned char*>(mname));
      jvmti_->Deallocate(reinterpret_cast<unsigned char*>(msig));
      jint n = 0;
      jvmtiLineNumberEntry* entries = nullptr;
      if (jvmti_->GetLineNumberTable(methods[i], &n, &entries) == JVMTI_ERROR_NONE) {
        for (jint k = 0; k < n; ++k) {
          jint line = entries[k].line_number;
          if (!m.start_lineno || line < m.start_lineno) m.start_lineno = line;
          if (line > m.end_lineno) m.end_lineno = line;
        }
        jvmti_->Deallocate(reinterpret_cast<unsigned char*>(entries));
      }
      m.method_id = methods[i];
      data.methods.push_back(m);
    }
    jvmti_->Deallocate(reinterpret_cast<unsigned char*>(methods));
  }
  jint fieldCount = 0;
  jfieldID* fields = nullptr;
  if (jvmti_->GetClassFields(cls, &fieldCount, &fields) == JVMTI_ERROR_NONE) {
    for (jint i = 0; i < fieldCount; ++i) {
      char* fname = nullptr;
      char* fsig = nullptr;
      // Stays 0 if the modifiers cannot be read, which puts the field among the instance fields.
      // The bit 0x0008 tested below is the class file's static flag.
      jint modifiers = 0;
      if (jvmti_->GetFieldName(cls, fields[i], &fname, &fsig, nullptr) != JVMTI_ERROR_NONE) continue;
      jvmti_->GetFieldModifiers(cls, fields[i], &modifiers);
      JVMPI_Field f{data.keep(text(fname)), data.keep(text(fsig))};
      jvmti_->Deallocate(reinterpret_cast<unsigned char*>(fname));
      jvmti_->Deallocate(reinterpret_cast<unsigned char*>(fsig));
      (modifiers & 0x0008 ? data.statics : data.instances).push_back(f);
    }
    jvmti_->Deallocate(reinterpret_cast<unsigned char*>(fields));
  }
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_CLASS_LOAD | (requested ? JVMPI_REQUESTED_EVENT : 0);
  e.env_id = env;
  auto& u = e.u.class_load;
  u.class_name = data.keep(name);
  u.source_name = data.keep(sourceName);
  u.num_interfaces = interfaceCount;
  // The array pointers are taken only now, after the last push_back, since a growing vector may
  // move its elements.
  u.num_methods = static_cast<jint>(data.methods.size());
  u.methods = data.methods.data();
  u.num_static_fields = static_cast<jint>(data.statics.size());
  u.statics = data.statics.data();
  u.num_instance_fields = static_cast<jint>(data.instances.size());
  u.instances = data.instances.data();
  u.class_id = classId(env, cls);
  // `data` is destroyed when this function returns, so the pointers in the event hold during the
  // delivery and no longer.
  vm_.deliver(e);
}

void JvmtiBridge::classFileLoad(JNIEnv* env, jobject loader, const char* name, jint length,
                                const unsigned char* data, jint* newLength, unsigned char** newData) {
  if (isOwnClass(name) || !vm_.isEnabled(JVMPI_EVENT_CLASS_LOAD_HOOK) || length <= 0) return;
  std::vector<uint8_t> bytes;
  // If no new bytes come back, newData is left alone and the VM goes on with the original class.
  if (!vm_.offerClassBytes(env, text(name), data, static_cast<size_t>(length), &bytes)) return;
  unsigned char* copy = nullptr;
  // The VM takes over the new bytes and frees them itself, so they must come from JVMTI's
  // allocator. If that fails, the class loads unchanged.
  if (jvmti_->Allocate(static_cast<jlong>(bytes.size()), &copy) != JVMTI_ERROR_NONE) {
    vm_.problem("class " + text(name) + ": no memory for the new class bytes");
    return;
  }
  std::memcpy(copy, bytes.data(), bytes.size());
  *newData = copy;
  *newLength = static_cast<jint>(bytes.size());
  addModuleReads(env, loader, name);
}

void JvmtiBridge::addModuleReads(JNIEnv* env, jobject loader, const char* name) {
  if (!standInModule_ || !name) return;
  std::string package = name;
  // The module is looked up by package: "foo/bar/Baz" gives "foo/bar", and a class without a slash
  // gives the empty package. No named module means nothing to add, since an unnamed module reads
  // all others.
  size_t slash = package.rfind('/');
  package = slash == std::string::npos ? "" : package.substr(0, slash);
  jobject module = nullptr;
  if (jvmti_->GetNamedModule(loader, package.c_str(), &module) != JVMTI_ERROR_NONE || !module) return;
  // The reads edge is added by Java code, which must not run while the VM
  // defines a class: it waits for the class's preparation.
  t_pendingReads.push_back(env->NewGlobalRef(module));
  env->DeleteLocalRef(module);
}

void JvmtiBridge::addPendingReads(JNIEnv* env) {
  while (!t_pendingReads.empty()) {
    jobject module = t_pendingReads.back();
    // Taken off the list before the call below, because that call runs Java code which may prepare
    // further classes and so enter this function again on the same thread.
    t_pendingReads.pop_back();
    bool done = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (jobject m : readingModules_) done |= env->IsSameObject(m, module) == JNI_TRUE;
      // Marked before the call: classes it loads and prepares skip it.
      if (!done) readingModules_.push_back(module);
    }
    if (done) {
      // The module is already on the list, so this extra reference is dropped. Otherwise
      // readingModules_ keeps the reference for later comparisons.
      env->DeleteGlobalRef(module);
    } else if (jvmti_->AddModuleReads(module, standInModule_) != JVMTI_ERROR_NONE) {
      vm_.problem("a module with rewritten classes cannot read the stand-ins' module");
    }
  }
}

// --- Method events.

void JvmtiBridge::method(JNIEnv* env, jmethodID method, bool entry) {
  // Only threads the agent has been told about, as the simulated ones.
  if (!knowsThread(env) && !vm_.threadOf(env)) return;
  // The exit comes as the frame's pop, which the VM posts for returns and
  // exceptions alike. (Its method-exit event would hand each returned object
  // to the enclosing native frame as a local reference that is never freed.)
  // A native frame cannot be watched: its method is left out entirely.
  if (entry && jvmti_->NotifyFramePop(nullptr, 0) != JVMTI_ERROR_NONE) return;
  JVMPI_Event e{};
  e.env_id = env;
  if (entry) {
    e.event_type = JVMPI_EVENT_METHOD_ENTRY;
    e.u.method.method_id = method;
    vm_.post(e);
    // Starts from an empty event so that nothing of the first one remains in the union. One entry
    // in the real VM thus gives two JVMPI events, METHOD_ENTRY before METHOD_ENTRY2.
    e = JVMPI_Event{};
    e.env_id = env;
    e.event_type = JVMPI_EVENT_METHOD_ENTRY2;
    e.u.method_entry2.method_id = method;
    e.u.method_entry2.obj_id = nullptr;  // the receiver is not known here
    vm_.post(e);
  } else {
    e.event_type = JVMPI_EVENT_METHOD_EXIT;
    e.u.method.method_id = method;
    vm_.post(e);
  }
}

void JvmtiBridge::vmDeath() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied, so the handler runs without the lock and may use the bridge itself. With no handler
    // set the copy is empty, and calling it would throw.
    fn = onVmDeath_;
  }
  if (fn) fn();
}

// --- JVMTI callbacks.

void JNICALL JvmtiBridge::onClassFileLoadHook(jvmtiEnv*, JNIEnv* env, jclass redefined, jobject loader,
                                              const char* name, jobject, jint length, const unsigned char* data,
                                              jint* newLength, unsigned char** newData) {
  // Loaded once, so that the test and the call use the same pointer.
  JvmtiBridge* b = g_bridge.load();
  // Redefinitions are not loads: the simulated interface has no event for them.
  if (b && !redefined) b->classFileLoad(env, loader, name, length, data, newLength, newData);
}

void JNICALL JvmtiBridge::onClassPrepare(jvmtiEnv*, JNIEnv* env, jthread, jclass cls) {
  if (JvmtiBridge* b = g_bridge.load()) {
    b->addPendingReads(env);
    b->postClassLoad(env, cls, false);
  }
}

void JNICALL JvmtiBridge::onThreadStart(jvmtiEnv*, JNIEnv* env, jthread thread) {
  if (JvmtiBridge* b = g_bridge.load()) b->threadStarted(env, thread);
}

void JNICALL JvmtiBridge::onThreadEnd(jvmtiEnv*, JNIEnv* env, jthread) {
  if (JvmtiBridge* b = g_bridge.load()) b->threadEnded(env);
}

void JNICALL JvmtiBridge::onMethodEntry(jvmtiEnv*, JNIEnv* env, jthread, jmethodID m) {
  if (JvmtiBridge* b = g_bridge.load()) b->method(env, m, true);
}

void JNICALL JvmtiBridge::onFramePop(jvmtiEnv*, JNIEnv* env, jthread, jmethodID m, jboolean) {
  // Arrives only for frames that method() marked at their entry. The last argument, which tells
  // whether an exception ended the frame, is not used because JVMPI has one exit event for both
  // cases.
  if (JvmtiBridge* b = g_bridge.load()) b->method(env, m, false);
}

void JNICALL JvmtiBridge::onVmDeath(jvmtiEnv*, JNIEnv*) {
  if (JvmtiBridge* b = g_bridge.load()) b->vmDeath();
}

}  // namespace simvm

// Found by the VM in the executable for kStartupAgentOption, before any class
// loads: it asks for the method events, which the VM grants only now.
extern "C" JNIEXPORT jint JNICALL Agent_OnLoad_simvm(JavaVM* vm, char*, void*) {
  void* env = nullptr;
  // A result other than JNI_OK makes the VM give up its start.
  if (vm->GetEnv(&env, JVMTI_VERSION_11) != JNI_OK || !env) return JNI_ERR;
  auto* jvmti = static_cast<jvmtiEnv*>(env);
  jvmtiCapabilities methods{};
  methods.can_generate_method_entry_events = 1;
  methods.can_generate_frame_pop_events = 1;
  methods.can_suspend = 1;
  // The result is not needed here: start() asks for the same capabilities again on this
  // environment and goes by the answer it gets then.
  jvmti->AddCapabilities(&methods);
  // Kept for attach(), because capabilities belong to the environment that asked for them and
  // another one would not have them.
  simvm::g_startupEnv = jvmti;
  return JNI_OK;
}
