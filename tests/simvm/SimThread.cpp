/*
 * Drives one native thread as a Java thread under a test's control. start() launches body(), which
 * attaches to the real VM, announces itself and takes steps from queue_ one at a time until end()
 * has been requested and the queue is empty. Other threads reach it through mutex_ and changed_:
 * post() adds a step and returns a Ticket, and suspend() sets a flag that the thread obeys at its
 * next checkpoint(). Operations such as enter() or allocate() run inside a step, refuse other
 * threads and hand their events to the VM. The call stack has its own lock, free while an event is
 * out.
 */
#include "simvm/SimThread.h"

#include <pthread.h>
#include <time.h>

#include "simvm/SimClass.h"
#include "simvm/SimVm.h"

namespace simvm {

namespace {

thread_local SimThread* t_current = nullptr;

template <class Pred>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Millis timeout,
             Pred pred) {
  // kForever is the largest Millis value, and adding it to the current time in wait_for() would
  // overflow, so it gets the untimed wait. With a timeout the result is the predicate's last
  // value.
  if (timeout == kForever) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_for(lock, timeout, pred);
}

jint arraySize(jint kind, jint length) {
  // A 16-byte header plus the elements, rounded up to a multiple of 8: 5 elements of 1 byte give
  // 21, stored as 24, and 3 references give 16 + 24 = 40. A negative length counts as 0.
  int element = kind == JVMPI_CLASS ? 8 : valueSize(kind);
  jlong bytes = 16 + static_cast<jlong>(element) * (length > 0 ? length : 0);
  return static_cast<jint>((bytes + 7) / 8 * 8);
}

}  // namespace

bool Ticket::wait(Millis timeout) const {
  // A ticket without state comes from a refused post(); it reports failure at once instead of
  // blocking for a step that will not run.
  if (!state_) return false;
  std::unique_lock<std::mutex> lock(state_->mutex);
  return waitFor(state_->cv, lock, timeout, [&] { return state_->done; });
}

bool Ticket::done() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->done;
}

SimThread::SimThread(SimVm& vm, ThreadSpec decl) : vm_(vm), decl_(std::move(decl)) {}

SimThread* SimThread::current() { return t_current; }

void SimThread::start() {
  thread_ = std::thread([this] { body(); });
  std::unique_lock<std::mutex> lock(mutex_);
  // started_ is also set when attaching fails, so the starter does not hang; it has to ask ended()
  // to tell the two cases apart.
  changed_.wait(lock, [&] { return started_; });
}

void SimThread::body() {
  t_current = this;
  nativeId_ = std::this_thread::get_id();
  pthread_getcpuclockid(pthread_self(), &cpuClock_);
  JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>(decl_.name.c_str()), nullptr};
  void* penv = nullptr;
  JavaVM* real = vm_.realVm();
  jint rc = decl_.daemon ? real->AttachCurrentThreadAsDaemon(&penv, &args)
                         : real->AttachCurrentThread(&penv, &args);
  if (rc != JNI_OK) {
    vm_.problem("thread \"" + decl_.name + "\" could not attach: " + std::to_string(rc));
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = ended_ = true;
    state_ = State::kEnded;
    changed_.notify_all();
    return;
  }
  env_ = static_cast<JNIEnv*>(penv);
  threadObject_ = currentThreadObject(env_);
  objectId_ = newObjectId();
  // Registered before THREAD_START goes out, so a callback for that event can already resolve this
  // env to the thread.
  vm_.registerThread(this);
  if (decl_.announce) vm_.deliverThreadStart(env_, decl_.name, decl_.group, decl_.parent, objectId_, env_, false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
  }
  changed_.notify_all();

  for (;;) {
    std::shared_ptr<Ticket::State> step;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      state_ = State::kIdle;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !queue_.empty() || endRequested_; });
      // The queue is tested, not endRequested_, so steps accepted before end() still run: with two
      // queued, both finish before the loop breaks.
      if (queue_.empty()) break;
      step = queue_.front();
      queue_.pop_front();
    }
    runStep(step);
  }

  setState(State::kRunning);
  // The order matters: THREAD_END needs the env still attached and registered, and the global
  // reference has to be deleted before the detach makes env_ unusable.
  vm_.deliverThreadEnd(env_);
  vm_.unregisterThread(this);
  if (threadObject_) env_->DeleteGlobalRef(threadObject_);
  real->DetachCurrentThread();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    state_ = State::kEnded;
  }
  changed_.notify_all();
  t_current = nullptr;
}

