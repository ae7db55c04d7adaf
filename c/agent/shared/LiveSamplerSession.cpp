/*
 * Samples thread states and, for collection method 3, call stacks at a fixed period.
 * runThreadStatusSampler loops over doThreadStatusSampling, which holds the thread monitor for a
 * whole pass: first the thread states are read and counted, then collectSamplers matches one
 * CallTreeSampler to each eligible thread and sampleStacks suspends, reads, resumes and saves. The
 * sampler map and both pass lists are guarded by that monitor, while the switches, counts and
 * times that other threads may touch are atomics.
 */
#include "shared/LiveSamplerSession.h"

#include "shared/CallTreeSampler.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/LiveThreadManager.h"
#include "shared/RecordingClock.h"

namespace {

const int SAMPLING = 3;
// JVMPI ORs these bits onto the basic thread state, so stateOf masks them out before comparing.
const jint STATUS_FLAGS = JVMPI_THREAD_SUSPENDED | JVMPI_THREAD_INTERRUPTED;
// Frames of the frame stack a sampled trace leaves free.
const int FRAME_STACK_RESERVE = 2;

LiveThreadManager* recorderOf(ThreadManager* thread) { return static_cast<LiveThreadManager*>(thread); }

LiveProfilingSession* liveSession(ProfilingSession* session) { return static_cast<LiveProfilingSession*>(session); }

}  // namespace

LiveSamplerSession::LiveSamplerSession(ProfilingSession* session, int periodMs)
    : SamplerSession(session), _period(periodMs < 1 ? 1 : periodMs) {
  // Number of passes between two history entries. The constructor raises a period below 1 to 1,
  // which keeps this division valid; a period longer than the span gives 0, which becomes 1, so
  // that every pass writes history.
  _statusPassInterval = static_cast<unsigned int>(STATUS_PASS_SPAN_MS / _period.load());
  if (_statusPassInterval < 1) _statusPassInterval = 1;
  LiveSamplerHelper::liveSamplerSession = this;
}

LiveSamplerSession::~LiveSamplerSession() {
  // The pointer is cleared only while it still names this object, because a later session may
  // already have published itself there.
  if (LiveSamplerHelper::liveSamplerSession == this) LiveSamplerHelper::liveSamplerSession = nullptr;
  if (_callTreeSamplers != nullptr) _callTreeSamplers->deleteValues();
  delete _callTreeSamplers;
}

// A suspended runnable thread, RUNNABLE | SUSPENDED, still counts as runnable. The result 0 stands
// for a state with no counterpart here, and callers then leave the thread's previous status alone.
unsigned char LiveSamplerSession::stateOf(jint vmStatus) {
  switch (vmStatus & ~STATUS_FLAGS) {
    case JVMPI_THREAD_RUNNABLE:
      return LiveThreadManager::STATUS_RUNNABLE;
    case JVMPI_THREAD_MONITOR_WAIT:
      return LiveThreadManager::STATUS_BLOCKED;
    case JVMPI_THREAD_CONDVAR_WAIT:
      return LiveThreadManager::STATUS_WAITING;
    default:
      return 0;
  }
}

void LiveSamplerSession::setRecordTimes(bool on) {
  // A restart is requested only when both switches were off. Turning on times while allocation
  // stacks are already recorded keeps the samplers and what they hold. The request is stored
  // before the switch, so a pass that sees the switch on sees the request too.
  if (on && !_recordTimes.load(std::memory_order_acquire) && !_recordAllocStacks.load(std::memory_order_acquire)) {
    LiveSamplerHelper::restarted.store(true, std::memory_order_release);
  }
  _recordTimes.store(on, std::memory_order_release);
}

void LiveSamplerSession::setRecordAllocStacks(bool on) {
  if (on && !_recordTimes.load(std::memory_order_acquire) && !_recordAllocStacks.load(std::memory_order_acquire)) {
    LiveSamplerHelper::restarted.store(true, std::memory_order_release);
  }
  _recordAllocStacks.store(on, std::memory_order_release);
}

