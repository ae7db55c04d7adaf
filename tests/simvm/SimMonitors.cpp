/*
 * Implements the simulation's Java and raw monitors, with entry counts, waiting and notification,
 * and posts the JVMPI contention and wait events. One mutex guards all monitors, and threads block
 * on the condition variable of the monitor they want. A blocked thread is represented by a
 * Participant on its own stack, listed in entering or waiting until it owns the monitor. Events
 * and problem reports go out with the mutex released, while the Monitor objects stay in raw_ and
 * java_, so references to them survive that gap.
 */
#include "simvm/SimMonitors.h"

#include <algorithm>
#include <chrono>

#include "simvm/DumpWriter.h"
#include "simvm/RealJvm.h"
#include "simvm/SimThread.h"
#include "simvm/SimVm.h"

namespace simvm {

namespace {

template <class T>
void erase(std::deque<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Events reach the agent, and problems the VM, without the monitors' lock held.
template <class F>
void unlocked(std::unique_lock<std::mutex>& lock, F f) {
  // The callback may come back into these monitors, and locking the same std::mutex twice on one
  // thread would deadlock. Other threads can change any monitor in the meantime, so callers must
  // not rely on what they read before the call.
  lock.unlock();
  f();
  lock.lock();
}

}  // namespace

SimMonitors::~SimMonitors() = default;

void SimMonitors::Monitor::own(std::thread::id thread, JNIEnv* env, int times) {
  owned = true;
  owner = thread;
  ownerEnv = env;
  count = times;
}

// Leaves owner as it was, which is why heldByCaller tests owned first. Entering and waiting
// threads share one condition variable, so all are woken and each checks its own condition again.
void SimMonitors::Monitor::disown() {
  owned = false;
  ownerEnv = nullptr;
  count = 0;
  changed.notify_all();
}

// Compares thread ids, not environments, because the environment is null for a thread that is not
// attached.
bool SimMonitors::Monitor::heldByCaller() const { return owned && owner == std::this_thread::get_id(); }

// Moves waiters from the front of waiting to entering, oldest first; with A, B and C waiting, a
// single notify moves A. They run on only after the notifier has given up the monitor.
void SimMonitors::Monitor::wake(bool all) {
  while (!waiting.empty()) {
    Participant* p = waiting.front();
    waiting.pop_front();
    p->notified = true;
    entering.push_back(p);
    if (!all) break;
  }
  changed.notify_all();
}

// A handle is the Monitor's address. It is compared with the known ones before any access, so a
// bad handle gives null instead of being dereferenced; destroyed monitors are still found.
SimMonitors::Monitor* SimMonitors::rawOf(JVMPI_RawMonitor handle) const {
  for (const auto& m : raw_)
    if (reinterpret_cast<JVMPI_RawMonitor>(m.get()) == handle) return m.get();
  return nullptr;
}

// Creates the monitor on first use, so even an exit of an object that was never entered finds one,
// unowned, and is reported by heldOrReported.
SimMonitors::Monitor& SimMonitors::javaOf(jobjectID object) {
  auto it = javaByObject_.find(object);
  if (it != javaByObject_.end()) return *it->second;
  java_.push_back(std::make_unique<Monitor>());
  Monitor* m = java_.back().get();
  m->object = object;
  javaByObject_[object] = m;
  return *m;
}

// Null means that the problem has already been reported; in either case the lock is held again on
// return.
SimMonitors::Monitor* SimMonitors::liveRaw(std::unique_lock<std::mutex>& lock, JVMPI_RawMonitor handle,
                                           const std::string& service, bool sayWhich) {
  Monitor* m = rawOf(handle);
  if (m && !m->destroyed) return m;
  std::string why = " on a bad or destroyed monitor";
  if (sayWhich) why = m ? " on a destroyed monitor" : " on a bad handle";
  unlocked(lock, [&] { vm_.problem(service + why); });
  return nullptr;
}

bool SimMonitors::heldOrReported(std::unique_lock<std::mutex>& lock, const Monitor& m, const std::string& use) {
  if (m.heldByCaller()) return true;
  const std::string what = m.raw ? "raw monitor \"" + m.name + "\"" : "a Java monitor";
  unlocked(lock, [&] { vm_.problem(use + " " + what + " the thread does not hold"); });
  return false;
}

void SimMonitors::postContention(std::unique_lock<std::mutex>& lock, const Monitor& m, Contention c) {
  JVMPI_Event e{};
  switch (c) {
    case Contention::kEnter:
      e.event_type = m.raw ? JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER : JVMPI_EVENT_MONITOR_CONTENDED_ENTER;
      break;
    case Contention::kEntered:
      e.event_type = m.raw ? JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED : JVMPI_EVENT_MONITOR_CONTENDED_ENTERED;
      break;
    case Contention::kExit:
      e.event_type = m.raw ? JVMPI_EVENT_RAW_MONITOR_CONTENDED_EXIT : JVMPI_EVENT_MONITOR_CONTENDED_EXIT;
      break;
  }
  e.env_id = RealJvm::currentEnv();
  if (m.raw) {
    // The event borrows the monitor's own name string, which stays valid because the Monitor is
    // not freed on destroy.
    e.u.raw_monitor.name = const_cast<char*>(m.name.c_str());
    e.u.raw_monitor.id = reinterpret_cast<JVMPI_RawMonitor>(const_cast<Monitor*>(&m));
  } else {
    e.u.monitor.object = m.object;
  }
  unlocked(lock, [&] { vm_.post(e); });
}

void SimMonitors::acquire(std::unique_lock<std::mutex>& lock, Monitor& m, int count,
                          bool withEvents) {
  std::thread::id self = std::this_thread::get_id();
  // Re-entry by the owner only raises the count and posts no event, as does taking a free monitor,
  // even when others are still queued in entering.
  if (m.heldByCaller()) {
    m.count += count;
    return;
  }
  if (!m.owned) {
    m.own(self, RealJvm::currentEnv(), count);
    return;
  }
  Participant p{self, RealJvm::currentEnv(), false};
  // Queued before the enter event, so that an owner releasing the monitor during the event sees a
  // contender and posts its exit event.
  m.entering.push_back(&p);
  if (withEvents) postContention(lock, m, Contention::kEnter);
  // Blocked from after the enter event, so that whoever waits for the state sees the event too.
  StateScope blocked(SimThread::State::kBlocked);
  // The condition is checked before sleeping, so a release during the enter event is not missed.
  // The lock is held from here through own, so just one of the woken threads gets the monitor.
  m.changed.wait(lock, [&] { return !m.owned; });
  erase(m.entering, &p);
  m.own(self, p.env, count);
  if (withEvents) postContention(lock, m, Contention::kEntered);
}

// Gives up one level, or all levels at once when all is set: a count of 2 drops to 1 and the
// monitor stays owned.
void SimMonitors::release(std::unique_lock<std::mutex>& lock, Monitor& m, bool all) {
  if (!heldOrReported(lock, m, "exit of")) return;
  if (!all && m.count > 1) {
    --m.count;
    return;
  }
  // The exit of a contended monitor is reported while the thread still holds
  // it, so that it comes before the next owner's entered event.
  if (!m.entering.empty()) postContention(lock, m, Contention::kExit);
  m.disown();
}

void SimMonitors::doWait(Monitor& m, std::unique_lock<std::mutex>& lock, jlong ms) {
  if (!heldOrReported(lock, m, "wait on")) return;
  std::thread::id self = std::this_thread::get_id();
  // A wait gives up every level of entry: a thread that entered three times frees the monitor here
  // and gets it back with a count of 3.
  int saved = m.count;
  m.disown();
  Participant p{self, RealJvm::currentEnv(), false};
  // Queued before the lock is released for the event, so a notify that arrives during the event
  // sets p.notified, and the wait below returns at once.
  m.waiting.push_back(&p);
  auto start = std::chrono::steady_clock::now();
  {
    StateScope waiting(SimThread::State::kWaiting);
    if (!m.raw) {
      JVMPI_Event e{};
      e.event_type = JVMPI_EVENT_MONITOR_WAIT;
      e.env_id = p.env;
      e.u.monitor_wait.object = m.object;
      e.u.monitor_wait.timeout = ms;
      unlocked(lock, [&] { vm_.post(e); });
    }
    // The deadline counts from start, so time spent in the wait event is part of the timeout. Zero
    // or a negative value waits until notified.
    if (ms > 0) {
      m.changed.wait_until(lock, start + std::chrono::milliseconds(ms), [&] { return p.notified; });
    } else {
      m.changed.wait(lock, [&] { return p.notified; });
    }
    if (!p.notified) {  // timed out: contend like a notified waiter
      erase(m.waiting, &p);
      m.entering.push_back(&p);
    }
  }
  {
    StateScope blocked(SimThread::State::kBlocked);
    // Notified or timed out, the thread must get the monitor back before it returns; this posts no
    // contended enter or entered event.
    m.changed.wait(lock, [&] { return !m.owned; });
  }
  erase(m.entering, &p);
  m.own(self, p.env, saved);
  if (!m.raw) {
    JVMPI_Event e{};
    e.event_type = JVMPI_EVENT_MONITOR_WAITED;
    e.env_id = p.env;
    e.u.monitor_wait.object = m.object;
    // Reports the time that passed, not the one requested: notified after 120 ms and blocked for
    // 30 more, a wait of 500 reports about 150.
    e.u.monitor_wait.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
    unlocked(lock, [&] { vm_.post(e); });
  }
}

void SimMonitors::enter(jobjectID object) {
  std::unique_lock<std::mutex> lock(mutex_);
  acquire(lock, javaOf(object), 1, true);
}

void SimMonitors::exit(jobjectID object) {
  std::unique_lock<std::mutex> lock(mutex_);
  release(lock, javaOf(object), false);
}

void SimMonitors::wait(jobjectID object, jlong ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  doWait(javaOf(object), lock, ms);
}

void SimMonitors::notify(jobjectID object, bool all) {
  std::unique_lock<std::mutex> lock(mutex_);
  Monitor& m = javaOf(object);
  if (heldOrReported(lock, m, "notify on")) m.wake(all);
}

// Only the key and the object field change; owner, count and queues stay, since blocked threads
// refer to the Monitor and not to the identity. An object without a monitor needs nothing.
void SimMonitors::rekey(jobjectID from, jobjectID to) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = javaByObject_.find(from);
  if (it == javaByObject_.end()) return;
  Monitor* m = it->second;
  javaByObject_.erase(it);
  m->object = to;
  javaByObject_[to] = m;
}

JVMPI_RawMonitor SimMonitors::rawCreate(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  raw_.push_back(std::make_unique<Monitor>());
  Monitor* m = raw_.back().get();
  m->raw = true;
  m->name = name ? name : "";
  return reinterpret_cast<JVMPI_RawMonitor>(m);
}

void SimMonitors::rawEnter(JVMPI_RawMonitor handle) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (Monitor* m = liveRaw(lock, handle, "RawMonitorEnter", true)) acquire(lock, *m, 1, true);
}

