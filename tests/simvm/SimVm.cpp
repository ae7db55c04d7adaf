/*
 * Hosts a JVMPI agent on top of a real JVM: create() obtains the JVM, installs the interface and
 * starts the main thread, loadAgent() and callOnLoad() bring in the agent, and destroy() takes the
 * host down. Operations on simulated threads, classes and objects fill a JVMPI_Event; post() drops
 * it when its type is disabled, and deliver() logs it and calls the agent's NotifyEvent. mutex_
 * guards the registries and is released before the agent or a thread's step runs, since either may
 * call back into the VM. gcMutex_ and its counters keep collections and agent callbacks apart.
 */
#include "simvm/SimVm.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "simvm/RealJvm.h"

#ifndef SIMVM_CLASS_PATH
#define SIMVM_CLASS_PATH ""
#endif

namespace simvm {

namespace {

// Set by init() and cleared by destroy(). While it is set, create() refuses to build another VM.
std::atomic<SimVm*> g_current{nullptr};

// The pointer a map holds for the key; null when it holds none.
template <class Map>
typename Map::mapped_type valueOrNull(const Map& map, const typename Map::key_type& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

// Held by create() from its look at g_current until init() has finished, so two callers cannot
// both find the place free.
std::mutex g_createMutex;

// Collects what hookMalloc() hands out during one class-load hook. The agent gets a bare function
// pointer with no context argument, so the list is reached through the thread; it is null outside
// a hook.
thread_local std::vector<void*>* t_hookAllocations = nullptr;
// Event callbacks this thread is inside, and whether it runs a collection.
thread_local int t_callbackDepth = 0;
// True between beginGc() and endGc() on the collecting thread, whose own events must not wait for
// the cycle it is running.
thread_local bool t_collecting = false;

bool isCollectionEvent(jint type) {
  return type == JVMPI_EVENT_OBJECT_FREE || type == JVMPI_EVENT_OBJECT_MOVE || type == JVMPI_EVENT_GC_START ||
         type == JVMPI_EVENT_GC_FINISH;
}

void* hookMalloc(unsigned int size) {
  // A request for 0 bytes becomes 1, so a null result can only mean that memory ran out.
  void* p = std::malloc(size ? size : 1);
  if (t_hookAllocations && p) t_hookAllocations->push_back(p);
  return p;
}

int64_t asInt(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

// Indexed by event type directly; entry 0 is a filler because types start at 1.
const char* const kEventNames[] = {
    nullptr, "METHOD_ENTRY", "METHOD_ENTRY2", "METHOD_EXIT", "OBJECT_ALLOC", "OBJECT_FREE",
    "OBJECT_MOVE", "COMPILED_METHOD_LOAD", "COMPILED_METHOD_UNLOAD", "INSTRUCTION_START"};

// Indexed by event type minus 33, so CLASS_LOAD at index 9 is type 42. The null entry makes
// eventName() fall back to the number.
const char* const kLateEventNames[] = {
    "THREAD_START", "THREAD_END", "CLASS_LOAD_HOOK", nullptr, "HEAP_DUMP", "JNI_GLOBALREF_ALLOC",
    "JNI_GLOBALREF_FREE", "JNI_WEAK_GLOBALREF_ALLOC", "JNI_WEAK_GLOBALREF_FREE", "CLASS_LOAD",
    "CLASS_UNLOAD", "DATA_DUMP_REQUEST", "DATA_RESET_REQUEST", "JVM_INIT_DONE", "JVM_SHUT_DOWN",
    "ARENA_NEW", "ARENA_DELETE", "OBJECT_DUMP", "RAW_MONITOR_CONTENDED_ENTER",
    "RAW_MONITOR_CONTENDED_ENTERED", "RAW_MONITOR_CONTENDED_EXIT", "MONITOR_CONTENDED_ENTER",
    "MONITOR_CONTENDED_ENTERED", "MONITOR_CONTENDED_EXIT", "MONITOR_WAIT", "MONITOR_WAITED",
    "MONITOR_DUMP", "GC_START", "GC_FINISH"};

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs up to and including path.size() so that the last piece is taken, and skips empty pieces:
  // "a::b" gives a and b.
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    if (colon > start) out.push_back(path.substr(start, colon - start));
    start = colon + 1;
  }
  return out;
}

// Attaches the calling thread when it is not yet attached.
JNIEnv* attachedEnv(JavaVM* vm, const char* name) {
  JNIEnv* env = RealJvm::currentEnv();
  if (env) return env;
  markOwnThread();
  JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>(name), nullptr};
  void* penv = nullptr;
  // Attached as a daemon, so the thread does not hold up the JVM's shutdown. A thread that was
  // attached already keeps the env it had.
  if (vm->AttachCurrentThreadAsDaemon(&penv, &args) != JNI_OK) return nullptr;
  return static_cast<JNIEnv*>(penv);
}

}  // namespace

jobject currentThreadObject(JNIEnv* env) {
  jclass threadClass = env->FindClass("java/lang/Thread");
  jmethodID currentThread =
      threadClass ? env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;") : nullptr;
  jobject self = currentThread ? env->CallStaticObjectMethod(threadClass, currentThread) : nullptr;
  if (env->ExceptionCheck()) env->ExceptionClear();
  // The result is a global reference, usable from other threads and after local frames are popped.
  // The caller has to delete it; it is null when a lookup failed, with the exception cleared.
  jobject global = self ? env->NewGlobalRef(self) : nullptr;
  env->DeleteLocalRef(self);
  env->DeleteLocalRef(threadClass);
  return global;
}

std::string eventName(jint eventType) {
  // The requested flag is stripped first, so a requested event gets the same name as a spontaneous
  // one. Types between the two tables, such as 20, come back as digits.
  jint type = eventType & ~JVMPI_REQUESTED_EVENT;
  const char* name = nullptr;
  if (type >= 1 && type <= 9) name = kEventNames[type];
  if (type >= 33 && type <= 61) name = kLateEventNames[type - 33];
  return name ? name : std::to_string(type);
}

std::vector<std::string> SimVm::defaultClassPath() { return splitPath(SIMVM_CLASS_PATH); }

