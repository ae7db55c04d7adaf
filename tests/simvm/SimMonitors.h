// Java monitors of simulated objects and JVMPI raw monitors: re-entrant,
// with real blocking and waiting, contention and wait events, and the
// monitor-dump buffer.
#pragma once

#include <jni.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/jvmpi.h"

namespace simvm {

class SimVm;

class SimMonitors {
 public:
  // Who holds, enters and waits on a monitor, by JNI environment (null for
  // threads not attached to the VM).
  struct View {
    bool exists = false;
    JNIEnv* owner = nullptr;
    bool owned = false;
    int count = 0;
    std::vector<JNIEnv*> entering;
    std::vector<JNIEnv*> waiting;
  };

  explicit SimMonitors(SimVm& vm) : vm_(vm) {}
  ~SimMonitors();

  // Java monitors of simulated objects, on the calling thread.
  void enter(jobjectID object);
  void exit(jobjectID object);
  void wait(jobjectID object, jlong ms);  // ms <= 0 waits until notified
  void notify(jobjectID object, bool all);
  void rekey(jobjectID from, jobjectID to);  // the object moved

  // The raw-monitor services.
  JVMPI_RawMonitor rawCreate(const char* name);
  void rawEnter(JVMPI_RawMonitor handle);
  void rawExit(JVMPI_RawMonitor handle);
  void rawWait(JVMPI_RawMonitor handle, jlong ms);  // ms <= 0 waits until notified
  void rawNotifyAll(JVMPI_RawMonitor handle);
  void rawDestroy(JVMPI_RawMonitor handle);

  View javaView(jobjectID object) const;
  View rawView(JVMPI_RawMonitor handle) const;
  // The name a raw monitor was created with; "" for a handle the VM never made.
  std::string rawName(JVMPI_RawMonitor handle) const;
  bool rawDestroyed(JVMPI_RawMonitor handle) const;
  std::vector<JVMPI_RawMonitor> rawMonitors() const;  // in creation order, destroyed ones included

  // The buffer of a MONITOR_DUMP event (layout in platform/jvmpi.h): every
  // Java monitor, then every live raw monitor, that has an owner, entering
  // threads or waiting threads.
  std::vector<uint8_t> dump() const;

 private:
  struct Participant {
    std::thread::id thread;
    JNIEnv* env = nullptr;
    bool notified = false;
  };
  struct Monitor {
    bool raw = false;
    jobjectID object = nullptr;  // Java monitors
    std::string name;            // raw monitors; its buffer is the event's name
    bool destroyed = false;
    bool owned = false;
    std::thread::id owner;
    JNIEnv* ownerEnv = nullptr;
    int count = 0;
    std::deque<Participant*> entering;
    std::deque<Participant*> waiting;
    std::condition_variable changed;

    void own(std::thread::id thread, JNIEnv* env, int times);
    void disown();  // and tells the threads that wait for it
    bool heldByCaller() const;
    // Moves one waiter, or all, to the entering threads.
    void wake(bool all);
  };
  enum class Contention { kEnter, kEntered, kExit };

  Monitor* rawOf(JVMPI_RawMonitor handle) const;  // requires mutex_; null for foreign handles
  Monitor& javaOf(jobjectID object);              // requires mutex_
  // Acquires m for the calling thread, blocking (with contention events) when
  // another thread holds it. Requires lock on mutex_; may release it meanwhile.
  void acquire(std::unique_lock<std::mutex>& lock, Monitor& m, int count, bool postContention);
  void release(std::unique_lock<std::mutex>& lock, Monitor& m, bool all);
  void doWait(Monitor& m, std::unique_lock<std::mutex>& lock, jlong ms);
  // The contention event of the monitor, posted without the lock.
  void postContention(std::unique_lock<std::mutex>& lock, const Monitor& m, Contention c);
  // The raw monitor of a live handle; otherwise null, with the service's
  // problem reported (which of bad or destroyed, when sayWhich).
  Monitor* liveRaw(std::unique_lock<std::mutex>& lock, JVMPI_RawMonitor handle, const std::string& service,
                   bool sayWhich);
  // Whether the calling thread holds m; otherwise the use is reported as a problem.
  bool heldOrReported(std::unique_lock<std::mutex>& lock, const Monitor& m, const std::string& use);
  View viewOf(const Monitor& m) const;

  SimVm& vm_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Monitor>> raw_;  // never freed before the VM: handles stay valid
  std::vector<std::unique_ptr<Monitor>> java_;
  std::map<jobjectID, Monitor*> javaByObject_;
};

}  // namespace simvm