void SimThread::runStep(const std::shared_ptr<Ticket::State>& step) {
  // Parks here while suspended, before the state becomes kRunning, so a step posted to a suspended
  // thread does not begin until resume().
  checkpoint();
  setState(State::kRunning);
  bool framed = env_->PushLocalFrame(64) == 0;
  step->step(*this);
  if (env_->ExceptionCheck()) {
    env_->ExceptionDescribe();
    env_->ExceptionClear();
    vm_.problem("a step on \"" + decl_.name + "\" left a Java exception pending");
  }
  // Frees the local references the step created; without it they would pile up, because this
  // native thread does not return to Java between steps. It is skipped when the push failed, as
  // there is no frame to pop.
  if (framed) env_->PopLocalFrame(nullptr);
  {
    std::lock_guard<std::mutex> lock(step->mutex);
    step->done = true;
    // Drops the step's captures now, even if someone keeps the ticket for longer.
    step->step = nullptr;
  }
  step->cv.notify_all();
}

Ticket SimThread::post(Step step) {
  Ticket ticket;
  ticket.state_ = std::make_shared<Ticket::State>();
  ticket.state_->step = std::move(step);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ || endRequested_) {
      vm_.problem("step posted to ended thread \"" + decl_.name + "\"");
      return Ticket();
    }
    queue_.push_back(ticket.state_);
  }
  changed_.notify_all();
  return ticket;
}

bool SimThread::run(Step step, Millis timeout) {
  // Waiting for a queued step on its own thread would never end, so the step is called directly
  // and the timeout does not apply.
  if (t_current == this) {
    step(*this);
    return true;
  }
  // A timeout does not cancel the step. It stays queued and may run later, so whatever it captured
  // by reference must outlive it.
  return post(std::move(step)).wait(timeout);
}

void SimThread::end() {
  if (t_current == this) {
    vm_.problem("thread \"" + decl_.name + "\" cannot end itself from a step");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (joined_) return;
    endRequested_ = true;
    joined_ = true;
  }
  changed_.notify_all();
  // Joins without holding mutex_, which body() needs in order to drain the queue and mark itself
  // ended. A suspended thread has to be resumed first, or it stays parked and the join does not
  // return.
  if (thread_.joinable()) thread_.join();
}

bool SimThread::ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

void SimThread::setStatus(jint status) {
  std::lock_guard<std::mutex> lock(mutex_);
  statusFixed_ = true;
  fixedStatus_ = status;
}

void SimThread::clearStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  statusFixed_ = false;
}

void SimThread::setInterrupted(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = on;
}

void SimThread::setHasRun(bool hasRun) {
  std::lock_guard<std::mutex> lock(mutex_);
  hasRunFixed_ = true;
  fixedHasRun_ = hasRun;
}

void SimThread::clearHasRun() {
  std::lock_guard<std::mutex> lock(mutex_);
  hasRunFixed_ = false;
}

void SimThread::setCpuTime(jlong nanos) {
  std::lock_guard<std::mutex> lock(mutex_);
  cpuFixed_ = true;
  cpuNanos_ = nanos;
}

void SimThread::addCpuTime(jlong nanos) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adding also pins the clock: after setCpuTime(1000), adding 500 makes cpuTime() answer 1500.
  // clearCpuTime() keeps cpuNanos_, so a later addition continues from the old value.
  cpuFixed_ = true;
  cpuNanos_ += nanos;
}

void SimThread::clearCpuTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  cpuFixed_ = false;
}

bool SimThread::suspended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return suspended_;
}