SimVm::SimVm(const Options& options) : options_(options) {}

SimVm* SimVm::current() { return g_current.load(); }

SimVm* SimVm::create(const Options& options, std::string* error) {
  std::lock_guard<std::mutex> lock(g_createMutex);
  if (SimVm* old = g_current.load()) {
    if (error)
      *error = old->runningSystemThreads() ? "the previous simulated VM still runs agent system threads"
                                           : "a simulated VM already exists";
    return nullptr;
  }
  RealJvm::Config config;
  config.classPath = options.classPath.empty() ? defaultClassPath() : options.classPath;
  config.checkJni = options.checkJni;
  config.options = options.jvmOptions;
  config.echoOutput = options.echoJvmOutput;
  JavaVM* real = RealJvm::obtain(config, error);
  if (!real) return nullptr;
  SimVm* vm = new SimVm(options);
  vm->real_ = real;
  if (!vm->init(error)) {
    delete vm;
    return nullptr;
  }
  return vm;
}

bool SimVm::init(std::string* error) {
  hostEnv_ = attachedEnv(real_, "host");
  if (!hostEnv_) {
    if (error) *error = "the creating thread could not attach to the VM";
    return false;
  }
  // The JVM's output may already hold text from before this VM; jvmOutput() cuts at this mark.
  outputStart_ = RealJvm::output().size();
  log_.setEnabled(options_.callLog);
  installInterface();
  installProxy();
  // Set before the main thread starts, so code on that thread already finds the VM through
  // current().
  g_current = this;
  ThreadSpec decl;
  decl.name = "main";
  // main starts before create() returns, and so before loadAgent() can be called. announce() can
  // deliver its THREAD_START later.
  decl.announce = false;
  main_ = &startThread(decl);
  if (main_->ended()) {
    g_current = nullptr;
    if (error) *error = "the main thread could not attach to the VM";
    return false;
  }
  return true;
}

void SimVm::destroy() {
  // Works on a copy of the list because an ending thread calls unregisterThread(), which takes
  // mutex_; holding it across end() would deadlock.
  std::vector<SimThread*> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : threads_) all.push_back(t.get());
  }
  for (SimThread* t : all) t->resume();  // a suspended thread could not finish its steps
  for (SimThread* t : all) t->end();
  // g_current stays set on this early return, so the next create() reports the system threads that
  // still run.
  if (!waitSystemThreads(Millis(2000))) return;  // kept: agent threads still use it
  {
    // hostEnv_ belongs to the thread that called create(), and a JNIEnv is valid only on its own
    // thread, so destroy() has to be called there. The block releases mutex_ before the VM that
    // contains it is deleted.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& cls : classes_)
      if (cls->realClass_) hostEnv_->DeleteGlobalRef(cls->realClass_);
  }
  g_current = nullptr;
  delete this;
}

bool SimVm::loadAgent(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  logCall("dlopen", {}, handle != nullptr, path);
  if (!handle) {
    if (error) *error = dlerror();
    return false;
  }
  agent_ = handle;
  // System.load wants the absolute path of what dlopen found.
  link_map* map = nullptr;
  std::string loaded = path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0]) loaded = map->l_name;
  // realpath() returns malloc'ed memory, hence the free() below. If it fails, the path from the
  // link map, or the one passed in, is used as it stands.
  char* absolute = realpath(loaded.c_str(), nullptr);
  if (absolute) {
    loaded = absolute;
    std::free(absolute);
  }
  return bindNatives(loaded, error);
}

bool SimVm::bindNatives(const std::string& path, std::string* error) {
  // System.load from a class of the application class loader registers the
  // library there, so natives of the class-path classes resolve to it.
  bool ok = false;
  // run() waits without a timeout, so the captured references stay valid. If main no longer
  // accepts steps, the lambda does not run and the result stays false.
  main_->run([&](SimThread& t) {
    JNIEnv* env = t.env();
    jclass support = env->FindClass("simvm/Support");
    if (!support) {
      env->ExceptionClear();
      if (error) *error = "class simvm/Support is not on the class path";
      return;
    }
    jmethodID load = env->GetStaticMethodID(support, "load", "(Ljava/lang/String;)V");
    jstring jpath = env->NewStringUTF(path.c_str());
    if (load && jpath) env->CallStaticVoidMethod(support, load, jpath);
    if (env->ExceptionCheck()) {
      // The exception is printed and cleared here; left pending, it would make runStep() report a
      // problem as well.
      env->ExceptionDescribe();
      env->ExceptionClear();
      if (error) *error = "System.load(" + path + ") failed";
    } else {
      ok = load && jpath;
    }
    env->DeleteLocalRef(jpath);
    env->DeleteLocalRef(support);
  });
  return ok;
}

void* SimVm::agentSymbol(const char* name) const { return agent_ ? dlsym(agent_, name) : nullptr; }

jint SimVm::callOnLoad(const std::string& options, SimThread* on) {
  using OnLoad = jint(JNICALL*)(JavaVM*, char*, void*);
  OnLoad onLoad = reinterpret_cast<OnLoad>(agentSymbol("JVM_OnLoad"));
  if (!onLoad) return -1;
  char* text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The buffer is kept in the VM, not in a local, because the agent gets a plain char* and may
    // hold on to it after JVM_OnLoad returns. It is a writable copy with its own terminator.
    onLoadOptions_.emplace_back(options.begin(), options.end());
    onLoadOptions_.back().push_back('\0');
    text = onLoadOptions_.back().data();
  }
  // Also the answer when the step cannot run, for example because the chosen thread has ended.
  jint rc = -1;
  (on ? on : main_)->run([&](SimThread&) {
    LogEntry entry;
    entry.kind = LogEntry::kEvent;
    entry.name = "JVM_OnLoad";
    entry.text = options;
    entry.env = RealJvm::currentEnv();
    entry.thread = currentThreadName();
    // Logged before the call, so the services the agent uses during JVM_OnLoad appear after this
    // entry.
    log_.add(entry);
    rc = onLoad(&proxy_, text, nullptr);
  });
  return rc;
}

// --- Threads.