// collectSamplers calls this while the pass already holds the thread monitor, so the monitor must
// be re-entrant. The two lists hold plain pointers to samplers owned by the map and have to be
// emptied together with it.
void LiveSamplerSession::reset(JNIEnv* env) {
  _session->enterMonitor(THREAD_MONITOR, env);
  if (_callTreeSamplers != nullptr) _callTreeSamplers->deleteValues();
  delete _callTreeSamplers;
  _callTreeSamplers = nullptr;
  _passSamplers.clear();
  _lastPassSamplers.clear();
  _session->exitMonitor(THREAD_MONITOR, env);
}

CallTreeSampler* LiveSamplerSession::getCallTreeSampler(LiveThreadManager* thread) const {
  return _callTreeSamplers != nullptr ? _callTreeSamplers->get(thread) : nullptr;
}

// The smaller of the configured sampling depth and the room in the frame stack, but at least 1.
// With a sampling depth of 200 and a stack size of 100 the result is 98; a stack size of 2 leaves
// 0, which becomes 1.
int LiveSamplerSession::getSamplerDepth() const {
  LiveProfilingSession* session = liveSession(_session);
  int depth = session->getSamplingStackSize();
  // Deeper traces than the frame stack holds would only be counted past its cap.
  const int frameRoom = session->getStackSize() - FRAME_STACK_RESERVE;
  if (frameRoom < depth) depth = frameRoom;
  return depth < 1 ? 1 : depth;
}

void LiveSamplerSession::initThreadStatusSampling(long long) {
  // With an interval of 5 the counter runs 1, 2, 3, 4, 0, and the pass that reaches 0 writes
  // history. Capacity is therefore ensured on that pass alone, before recordThreadStatus stores
  // into it.
  if (++_statusPassCounter >= _statusPassInterval) _statusPassCounter = 0;
  if (_statusPassCounter != 0) return;
  LiveCpuProfilingSession* cpu = liveSession(_session)->getLiveCpuProfilingSession();
  if (cpu == nullptr) return;
  for (ThreadManager* record : cpu->getThreadManagers()) {
    LiveThreadManager* thread = recorderOf(record);
    if (!thread->getIsDead() && !thread->getIgnored()) thread->ensureThreadStatusCapacity();
  }
}

// Updates each live thread's status from the VM and publishes the totals. Without a CPU session or
// JVMPI the totals become zero rather than keeping old values.
void LiveSamplerSession::recordThreadStatus(long long now, JNIEnv*) {
  int runnable = 0;
  int blocked = 0;
  int waiting = 0;
  int netIO = 0;
  LiveCpuProfilingSession* cpu = liveSession(_session)->getLiveCpuProfilingSession();
  JVMPI_Interface* jvmpi = g_profilingInterface;
  if (cpu != nullptr && jvmpi != nullptr) {
    const bool history = _statusPassCounter == 0;
    for (ThreadManager* record : cpu->getThreadManagers()) {
      LiveThreadManager* thread = recorderOf(record);
      if (thread->getIsDead() || thread->getIgnored() || thread->getThreadHandle() == nullptr) continue;
      const unsigned char state = stateOf(jvmpi->GetThreadStatus(thread->getThreadHandle()));
      if (state != 0) thread->setThreadStatus(state, now, history);
      // The totals follow the display status, not the VM's answer: stateOf never yields
      // STATUS_NET_IO, so that count can come only from what the thread record itself knows.
      switch (thread->getDisplayThreadStatus()) {
        case LiveThreadManager::STATUS_RUNNABLE:
          ++runnable;
          break;
        case LiveThreadManager::STATUS_BLOCKED:
          ++blocked;
          break;
        case LiveThreadManager::STATUS_WAITING:
          ++waiting;
          break;
        case LiveThreadManager::STATUS_NET_IO:
          ++netIO;
          break;
        default:
          break;
      }
    }
  }
  _runnableThreads.store(runnable, std::memory_order_relaxed);
  _blockedThreads.store(blocked, std::memory_order_relaxed);
  _waitingThreads.store(waiting, std::memory_order_relaxed);
  _netIOThreads.store(netIO, std::memory_order_relaxed);
}