void SimThread::suspend() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only raises the flag. A step that is already running goes on until its next checkpoint(); use
  // waitForState(kParked) to know that it has stopped.
  suspended_ = true;
}

void SimThread::resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    suspended_ = false;
  }
  changed_.notify_all();
}

bool SimThread::waitForState(State s, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return waitFor(changed_, lock, timeout, [&] { return state_.load() == s; });
}

void SimThread::setState(State s) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = s;
  }
  changed_.notify_all();
}

std::vector<JVMPI_CallFrame> SimThread::stack() const {
  std::lock_guard<std::mutex> lock(stackMutex_);
  std::vector<JVMPI_CallFrame> out;
  // frames_ is stored outermost first, so it is walked backwards: a calls b calls c is answered as
  // c, b, a.
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) out.push_back({it->line, it->method->id()});
  return out;
}

size_t SimThread::depth() const {
  std::lock_guard<std::mutex> lock(stackMutex_);
  return frames_.size();
}

jint SimThread::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  jint s = JVMPI_THREAD_RUNNABLE;
  if (statusFixed_) {
    s = fixedStatus_;
  } else if (state_ == State::kBlocked) {
    s = JVMPI_THREAD_MONITOR_WAIT;
  } else if (state_ == State::kWaiting) {
    s = JVMPI_THREAD_CONDVAR_WAIT;
  }
  // The flags are added to a fixed status as well as to a derived one, so setStatus() does not
  // hide a suspension or an interrupt.
  if (suspended_) s |= JVMPI_THREAD_SUSPENDED;
  if (interrupted_) s |= JVMPI_THREAD_INTERRUPTED;
  return s;
}

jboolean SimThread::takeHasRun() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hasRunFixed_) return fixedHasRun_ ? JNI_TRUE : JNI_FALSE;
  }
  // Reads and clears in one atomic operation, so two questions with no checkpoint between them
  // give true, then false. A fixed answer returns earlier and leaves this flag untouched.
  return ranSinceAsked_.exchange(false) ? JNI_TRUE : JNI_FALSE;
}

jlong SimThread::cpuTime() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cpuFixed_) return cpuNanos_;
    // The CPU clock belongs to the native thread and is not to be read once that thread has ended.
    if (ended_) return 0;
  }
  timespec ts{};
  if (clock_gettime(cpuClock_, &ts) != 0) return 0;
  return static_cast<jlong>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool SimThread::onThread(const char* what) const {
  if (t_current == this) return true;
  vm_.problem(std::string(what) + " for \"" + decl_.name + "\" called from another thread");
  return false;
}

void SimThread::checkpoint() {
  ranSinceAsked_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!suspended_) return;
  State previous = state_;
  // Written directly because setState() would lock mutex_ a second time. The earlier state is
  // restored on resume, so parking in the middle of a step returns to kRunning.
  state_ = State::kParked;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !suspended_; });
  state_ = previous;
  changed_.notify_all();
}

void SimThread::enter(const SimMethod& method, jobjectID receiver) {
  if (!onThread("enter")) return;
  checkpoint();
  {
    std::lock_guard<std::mutex> lock(stackMutex_);
    // Pushed before the events, so a callback that asks for the stack already finds the new method
    // on top.
    frames_.push_back({&method, method.startLine()});
  }
  JVMPI_Event e{};
  e.env_id = env_;
  e.event_type = JVMPI_EVENT_METHOD_ENTRY;
  e.u.method.method_id = method.id();
  vm_.post(e);
  e = JVMPI_Event{};
  e.env_id = env_;
  e.event_type = JVMPI_EVENT_METHOD_ENTRY2;
  e.u.method_entry2.method_id = method.id();
  e.u.method_entry2.obj_id = method.isStatic() ? nullptr : receiver;
  vm_.post(e);
}