SimThread& SimVm::startThread(const ThreadSpec& decl) {
  SimThread* t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.push_back(std::unique_ptr<SimThread>(new SimThread(*this, decl)));
    t = threads_.back().get();
  }
  // Called without mutex_, because the new thread takes it in registerThread() while start()
  // waits. The reference stays good as the list grows, since threads_ holds pointers to the
  // threads.
  t->start();
  return *t;
}

void SimVm::announce(SimThread& thread) {
  // Runs as a step, so the event is delivered on the announced thread itself, as it is when a
  // thread announces its own start.
  thread.run([this](SimThread& t) {
    deliverThreadStart(t.env(), t.name(), t.decl().group, t.decl().parent, t.objectId(), t.env(), false);
  });
}

void SimVm::registerThread(SimThread* t) {
  std::lock_guard<std::mutex> lock(mutex_);
  threadByEnv_[t->env()] = t;
}

void SimVm::unregisterThread(SimThread* t) {
  std::lock_guard<std::mutex> lock(mutex_);
  threadByEnv_.erase(t->env());
  // The JVM may give the same env pointer to a later thread, which would otherwise inherit this
  // thread's local storage.
  storage_.erase(t->env());
}

SimThread* SimVm::threadOf(JNIEnv* env) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valueOrNull(threadByEnv_, env);
}

std::vector<SimThread*> SimVm::liveThreads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SimThread*> out;
  // threads_ keeps ended threads with their old env. An env that was reused maps to the newer
  // thread, so comparing the pointers leaves the old one out.
  for (const auto& t : threads_)
    if (threadByEnv_.count(t->env()) && threadByEnv_.at(t->env()) == t.get()) out.push_back(t.get());
  return out;
}

SimVm::SystemThread* SimVm::systemThreadOf(JNIEnv* env) const {
  // Takes no lock: threadName() calls it with mutex_ held, and locking here again would deadlock.
  // Finished threads are skipped because their env may since belong to another thread.
  if (!env) return nullptr;
  for (const auto& st : systemThreads_)
    if (st->env == env && !st->done) return st.get();
  return nullptr;
}

size_t SimVm::runningSystemThreads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& st : systemThreads_) n += !st->done;
  return n;
}

bool SimVm::waitSystemThreads(Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // With no system threads the condition holds at once, so the wait returns true without blocking.
  auto allDone = [&] {
    for (const auto& st : systemThreads_)
      if (!st->done) return false;
    return true;
  };
  if (timeout == kForever) {
    systemThreadsChanged_.wait(lock, allDone);
    return true;
  }
  return systemThreadsChanged_.wait_for(lock, timeout, allDone);
}

jint SimVm::createSystemThread(const char* name, jint priority, void (*f)(void*)) {
  // Calls are numbered from 1 and refused ones count too: with failCreateSystemThreadAt set to 2,
  // the second call fails and the third is tried normally.
  int call = ++systemThreadCalls_;
  if (faults_.failCreateSystemThreadAt.load() == call || !f) return JVMPI_FAIL;
  SystemThread* st;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    systemThreads_.push_back(std::make_unique<SystemThread>());
    st = systemThreads_.back().get();
    st->name = name ? name : "";
    st->priority = priority;
    st->function = f;
  }
  // Detached: the tests never destroy their VM, and a thread that ends
  // while the process exits would be left unjoined. destroy() waits for
  // every system thread's end instead.
  std::thread([this, st] { runSystemThread(st); }).detach();
  std::unique_lock<std::mutex> lock(mutex_);
  // attached is set even when attaching failed, so this wait ends either way. The caller resumes
  // once the thread's identity is recorded, possibly before its function has started.
  systemThreadsChanged_.wait(lock, [&] { return st->attached; });
  return JVMPI_SUCCESS;
}

void SimVm::runSystemThread(SystemThread* st) {
  markOwnThread();
  JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>(st->name.c_str()), nullptr};
  void* penv = nullptr;
  bool ok = real_->AttachCurrentThreadAsDaemon(&penv, &args) == JNI_OK;
  JNIEnv* env = static_cast<JNIEnv*>(penv);
  jobject self = ok ? currentThreadObject(env) : nullptr;
  // Before done is set: destroy() may free the VM as soon as it sees done.
  if (!ok) problem("system thread \"" + st->name + "\" could not attach");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    st->object = self;
    st->nativeId = std::this_thread::get_id();
    st->env = ok ? env : nullptr;
    st->objectId = newObjectId();
    st->attached = true;
    st->done = !ok;
    // Wakes createSystemThread(), which waits for attached, and on a failed attach also
    // waitSystemThreads(), which waits for done.
    systemThreadsChanged_.notify_all();
  }
  if (!ok) return;
  deliverThreadStart(env, st->name, "system", "", st->objectId, env, false);
  st->function(nullptr);
  // Sent while the storage and the thread object still exist, so the agent can read its local
  // storage in the THREAD_END callback.
  deliverThreadEnd(env);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    storage_.erase(env);
    // Cleared under the lock before the reference is deleted below, so a reader holding mutex_
    // does not pick up a dead reference.
    st->object = nullptr;
  }
  if (self) env->DeleteGlobalRef(self);
  real_->DetachCurrentThread();
  {
    // The thread's last use of the VM: destroy() may free it once the lock is released.
    std::lock_guard<std::mutex> lock(mutex_);
    st->done = true;
    systemThreadsChanged_.notify_all();
  }
}

std::string SimVm::threadName(JNIEnv* env) const {
  if (!env) return "";
  std::lock_guard<std::mutex> lock(mutex_);
  // Simulated threads are looked up first, then system threads, then the creating thread. An
  // unknown env gives an empty name.
  auto it = threadByEnv_.find(env);
  if (it != threadByEnv_.end()) return it->second->name();
  if (SystemThread* st = systemThreadOf(env)) return st->name;
  if (env == hostEnv_) return "host";
  return "";
}