void SimMonitors::rawExit(JVMPI_RawMonitor handle) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (Monitor* m = liveRaw(lock, handle, "RawMonitorExit", true)) release(lock, *m, false);
}

void SimMonitors::rawWait(JVMPI_RawMonitor handle, jlong ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (Monitor* m = liveRaw(lock, handle, "RawMonitorWait", true)) doWait(*m, lock, ms);
}

void SimMonitors::rawNotifyAll(JVMPI_RawMonitor handle) {
  std::unique_lock<std::mutex> lock(mutex_);
  Monitor* m = liveRaw(lock, handle, "RawMonitorNotifyAll", false);
  if (m && heldOrReported(lock, *m, "RawMonitorNotifyAll on")) m->wake(true);
}

void SimMonitors::rawDestroy(JVMPI_RawMonitor handle) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only marks the monitor. Keeping it lets later uses be told apart from a bad handle, and a
  // second destroy is reported too.
  if (Monitor* m = liveRaw(lock, handle, "RawMonitorDestroy", false)) m->destroyed = true;
}

// Needs the mutex held, because the participants live on the stacks of blocked threads and leave
// the lists once those go on.
SimMonitors::View SimMonitors::viewOf(const Monitor& m) const {
  View v;
  v.exists = true;
  v.owned = m.owned;
  v.owner = m.ownerEnv;
  v.count = m.count;
  for (const Participant* p : m.entering) v.entering.push_back(p->env);
  for (const Participant* p : m.waiting) v.waiting.push_back(p->env);
  return v;
}