void LiveSamplerSession::doThreadStatusSampling(JNIEnv* env) {
  const long long now = RecordingClock::now();
  long long unset = 0;
  // On the first pass the last sample time is still 0. Setting it to now makes the first elapsed
  // time 0 instead of the clock's full value.
  _lastSampleTime.compare_exchange_strong(unset, now, std::memory_order_relaxed);
  LiveProfilingSession* session = liveSession(_session);
  JVMPI_Interface* jvmpi = g_profilingInterface;
  // Decided once per pass, so that DisableGC and EnableGC stay paired even if another thread flips
  // a recording switch in between.
  const bool stackPass = jvmpi != nullptr && session->getCallTreeCollectionMethod() == SAMPLING &&
                         (isRecordTimes() || isRecordAllocStacks());
  // GC stays off from before the thread monitor is entered until after it is
  // left: a collection must not wait on a thread this pass has suspended.
  if (stackPass) jvmpi->DisableGC();
  _session->enterMonitor(THREAD_MONITOR, env);
  if (!LiveSamplerHelper::stopped.load(std::memory_order_acquire)) {
    if (LiveProfiling::threadProfiling) {
      if (LiveProfiling::recordThreadProfiling) {
        initThreadStatusSampling(now);
      } else {
        // A counter other than 0 tells recordThreadStatus to update the current status without
        // writing history.
        _statusPassCounter = 1;
      }
      recordThreadStatus(now, env);
    }
    if (stackPass) sampleStacks(now, env);
  }
  _session->exitMonitor(THREAD_MONITOR, env);
  if (stackPass) jvmpi->EnableGC();
  // The start time of the pass is stored, also when no stacks were taken. Passes starting at 1000
  // and 1012 give the second an elapsed time of 12, and a pause in stack sampling is not charged
  // to the next stack.
  _lastSampleTime.store(now, std::memory_order_relaxed);
}

void LiveSamplerSession::collectSamplers(JNIEnv* env) {
  LiveCpuProfilingSession* cpu = liveSession(_session)->getLiveCpuProfilingSession();
  const bool restart = LiveSamplerHelper::restarted.load(std::memory_order_acquire);
  if (restart) {
    reset(env);
  }
  if (_callTreeSamplers == nullptr) {
    _callTreeSamplers = new PointerHashMap<CallTreeSampler, LiveThreadManager*>(11, 0.75f);
  }
  ++_pass;
  // reset() above, or one between passes, emptied _passSamplers: no sampler
  // it deleted is found there.
  _lastPassSamplers.swap(_passSamplers);
  _passSamplers.clear();
  const int depth = getSamplerDepth();
  if (cpu != nullptr) {
    for (ThreadManager* record : cpu->getThreadManagers()) {
      LiveThreadManager* thread = recorderOf(record);
      if (thread->getIsDead() || thread->getIgnored() || thread->getThreadHandle() == nullptr ||
          thread->getThreadDesc() == nullptr) {
        continue;
      }
      if (restart) thread->reset();
      const size_t place = _passSamplers.size();
      CallTreeSampler* sampler = nullptr;
      // The thread list rarely changes, so the sampler at the same place is tried before the map.
      // If the last pass had A, B, C and B has gone, C now stands at place 1, does not match B and
      // is found through the map.
      if (place < _lastPassSamplers.size() && _lastPassSamplers[place]->getThreadManager() == thread) {
        sampler = _lastPassSamplers[place];
      } else {
        sampler = _callTreeSamplers->get(thread);
        if (sampler == nullptr) {
          // The depth applies to new samplers only; one that already exists keeps the depth it was
          // built with until a reset.
          sampler = new CallTreeSampler(thread, depth);
          _callTreeSamplers->put(thread, sampler);
        }
      }
      if (sampler->pass == _pass) continue;  // a thread listed twice is sampled once
      sampler->pass = _pass;
      _passSamplers.push_back(sampler);
    }
  }
  // Threads that left the list or are no longer sampled lose their samplers.
  if (_callTreeSamplers->size() > static_cast<int>(_passSamplers.size())) {
    // Every sampler of this pass is in the map, so equal sizes mean there is nothing to drop and
    // the walk is skipped. A sampler deleted here may still stand in _lastPassSamplers, but the
    // next pass clears that list after the swap without reading it.
    PHMIterator<CallTreeSampler, LiveThreadManager*> it(_callTreeSamplers);
    while (it.hasNext()) {
      CallTreeSampler* sampler = it.next();
      if (sampler != nullptr && sampler->pass != _pass) {
        it.remove();
        delete sampler;
      }
    }
  }
  LiveSamplerHelper::restarted.store(false, std::memory_order_release);
}