std::string SimVm::currentThreadName() const {
  // Goes by the identity of the calling thread instead of an env. The thread-local answers for
  // simulated threads without a lock; system threads are matched by native id, skipping finished
  // ones because ids can be reused.
  if (SimThread* t = SimThread::current()) return t->name();
  std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& st : systemThreads_)
    if (st->attached && st->nativeId == self && !st->done) return st->name;
  if (RealJvm::currentEnv() == hostEnv_) return "host";
  return "";
}

// --- Classes.

void SimVm::withEnv(const std::function<void(JNIEnv*)>& fn) {
  // An attached caller uses its own env at once. Another thread borrows main and waits behind the
  // steps queued there, so this blocks while main is busy or suspended.
  if (JNIEnv* env = RealJvm::currentEnv()) {
    fn(env);
  } else {
    main_->run([&](SimThread& t) { fn(t.env()); });
  }
}

SimClass* SimVm::declareClass(const ClassSpec& decl, std::string* error) {
  SimClass* out = nullptr;
  // Only a Java-backed class needs JNI; the others are declared with a null env and do not depend
  // on main being free.
  if (!decl.javaBacked) return declare(decl, nullptr, error);
  withEnv([&](JNIEnv* env) { out = declare(decl, env, error); });
  return out;
}

SimClass* SimVm::declare(const ClassSpec& decl, JNIEnv* env, std::string* error) {
  auto fail = [&](const std::string& why) -> SimClass* {
    if (error) *error = why;
    return nullptr;
  };
  if (decl.name.empty()) return fail("a class needs a name");
  auto cls = std::make_unique<SimClass>();
  cls->decl_ = decl;
  cls->id_ = newObjectId();
  for (const MethodSpec& ms : decl.methods) {
    auto m = std::make_unique<SimMethod>();
    m->owner_ = cls.get();
    m->name_ = ms.name;
    m->signature_ = ms.signature;
    m->startLine_ = ms.startLine;
    m->endLine_ = ms.endLine;
    m->isStatic_ = ms.isStatic;
    // The address of the SimMethod serves as a unique id. For a Java-backed class the real
    // jmethodID replaces it below.
    m->id_ = reinterpret_cast<jmethodID>(m.get());
    cls->methods_.push_back(std::move(m));
  }
  // The real class is looked up before the VM's lock is taken: FindClass runs
  // static initialisers, which may call the agent, which may call the VM.
  if (decl.javaBacked) {
    jclass local = env->FindClass(decl.name.c_str());
    if (!local) {
      env->ExceptionClear();
      return fail("class " + decl.name + " is not on the class path");
    }
    // A global reference, because the class is used later from other threads and after the current
    // local frame is gone.
    cls->realClass_ = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    for (auto& m : cls->methods_) {
      const char* name = m->name_.c_str();
      const char* sig = m->signature_.c_str();
      m->id_ = m->isStatic_ ? env->GetStaticMethodID(cls->realClass_, name, sig)
                            : env->GetMethodID(cls->realClass_, name, sig);
      if (!m->id_) {
        env->ExceptionClear();
        env->DeleteGlobalRef(cls->realClass_);
        return fail("class " + decl.name + " has no method " + m->name_ + m->signature_);
      }
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // Checked only now because the JNI lookups above run without the lock, and another thread may
  // have declared the same name meanwhile. The global reference has to be given back on this path.
  if (classByName_.count(decl.name)) {
    if (cls->realClass_) env->DeleteGlobalRef(cls->realClass_);
    return fail("class " + decl.name + " is declared twice");
  }
  // A superclass has to be declared first; otherwise super_ stays null and its fields are missing
  // from the slots and the size below.
  if (!decl.superName.empty() && classByName_.count(decl.superName)) cls->super_ = classByName_[decl.superName];
  for (const std::string& name : decl.interfaces) {
    // An undeclared interface is stored as null, which keeps the positions equal to those in the
    // declaration.
    cls->interfaces_.push_back(valueOrNull(classByName_, name));
  }
  // The class's own fields come first, then those of the superclass, whose list already includes
  // its ancestors'.
  for (const FieldSpec& f : decl.instanceFields) cls->instanceSlots_.push_back(basicTypeOf(f.signature));
  if (cls->super_)
    cls->instanceSlots_.insert(cls->instanceSlots_.end(), cls->super_->instanceSlots_.begin(),
                               cls->super_->instanceSlots_.end());
  if (decl.instanceSize >= 0) {
    cls->instanceSize_ = decl.instanceSize;
  } else {
    // A 16-byte header plus the fields, rounded up to a multiple of 8: one 8-byte and one 4-byte
    // field give 28, stored as 32.
    jint bytes = 16;
    for (jint type : cls->instanceSlots_) bytes += valueSize(type);
    cls->instanceSize_ = (bytes + 7) / 8 * 8;
  }
  cls->statics_.resize(decl.staticFields.size());
  cls->prepareEventArrays();
  // Methods are entered only after the last check that can fail, so methodById_ does not keep
  // pointers into a class that was rejected.
  for (const auto& m : cls->methods_) methodById_[m->id()] = m.get();
  SimClass* raw = cls.get();
  classByName_[decl.name] = raw;
  classes_.push_back(std::move(cls));
  return raw;
}

SimClass* SimVm::findClass(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valueOrNull(classByName_, name);
}

SimClass* SimVm::classOf(jobjectID id) const {
  if (!id) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // A scan instead of a map keyed by id, so move() can change a class's id without an index to
  // update.
  for (const auto& cls : classes_)
    if (cls->id() == id) return cls.get();
  return nullptr;
}

SimMethod* SimVm::methodOf(jmethodID id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valueOrNull(methodById_, id);
}

std::vector<SimClass*> SimVm::loadedClasses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SimClass*> out;
  // Both flags are needed: unloadClassOn() leaves loaded_ set, and a class that was only declared
  // has neither.
  for (const auto& cls : classes_)
    if (cls->loaded() && !cls->unloaded()) out.push_back(cls.get());
  return out;
}

std::vector<uint8_t> SimVm::classFileBytes(const std::string& name) {
  std::vector<uint8_t> out;
  withEnv([&](JNIEnv* env) {
    jclass loader = env->FindClass("java/lang/ClassLoader");
    jmethodID open = env->GetStaticMethodID(loader, "getSystemResourceAsStream",
                                            "(Ljava/lang/String;)Ljava/io/InputStream;");
    // The name uses slashes, so java/lang/String becomes java/lang/String.class. A resource that
    // is not found, or a failed read, leaves the result empty.
    jstring resource = env->NewStringUTF((name + ".class").c_str());
    jobject stream = env->CallStaticObjectMethod(loader, open, resource);
    if (stream && !env->ExceptionCheck()) {
      jclass streamClass = env->GetObjectClass(stream);
      jmethodID readAll = env->GetMethodID(streamClass, "readAllBytes", "()[B");
      auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(stream, readAll));
      if (bytes && !env->ExceptionCheck()) {
        out.resize(env->GetArrayLength(bytes));
        env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
      }
      // Cleared before the stream is closed, because JNI does not allow ordinary calls while an
      // exception is pending.
      if (env->ExceptionCheck()) env->ExceptionClear();
      jmethodID close = env->GetMethodID(streamClass, "close", "()V");
      env->CallVoidMethod(stream, close);
      env->DeleteLocalRef(bytes);
      env->DeleteLocalRef(streamClass);
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->DeleteLocalRef(stream);
    env->DeleteLocalRef(resource);
    env->DeleteLocalRef(loader);
  });
  return out;
}

bool SimVm::offerClassBytes(JNIEnv* on, const std::string& name, const uint8_t* bytes, size_t length,
                            std::vector<uint8_t>* out) {
  // The agent gets a copy, so changes it makes in place do not reach the caller's bytes.
  std::vector<unsigned char> data(bytes, bytes + length);
  std::vector<void*> allocations;
  // Saved and restored because the callback may load another class on this thread, which runs a
  // hook of its own with its own list.
  std::vector<void*>* outer = t_hookAllocations;
  t_hookAllocations = &allocations;
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_CLASS_LOAD_HOOK;
  e.env_id = on;
  e.u.class_load_hook.class_data = data.data();
  e.u.class_load_hook.class_data_len = static_cast<jint>(data.size());
  e.u.class_load_hook.malloc_f = &hookMalloc;
  deliver(e);
  t_hookAllocations = outer;
  bool rewritten = false;
  // deliver() passes this very event to the agent, so its answer is read back from the same
  // fields.
  unsigned char* fresh = e.u.class_load_hook.new_class_data;
  jint newLength = e.u.class_load_hook.new_class_data_len;
  // Null, or the buffer that was offered, means the class is unchanged; out is then left alone and
  // the result is false.
  if (fresh && fresh != data.data()) {
    bool ours = false;
    // The pointer has to be exactly one that hookMalloc() returned during this hook; an address
    // inside a block does not count.
    for (void* p : allocations) ours |= p == fresh;
    if (!ours) {
      problem("class " + name + ": new class bytes were not allocated with malloc_f");
    } else if (newLength < 0) {
      problem("class " + name + ": negative new class length");
    } else {
      rewritten = true;
      out->assign(fresh, fresh + newLength);
    }
  }
  // Frees each block the agent allocated, whether used or not. This comes after assign(), which
  // has copied the new bytes out.
  for (void* p : allocations) std::free(p);
  return rewritten;
}

void SimVm::runClassLoadHook(JNIEnv* on, SimClass& cls) {
  SimClass::HookResult result;
  result.bytes = cls.decl_.classBytes;
  if (!cls.decl_.classBytes.empty() && isEnabled(JVMPI_EVENT_CLASS_LOAD_HOOK)) {
    std::vector<uint8_t> fresh;
    result.posted = true;
    result.rewritten =
        offerClassBytes(on, cls.name(), cls.decl_.classBytes.data(), cls.decl_.classBytes.size(), &fresh);
    if (result.rewritten) result.bytes = std::move(fresh);
  }
  // The result is built in a local and stored at the end, so cls.mutex_ is not held while the
  // agent's callback runs.
  std::lock_guard<std::mutex> lock(cls.mutex_);
  cls.hook_ = std::move(result);
}

JvmtiBridge* SimVm::attachJvmti(std::string* error) {
  // Attaches once; later calls return the same bridge. After a failed attach bridge_ is still
  // null, so the next call tries again.
  if (!bridge_) bridge_ = JvmtiBridge::attach(*this, error);
  if (bridge_) bridge_->addOwnThread(main_->env(), main_->threadObject(), main_->objectId());
  return bridge_.get();
}

void SimVm::loadClassOn(JNIEnv* on, SimClass& cls) {
  // The hook comes before CLASS_LOAD, and the flags are set in between, so a CLASS_LOAD callback
  // already finds the class loaded. Clearing unloaded_ lets a class be loaded again after an
  // unload.
  runClassLoadHook(on, cls);
  {
    std::lock_guard<std::mutex> lock(cls.mutex_);
    cls.loaded_ = true;
    cls.unloaded_ = false;
  }
  deliverClassLoad(on, cls, false);
}

void SimVm::unloadClassOn(JNIEnv* on, SimClass& cls) {
  {
    std::lock_guard<std::mutex> lock(cls.mutex_);
    // Marked before the event, so loadedClasses() no longer lists the class when the callback
    // asks.
    cls.unloaded_ = true;
  }
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_CLASS_UNLOAD;
  e.env_id = on;
  e.u.class_unload.class_id = cls.id();
  post(e);
}

// --- Events.

bool SimVm::isEnabled(jint eventType) const {
  // The range check comes first because the type is used as an array index.
  return eventType >= 0 && eventType < 64 && enabled_[eventType].load();
}

// Sends the event without asking whether its type is enabled; post() does that, so requested
// events can go out for a disabled type. It is logged even when no agent has set NotifyEvent.
void SimVm::deliver(JVMPI_Event& e) {
  jint type = e.event_type & ~JVMPI_REQUESTED_EVENT;
  if (log_.enabled()) {
    LogEntry entry;
    entry.kind = LogEntry::kEvent;
    entry.name = eventName(type);
    entry.env = e.env_id;
    entry.thread = threadName(e.env_id);
    // The first argument in the log is the requested flag, so the ids and values of an event start
    // at the second.
    entry.args.push_back((e.event_type & JVMPI_REQUESTED_EVENT) != 0);
    switch (type) {
      case JVMPI_EVENT_METHOD_ENTRY:
      case JVMPI_EVENT_METHOD_EXIT: entry.args.push_back(asInt(e.u.method.method_id)); break;
      case JVMPI_EVENT_METHOD_ENTRY2:
        entry.args.push_back(asInt(e.u.method_entry2.method_id));
        entry.args.push_back(asInt(e.u.method_entry2.obj_id));
        break;
      case JVMPI_EVENT_OBJECT_ALLOC:
        entry.args.insert(entry.args.end(), {asInt(e.u.obj_alloc.obj_id), asInt(e.u.obj_alloc.class_id),
                                             e.u.obj_alloc.is_array, e.u.obj_alloc.size});
        break;
      case JVMPI_EVENT_OBJECT_FREE: entry.args.push_back(asInt(e.u.obj_free.obj_id)); break;
      case JVMPI_EVENT_OBJECT_MOVE:
        entry.args.push_back(asInt(e.u.obj_move.obj_id));
        entry.args.push_back(asInt(e.u.obj_move.new_obj_id));
        break;
      case JVMPI_EVENT_THREAD_START:
        entry.args.push_back(asInt(e.u.thread_start.thread_env_id));
        entry.text = e.u.thread_start.thread_name ? e.u.thread_start.thread_name : "";
        break;
      case JVMPI_EVENT_CLASS_LOAD:
        entry.args.push_back(asInt(e.u.class_load.class_id));
        entry.text = e.u.class_load.class_name ? e.u.class_load.class_name : "";
        break;
      case JVMPI_EVENT_CLASS_UNLOAD: entry.args.push_back(asInt(e.u.class_unload.class_id)); break;
      case JVMPI_EVENT_HEAP_DUMP: entry.args.push_back(e.u.heap_dump.dump_level); break;
      case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER:
      case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED:
      case JVMPI_EVENT_RAW_MONITOR_CONTENDED_EXIT:
        entry.args.push_back(asInt(e.u.raw_monitor.id));
        entry.text = e.u.raw_monitor.name ? e.u.raw_monitor.name : "";
        break;
      case JVMPI_EVENT_MONITOR_CONTENDED_ENTER:
      case JVMPI_EVENT_MONITOR_CONTENDED_ENTERED:
      case JVMPI_EVENT_MONITOR_CONTENDED_EXIT: entry.args.push_back(asInt(e.u.monitor.object)); break;
      case JVMPI_EVENT_MONITOR_WAIT:
      case JVMPI_EVENT_MONITOR_WAITED:
        entry.args.push_back(asInt(e.u.monitor_wait.object));
        entry.args.push_back(e.u.monitor_wait.timeout);
        break;
      default: break;
    }
    log_.add(std::move(entry));
  }
  // The agent writes this plain field, possibly from another thread. The acquire load reads it
  // once, so the null check and the call use the same pointer.
  void (*notify)(JVMPI_Event*) = __atomic_load_n(&interface_.NotifyEvent, __ATOMIC_ACQUIRE);
  if (!notify) return;
  // Threads stop while a collection runs; a collection waits for threads
  // inside their callbacks.
  const bool counted = !isCollectionEvent(type) && !t_collecting && t_callbackDepth == 0;
  // A thread is counted once, at its outermost callback, so inCallbacks_ is a number of threads,
  // not of nested calls. beginGc() relies on that when it subtracts the caller. gcMutex_ is
  // released before the agent is called.
  if (counted) {
    std::unique_lock<std::mutex> lock(gcMutex_);
    gcChanged_.wait(lock, [&] { return !gcRunning_; });
    ++inCallbacks_;
  }
  ++t_callbackDepth;
  JNIEnv* env = RealJvm::currentEnv();
  // Local references the agent creates in the callback are freed when this frame is popped,
  // instead of collecting on a thread that posts many events.
  bool framed = env && env->PushLocalFrame(32) == 0;
  notify(&e);
  --t_callbackDepth;
  if (counted) {
    {
      std::lock_guard<std::mutex> lock(gcMutex_);
      --inCallbacks_;
    }
    // Wakes a beginGc() that waits for the callbacks to drain.
    gcChanged_.notify_all();
  }
  if (env && env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    problem("the agent left a Java exception pending after " + eventName(type));
  }
  if (framed) env->PopLocalFrame(nullptr);
}

bool SimVm::post(JVMPI_Event& e) {
  // The result tells whether the type was enabled, not whether an agent received the event.
  if (!isEnabled(e.event_type & ~JVMPI_REQUESTED_EVENT)) return false;
  deliver(e);
  return true;
}

void SimVm::postEvent(jint eventType) {
  JVMPI_Event e{};
  e.event_type = eventType;
  e.env_id = RealJvm::currentEnv();
  post(e);
}

void SimVm::deliverThreadStart(JNIEnv* on, const std::string& name, const std::string& group,
                               const std::string& parent, jobjectID objectId, JNIEnv* threadEnv,
                               bool requested) {
  if (!requested && !isEnabled(JVMPI_EVENT_THREAD_START)) return;
  // The event has writable char pointers, so it gets local copies. They end with this call, and an
  // agent that wants a name later has to copy it.
  std::string n = name, g = group, p = parent;
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_THREAD_START | (requested ? JVMPI_REQUESTED_EVENT : 0);
  e.env_id = on;
  e.u.thread_start.thread_name = &n[0];
  e.u.thread_start.group_name = &g[0];
  e.u.thread_start.parent_name = &p[0];
  e.u.thread_start.thread_id = objectId;
  e.u.thread_start.thread_env_id = threadEnv;
  deliver(e);
}

void SimVm::deliverThreadEnd(JNIEnv* on) {
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_THREAD_END;
  e.env_id = on;
  post(e);
}

void SimVm::deliverClassLoad(JNIEnv* on, SimClass& cls, bool requested) {
  if (!requested && !isEnabled(JVMPI_EVENT_CLASS_LOAD)) return;
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_CLASS_LOAD | (requested ? JVMPI_REQUESTED_EVENT : 0);
  e.env_id = on;
  // These pointers lead into the class itself and are not copies, so they stay valid after the
  // callback for as long as the class does.
  auto& u = e.u.class_load;
  u.class_name = &cls.eventName_[0];
  u.source_name = &cls.eventSource_[0];
  u.num_interfaces = static_cast<jint>(cls.decl_.interfaces.size());
  u.num_methods = static_cast<jint>(cls.eventMethods_.size());
  u.methods = cls.eventMethods_.data();
  u.num_static_fields = static_cast<jint>(cls.eventStatics_.size());
  u.statics = cls.eventStatics_.data();
  u.num_instance_fields = static_cast<jint>(cls.eventInstances_.size());
  u.instances = cls.eventInstances_.data();
  u.class_id = cls.id();
  deliver(e);
}

void SimVm::deliverAlloc(JNIEnv* on, const SimObject& object, bool requested) {
  if (!requested && !isEnabled(JVMPI_EVENT_OBJECT_ALLOC)) return;
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_OBJECT_ALLOC | (requested ? JVMPI_REQUESTED_EVENT : 0);
  e.env_id = on;
  e.u.obj_alloc.arena_id = object.arena;
  // Null for an array of primitives, which has no class here. is_array below carries the object's
  // kind, not just true or false.
  e.u.obj_alloc.class_id = object.cls ? object.cls->id() : nullptr;
  e.u.obj_alloc.is_array = object.kind;
  e.u.obj_alloc.size = object.size;
  e.u.obj_alloc.obj_id = object.id;
  deliver(e);
}

void SimVm::collectTraces(std::vector<JVMPI_CallTrace>* traces,
                          std::vector<std::vector<JVMPI_CallFrame>>* frames,
                          std::vector<jint>* statuses) const {
  std::vector<SimThread*> threads = liveThreads();
  frames->clear();
  for (SimThread* t : threads) {
    // The traces built below point into these vectors, so the caller has to keep frames alive and
    // unchanged until the event is delivered. Entry i of traces, frames and statuses is the same
    // thread, provided statuses was passed in empty.
    frames->push_back(t->stack());
    if (statuses) statuses->push_back(t->status());
  }
  traces->clear();
  for (size_t i = 0; i < threads.size(); ++i)
    traces->push_back({threads[i]->env(), static_cast<jint>((*frames)[i].size()), (*frames)[i].data()});
}

void SimVm::deliverHeapDump(JNIEnv* on, jint level, bool requested) {
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_HEAP_DUMP | (requested ? JVMPI_REQUESTED_EVENT : 0);
  e.env_id = on;
  e.u.heap_dump.dump_level = level;
  std::vector<uint8_t> buffer;
  std::vector<JVMPI_CallTrace> traces;
  std::vector<std::vector<JVMPI_CallFrame>> frames;
  // Gives an empty buffer a non-null begin, with end equal to it.
  static char empty[1];
  // Each dump uses up one count and goes out with null pointers and no traces: a count of 2
  // affects the next two dumps.
  if (faults_.nullHeapDumps.load() > 0) {
    --faults_.nullHeapDumps;
  } else {
    std::vector<std::pair<jobjectID, JNIEnv*>> threads;
    for (SimThread* t : liveThreads()) threads.emplace_back(t->objectId(), t->env());
    const std::vector<SimClass*> classes = loadedClasses();
    buffer = heap_.dump(level, classes, threads);
    // Applies to one dump, as the exchange resets it: a cut of 10 on a 100-byte dump sends 10
    // bytes. A negative cut, or one past the end, changes nothing.
    const int cut = faults_.heapDumpCut.exchange(-1);
    if (cut >= 0 && static_cast<size_t>(cut) < buffer.size()) buffer.resize(static_cast<size_t>(cut));
    std::string listingPath;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listingPath = dumpListingPath_;
    }
    if (!listingPath.empty()) {
      // Appends, so several dumps add up in one file. The listing is made from the heap, not from
      // the buffer, and so does not show a cut.
      std::ofstream listing(listingPath, std::ios::app);
      listing << heap_.listing(level, classes, threads);
    }
    char* begin = buffer.empty() ? empty : reinterpret_cast<char*>(buffer.data());
    e.u.heap_dump.begin = begin;
    e.u.heap_dump.end = begin + buffer.size();
    // Only the pointer moves; nothing may be read there.
    if (faults_.heapDumpEndBeyond.exchange(false)) e.u.heap_dump.end = begin + (size_t{1} << 31);
    collectTraces(&traces, &frames, nullptr);
    e.u.heap_dump.num_traces = static_cast<jint>(traces.size());
    e.u.heap_dump.traces = traces.data();
  }
  deliver(e);
}