SimMonitors::View SimMonitors::javaView(jobjectID object) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looks the object up without javaOf, so that viewing does not create a monitor.
  auto it = javaByObject_.find(object);
  return it == javaByObject_.end() ? View{} : viewOf(*it->second);
}

SimMonitors::View SimMonitors::rawView(JVMPI_RawMonitor handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Monitor* m = rawOf(handle);
  return m ? viewOf(*m) : View{};
}

std::string SimMonitors::rawName(JVMPI_RawMonitor handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Monitor* m = rawOf(handle);
  return m ? m->name : std::string();
}

bool SimMonitors::rawDestroyed(JVMPI_RawMonitor handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Monitor* m = rawOf(handle);
  return m && m->destroyed;
}

// Includes destroyed monitors; rawDestroyed tells them apart.
std::vector<JVMPI_RawMonitor> SimMonitors::rawMonitors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<JVMPI_RawMonitor> out;
  for (const auto& m : raw_) out.push_back(reinterpret_cast<JVMPI_RawMonitor>(m.get()));
  return out;
}

std::vector<uint8_t> SimMonitors::dump() const {
  DumpWriter w;
  std::lock_guard<std::mutex> lock(mutex_);
  auto record = [&w](const Monitor& m) {
    // Idle monitors are left out: a record needs an owner, an entering thread or a waiting one.
    if (!m.owned && m.entering.empty() && m.waiting.empty()) return;
    w.u1(m.raw ? JVMPI_MONITOR_RAW : JVMPI_MONITOR_JAVA);
    if (m.raw) {
      // Writes the address of the name, not its characters, so a reader of the buffer follows a
      // pointer into the Monitor.
      w.id(m.name.c_str());
      w.id(&m);
    } else {
      w.id(m.object);
    }
    w.id(m.owned ? m.ownerEnv : nullptr);
    w.u4(static_cast<uint32_t>(m.count));
    w.u4(static_cast<uint32_t>(m.entering.size()));
    for (const Participant* p : m.entering) w.id(p->env);
    w.u4(static_cast<uint32_t>(m.waiting.size()));
    for (const Participant* p : m.waiting) w.id(p->env);
  };
  for (const auto& m : java_) record(*m);
  for (const auto& m : raw_)
    if (!m->destroyed) record(*m);
  return std::move(w.bytes());
}

}  // namespace simvm