void SimThread::exit() {
  if (!onThread("exit")) return;
  checkpoint();
  const SimMethod* top = nullptr;
  {
    std::lock_guard<std::mutex> lock(stackMutex_);
    if (!frames_.empty()) top = frames_.back().method;
  }
  if (!top) {
    vm_.problem("exit on \"" + decl_.name + "\" with an empty stack");
    return;
  }
  JVMPI_Event e{};
  e.env_id = env_;
  e.event_type = JVMPI_EVENT_METHOD_EXIT;
  e.u.method.method_id = top->id();
  vm_.post(e);
  std::lock_guard<std::mutex> lock(stackMutex_);
  // Popped only after METHOD_EXIT, so the callback still sees the frame that is ending. The lock
  // is free in between, but the top cannot change from outside because enter() and exit() refuse
  // other threads.
  frames_.pop_back();
}

void SimThread::setLine(jint line) {
  if (!onThread("setLine")) return;
  std::lock_guard<std::mutex> lock(stackMutex_);
  if (!frames_.empty()) frames_.back().line = line;
}

jobjectID SimThread::allocate(SimClass& cls, jint size) {
  if (!onThread("allocate")) return nullptr;
  checkpoint();
  SimObject obj;
  obj.kind = JVMPI_NORMAL_OBJECT;
  obj.cls = &cls;
  obj.size = size >= 0 ? size : cls.instanceSize();
  obj.values.resize(cls.instanceSlotTypes().size());
  // The heap assigns the id, and the object is stored there before OBJECT_ALLOC names it to the
  // agent.
  obj.id = vm_.heap().add(obj);
  vm_.deliverAlloc(env_, obj, false);
  return obj.id;
}

jobjectID SimThread::allocateArray(jint kind, jint length, SimClass* elementClass, jint size) {
  if (!onThread("allocateArray")) return nullptr;
  checkpoint();
  SimObject obj;
  obj.kind = kind;
  obj.cls = kind == JVMPI_CLASS ? elementClass : nullptr;
  obj.length = length > 0 ? length : 0;
  obj.size = size >= 0 ? size : arraySize(kind, length);
  obj.values.resize(obj.length);
  obj.id = vm_.heap().add(obj);
  vm_.deliverAlloc(env_, obj, false);
  return obj.id;
}

void SimThread::monitorEnter(jobjectID object) {
  if (!onThread("monitorEnter")) return;
  checkpoint();
  vm_.monitors().enter(object);
}

void SimThread::monitorExit(jobjectID object) {
  if (!onThread("monitorExit")) return;
  checkpoint();
  vm_.monitors().exit(object);
}

void SimThread::wait(jobjectID object, jlong ms) {
  if (!onThread("wait")) return;
  checkpoint();
  vm_.monitors().wait(object, ms);
}

void SimThread::notify(jobjectID object) {
  if (!onThread("notify")) return;
  checkpoint();
  vm_.monitors().notify(object, false);
}

void SimThread::notifyAll(jobjectID object) {
  if (!onThread("notifyAll")) return;
  checkpoint();
  vm_.monitors().notify(object, true);
}

void SimThread::sleep(jlong ms) {
  if (!onThread("sleep")) return;
  checkpoint();
  // Makes status() answer a condition-variable wait during the sleep. A suspend() in that time
  // takes effect at the next checkpoint, not here.
  StateScope waiting(State::kWaiting);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SimThread::loadClass(SimClass& cls) {
  if (!onThread("loadClass")) return;
  checkpoint();
  vm_.loadClassOn(env_, cls);
}

void SimThread::unloadClass(SimClass& cls) {
  if (!onThread("unloadClass")) return;
  checkpoint();
  vm_.unloadClassOn(env_, cls);
}

void SimThread::postEvent(jint eventType) {
  if (!onThread("postEvent")) return;
  checkpoint();
  vm_.postEvent(eventType);
}

StateScope::StateScope(SimThread::State s) : thread_(SimThread::current()) {
  // previous_ stays unset on a foreign thread, and the destructor tests thread_ before using it.
  // Both ends call setState(), so the thread's mutex_ must not be held when a scope opens or
  // closes.
  if (!thread_) return;
  previous_ = thread_->state();
  thread_->setState(s);
}

StateScope::~StateScope() {
  if (thread_) thread_->setState(previous_);
}

}  // namespace simvm