void SimVm::postHeapDump(jint level) { deliverHeapDump(RealJvm::currentEnv(), level, false); }

void SimVm::setDumpListing(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  dumpListingPath_ = path;
}

void SimVm::loadWithoutEvents(SimClass& cls) {
  std::lock_guard<std::mutex> lock(cls.mutex_);
  // Sets the same flags as loadClassOn() but runs no hook and posts no CLASS_LOAD.
  cls.loaded_ = true;
  cls.unloaded_ = false;
}

void SimVm::deliverMonitorDump(JNIEnv* on) {
  std::vector<uint8_t> buffer = monitors_.dump();
  // Unlike the heap dump's cut, this one is only read, so it stays in force for later monitor
  // dumps.
  const int cut = faults_.monitorDumpCut.load();
  if (cut >= 0 && static_cast<size_t>(cut) < buffer.size()) buffer.resize(static_cast<size_t>(cut));
  std::vector<JVMPI_CallTrace> traces;
  std::vector<std::vector<JVMPI_CallFrame>> frames;
  std::vector<jint> statuses;
  // The statuses go into the event as a separate array, where entry i belongs to trace i.
  collectTraces(&traces, &frames, &statuses);
  static char empty[1];
  char* begin = buffer.empty() ? empty : reinterpret_cast<char*>(buffer.data());
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_MONITOR_DUMP | JVMPI_REQUESTED_EVENT;
  e.env_id = on;
  e.u.monitor_dump.begin = begin;
  e.u.monitor_dump.end = begin + buffer.size();
  e.u.monitor_dump.num_traces = static_cast<jint>(traces.size());
  e.u.monitor_dump.traces = traces.data();
  e.u.monitor_dump.threads_status = statuses.data();
  deliver(e);
}

