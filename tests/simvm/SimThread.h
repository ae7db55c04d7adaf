// A simulated Java thread: a native thread attached to the real VM whose
// JNIEnv* is its JVMPI identity. It runs the steps a test gives it, keeps its
// own call stack, and blocks at its next step while it is suspended.
#pragma once

#include <jni.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/jvmpi.h"

namespace simvm {

class SimVm;
class SimClass;
class SimMethod;
class SimThread;

using Step = std::function<void(SimThread&)>;
using Millis = std::chrono::milliseconds;
constexpr Millis kForever = Millis::max();

struct ThreadSpec {
  std::string name;
  std::string group = "main";
  std::string parent = "system";  // parent of the thread group
  bool daemon = false;
  bool announce = true;  // post THREAD_START as the thread starts
};

// Completion of one posted step.
class Ticket {
 public:
  bool wait(Millis timeout = kForever) const;  // true once the step has run
  bool done() const;

 private:
  friend class SimThread;
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    Step step;
  };
  std::shared_ptr<State> state_;
};

class SimThread {
 public:
  enum class State { kIdle, kRunning, kBlocked, kWaiting, kParked, kEnded };

  JNIEnv* env() const { return env_; }
  const std::string& name() const { return decl_.name; }
  const ThreadSpec& decl() const { return decl_; }
  jobjectID objectId() const { return objectId_; }
  jobject threadObject() const { return threadObject_; }  // global reference

  // --- From any thread.
  // Queues a step; it runs after the steps queued before it.
  Ticket post(Step step);
  // Runs a step and waits for it; on this very thread it runs at once.
  bool run(Step step, Millis timeout = kForever);
  // Posts THREAD_END on the thread, detaches it from the VM and joins it.
  void end();
  bool ended() const;

  // Scripted answers of GetThreadStatus, ThreadHasRun and GetCurrentThreadCpuTime.
  void setStatus(jint status);  // a fixed state; the suspended flag is still added
  void clearStatus();
  void setInterrupted(bool on);
  void setHasRun(bool hasRun);  // a fixed answer
  void clearHasRun();           // back to "ran a step since the last question"
  void setCpuTime(jlong nanos); // a fixed CPU time; addCpuTime advances it
  void addCpuTime(jlong nanos);
  void clearCpuTime();          // back to the native thread's real CPU time

  State state() const { return state_.load(); }
  bool suspended() const;
  // What the SuspendThread and ResumeThread services do.
  void suspend();
  void resume();
  bool parked() const { return state_.load() == State::kParked; }
  bool waitForState(State s, Millis timeout) const;
  // The stack as GetCallTrace answers it: innermost frame first.
  std::vector<JVMPI_CallFrame> stack() const;
  size_t depth() const;

  // The answers of the JVMPI services for this thread.
  jint status() const;
  jboolean takeHasRun();
  jlong cpuTime() const;

  // --- On this thread, inside a step.
  // Pushes a frame (line = the method's start line) and posts METHOD_ENTRY
  // and METHOD_ENTRY2 while they are enabled.
  void enter(const SimMethod& method, jobjectID receiver = nullptr);
  // Posts METHOD_EXIT for the top frame while it is enabled, then pops it.
  void exit();
  void setLine(jint line);  // line of the top frame
  template <class Body>
  void call(const SimMethod& method, Body body, jobjectID receiver = nullptr) {
    enter(method, receiver);
    body();
    exit();
  }
  // Allocates and posts OBJECT_ALLOC while enabled. size -1: computed.
  jobjectID allocate(SimClass& cls, jint size = -1);
  // kind: JVMPI_CLASS (object array, elementClass its element type) or a primitive kind.
  jobjectID allocateArray(jint kind, jint length, SimClass* elementClass = nullptr, jint size = -1);
  // Java monitors of simulated objects.
  void monitorEnter(jobjectID object);
  void monitorExit(jobjectID object);
  void wait(jobjectID object, jlong ms);
  void notify(jobjectID object);
  void notifyAll(jobjectID object);
  void sleep(jlong ms);  // condition-variable wait status while it sleeps
  // Posts CLASS_LOAD_HOOK (when the class has bytes and the hook is enabled)
  // and CLASS_LOAD (while enabled) for the class.
  void loadClass(SimClass& cls);
  void unloadClass(SimClass& cls);
  // Posts an event without data (JVM_INIT_DONE, JVM_SHUT_DOWN, ...) while enabled.
  void postEvent(jint eventType);
  // Blocks while the thread is suspended; every step and operation starts here.
  void checkpoint();

  // The simulated thread running on the calling native thread, or null.
  static SimThread* current();

 private:
  friend class SimVm;
  struct Frame {
    const SimMethod* method;
    jint line;
  };

  SimThread(SimVm& vm, ThreadSpec decl);
  void start();  // returns once the thread is attached and announced
  void body();
  void runStep(const std::shared_ptr<Ticket::State>& step);
  void announce();
  void setState(State s);
  // True on this thread; otherwise notes a problem.
  bool onThread(const char* what) const;
  friend class SimMonitors;
  friend class StateScope;

  SimVm& vm_;
  ThreadSpec decl_;
  std::thread thread_;
  std::thread::id nativeId_;
  JNIEnv* env_ = nullptr;
  jobject threadObject_ = nullptr;
  jobjectID objectId_ = nullptr;

  mutable std::mutex mutex_;  // queue, suspension, scripted answers
  mutable std::condition_variable changed_;
  std::deque<std::shared_ptr<Ticket::State>> queue_;
  bool endRequested_ = false;
  bool started_ = false;
  bool ended_ = false;
  bool joined_ = false;
  bool suspended_ = false;
  bool interrupted_ = false;
  bool statusFixed_ = false;
  jint fixedStatus_ = JVMPI_THREAD_RUNNABLE;
  bool hasRunFixed_ = false;
  bool fixedHasRun_ = true;
  bool cpuFixed_ = false;
  jlong cpuNanos_ = 0;
  clockid_t cpuClock_{};
  std::atomic<bool> ranSinceAsked_{true};
  std::atomic<State> state_{State::kIdle};

  mutable std::mutex stackMutex_;
  std::vector<Frame> frames_;  // outermost first
};

// Sets the calling simulated thread's state for a blocking operation and
// restores it afterwards; does nothing on other threads.
class StateScope {
 public:
  explicit StateScope(SimThread::State s);
  ~StateScope();
  StateScope(const StateScope&) = delete;
  StateScope& operator=(const StateScope&) = delete;

 private:
  SimThread* thread_;
  SimThread::State previous_;
};

}  // namespace simvm