// All threads are suspended before the first stack is read, so the traces belong to nearly the
// same moment. Must be called with the thread monitor held and GC disabled.
void LiveSamplerSession::sampleStacks(long long now, JNIEnv* env) {
  LiveProfilingSession* session = liveSession(_session);
  JVMPI_Interface* jvmpi = g_profilingInterface;
  collectSamplers(env);
  // When only allocation stacks are recorded, the elapsed time is 0, so the saved traces add no
  // time.
  const long long elapsed = isRecordTimes() ? now - _lastSampleTime.load(std::memory_order_relaxed) : 0;
  if (!LiveProfiling::threadProfiling) {
    // No status pass ran: the stacks still follow the VM's states, so that a
    // blocked thread is not sampled as running.
    for (CallTreeSampler* sampler : _passSamplers) {
      LiveThreadManager* thread = sampler->getThreadManager();
      const unsigned char state = stateOf(jvmpi->GetThreadStatus(thread->getThreadHandle()));
      if (state == 0 || thread->getIsDead()) continue;
      if (LiveProfiling::monitorProfiling) {
        thread->setThreadStatus(state, now, false);
      } else {
        // No monitor event keeps the state either: the VM's answer is it.
        thread->threadStatus = state;
      }
    }
  }
  // The calling thread is never suspended: it would stop holding the thread
  // monitor with GC disabled.
  JNIEnv* self = env != nullptr ? env : LiveProfiling::currentEnv();
  // JVMPI identifies a thread by its JNIEnv pointer, which is why the handle can be compared with
  // self.
  for (CallTreeSampler* sampler : _passSamplers) {
    if (sampler->getThreadManager()->getThreadHandle() != self) sampler->suspendThread(jvmpi);
  }
  for (CallTreeSampler* sampler : _passSamplers) sampler->retrieveData(jvmpi);
  for (CallTreeSampler* sampler : _passSamplers) {
    if (sampler->getThreadManager()->getThreadHandle() != self) sampler->resumeThread(jvmpi);
  }
  LiveClassProfilingSession* classes = session->getLiveClassProfilingSession();
  // Saving waits until every thread runs again: a suspended thread could hold a lock, such as the
  // allocator's, that this work needs.
  for (CallTreeSampler* sampler : _passSamplers) sampler->saveData(elapsed, classes, env, 0, nullptr);
}

void LiveSamplerSession::runThreadStatusSampler(JNIEnv* env) {
  // A Java thread driving the sampler serves the Java half's requests too.
  if (env != nullptr) LiveSamplerHelper::initRefs(env);
  // The sleep lies outside the monitor, so other threads can enter between passes. The period is
  // read anew each round, so a changed one takes effect with the next sleep.
  while (!LiveSamplerHelper::stopped.load(std::memory_order_acquire)) {
    doThreadStatusSampling(env);
    liveSession(_session)->sleep(getPeriod(), env);
  }
}