// --- GC.

void SimVm::beginGc(JNIEnv* env) {
  {
    // One cycle at a time, and none while the agent has GC disabled.
    std::unique_lock<std::mutex> lock(gcMutex_);
    // A thread that collects from inside a callback does not wait for itself.
    const int own = t_callbackDepth > 0 && !t_collecting ? 1 : 0;
    // A caller inside a callback is itself counted, so it tolerates one: alone, 1 <= 1 lets it
    // start, but with a second thread in a callback 2 > 1 makes it wait.
    gcChanged_.wait(lock, [&] { return gcDepth_ == 0 && !gcRunning_ && inCallbacks_ <= own; });
    gcRunning_ = true;
    ++gcCycles_;
  }
  // Set before GC_START is posted; otherwise deliver() would wait for gcRunning_ to clear, which
  // only this thread can do.
  t_collecting = true;
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_GC_START;
  e.env_id = env;
  post(e);
}

void SimVm::endGc(JNIEnv* env) {
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_GC_FINISH;
  e.env_id = env;
  // Posted while the cycle still counts as running, so other threads' callbacks stay held until
  // the agent has handled GC_FINISH. beginGc() and endGc() have to run on the same thread, because
  // t_collecting is per thread.
  post(e);
  t_collecting = false;
  {
    std::lock_guard<std::mutex> lock(gcMutex_);
    gcRunning_ = false;
  }
  gcChanged_.notify_all();
}

int SimVm::disableGc() {
  std::unique_lock<std::mutex> lock(gcMutex_);
  // Lets a running cycle finish, so once this returns no collection is under way. The collecting
  // thread itself skips the wait, which would not end. Calls nest: beginGc() waits until the depth
  // is back at 0.
  if (!t_collecting) gcChanged_.wait(lock, [&] { return !gcRunning_; });
  return ++gcDepth_;
}

void SimVm::freeObject(JNIEnv* env, jobjectID id) {
  SimObject removed;
  // An id the heap does not know posts nothing, so an id listed twice in collect() gives one
  // OBJECT_FREE.
  if (!heap_.remove(id, &removed)) return;
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_OBJECT_FREE;
  e.env_id = env;
  e.u.obj_free.obj_id = id;
  post(e);
}

void SimVm::collect(const std::vector<jobjectID>& objects) {
  JNIEnv* env = RealJvm::currentEnv();
  // An empty list still makes a full cycle, with GC_START and GC_FINISH and nothing between them.
  beginGc(env);
  for (jobjectID id : objects) freeObject(env, id);
  endGc(env);
}

jobjectID SimVm::move(jobjectID object, jint newArena) {
  JNIEnv* env = RealJvm::currentEnv();
  beginGc(env);
  jobjectID fresh = newObjectId();
  jint oldArena = 1;
  bool moved = heap_.rekey(object, fresh, newArena, &oldArena) != nullptr;
  if (!moved) {
    // An id that is not in the heap may be that of a class, whose id is then changed in place.
    // oldArena keeps its initial 1 in that case.
    if (SimClass* cls = classOf(object)) {
      std::lock_guard<std::mutex> lock(cls->mutex_);
      cls->id_ = fresh;
      moved = true;
    }
  }
  if (moved) {
    // The monitor follows the object before OBJECT_MOVE goes out, so its owner and waiters are
    // already found under the new id during the callback.
    monitors_.rekey(object, fresh);
    JVMPI_Event e{};
    e.event_type = JVMPI_EVENT_OBJECT_MOVE;
    e.env_id = env;
    e.u.obj_move.arena_id = oldArena;
    e.u.obj_move.obj_id = object;
    e.u.obj_move.new_arena_id = newArena;
    e.u.obj_move.new_obj_id = fresh;
    post(e);
  }
  endGc(env);
  // Null when the id was unknown; the cycle has run all the same, just without a move event.
  return moved ? fresh : nullptr;
}

int SimVm::gcDisableDepth() const {
  std::lock_guard<std::mutex> lock(gcMutex_);
  return gcDepth_;
}

int SimVm::runGcCount() const {
  std::lock_guard<std::mutex> lock(gcMutex_);
  return runGcCount_;
}

int SimVm::gcCycles() const {
  // Counts cycles as they begin, including those that move() makes for a single object.
  std::lock_guard<std::mutex> lock(gcMutex_);
  return gcCycles_;
}

// --- Inspection.

std::vector<std::string> SimVm::problems() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problems_;
}

void SimVm::problem(const std::string& text) {
  std::fprintf(stderr, "simvm> problem: %s\n", text.c_str());
  // Takes mutex_, so callers must not hold it. SimThread::post() gets here with its own thread's
  // lock held, so no SimThread lock may be taken while the VM's mutex_ is held.
  std::lock_guard<std::mutex> lock(mutex_);
  problems_.push_back(text);
}

std::string SimVm::jvmOutput() const {
  std::string all = RealJvm::output();
  // Cuts off what was written before this VM began. If the text is now shorter than the mark, all
  // of it is returned, because substr() would throw.
  return outputStart_ <= all.size() ? all.substr(outputStart_) : all;
}

void* SimVm::localStorage(JNIEnv* env) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valueOrNull(storage_, env);
}

void SimVm::logCall(const char* name, std::vector<int64_t> args, int64_t result, const std::string& text) {
  if (!log_.enabled()) return;
  LogEntry entry;
  entry.kind = LogEntry::kCall;
  entry.name = name;
  entry.args = std::move(args);
  entry.result = result;
  entry.text = text;
  entry.env = RealJvm::currentEnv();
  // currentThreadName() may lock mutex_, so logCall() must not be called with it held.
  entry.thread = currentThreadName();
  log_.add(std::move(entry));
}

}  // namespace simvm
