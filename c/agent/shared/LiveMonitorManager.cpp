/*
 * Times how long threads block on or wait for one monitor. A begin handler fills the entry
 * embedded in the thread and makes it the thread's open entry; the matching end handler reads the
 * start time back from that entry, adds the length to this monitor's totals and passes the entry
 * to the CPU part. The open entry is the only link between the two halves, so an end without a
 * begin books nothing.
 */
#include "shared/LiveMonitorManager.h"

#include <cstdint>

#include "shared/InternalMonitor.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MonitorEntry.h"

int LiveMonitorManager::s_lastDisplayId = 0;

// Without a session the record still keeps its totals, but finished entries go nowhere. The
// own-monitor test runs for raw monitors only, so a Java object's identity is never treated as a
// raw handle.
LiveMonitorManager::LiveMonitorManager(bool isRaw, void* id, LiveProfilingSession* session)
    : MonitorManager(isRaw, static_cast<long long>(reinterpret_cast<std::uintptr_t>(id))),
      cpuSession(session != nullptr ? session->getLiveCpuProfilingSession() : nullptr),
      myMonitor(isRaw && LiveProfilingSession::isMyMonitor(static_cast<JVMPI_RawMonitor>(id))) {
  // The increment is not atomic; it relies on records being made under the heap monitor.
  displayId = static_cast<unsigned int>(++s_lastDisplayId);
}

void LiveMonitorManager::setMonitorId(void* id) {
  monitorId = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(id));
}

void LiveMonitorManager::beginPeriod(JNIEnv* env, signed char type, LiveThreadManager* thread, long long time,
                                     LiveThreadManager* owner) {
  if (myMonitor || thread == nullptr || thread->getThreadDesc() == nullptr) return;
  ThreadManager* ownerRecord = owner;
  CallStackTree* ownerNode = nullptr;
  if (owner != nullptr) {
    // The owner's tree is another thread's, cleared under the thread monitor:
    // its node is mapped into the merged tree under it.
    LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
    if (session != nullptr) session->enterMonitor(THREAD_MONITOR, env);
    ownerNode = owner->getCurrentCallStackTree(env, true);
    if (session != nullptr) session->exitMonitor(THREAD_MONITOR, env);
  }
  // The thread's own node needs no lock, because this runs on that very thread.
  thread->monitorEntry.update(type, time, raw, static_cast<int>(displayId), classData, thread,
                              thread->getCurrentCallStackTree(env, true), ownerRecord, ownerNode, 0);
  thread->currentMonitorEntry = &thread->monitorEntry;
}

void LiveMonitorManager::handleMonitorContendedEnter(JNIEnv* env, LiveThreadManager* thread, long long time,
                                                     LiveThreadManager* owner) {
  beginPeriod(env, MonitorEntry::TYPE_BLOCKED, thread, time, owner);
}

void LiveMonitorManager::handleMonitorWait(JNIEnv* env, LiveThreadManager* thread, long long time) {
  beginPeriod(env, MonitorEntry::TYPE_WAITING, thread, time, nullptr);
}

void LiveMonitorManager::endPeriod(LiveThreadManager* thread, long long time, bool blocked) {
  // These handlers do not set currentMonitor. It must still be set when the period ends, or the
  // period is dropped unbooked and its entry stays open.
  if (myMonitor || thread == nullptr || thread->currentMonitor == nullptr) return;
  MonitorEntry* entry = thread->currentMonitorEntry;
  if (entry == nullptr) return;
  // A start of 1000 and an end of 1250 book 250; an end of 990 gives -10, which is booked as 0 but
  // still counts as one event.
  const long long length = time - entry->startTime;
  entry->duration = MonitorEntry::saturatedDuration(length);
  const long long booked = length < 0 ? 0 : length;
  // Every thread that uses the monitor books its periods here.
  if (blocked) {
    monitorTimeValues.addBlockingEventFromAnyThread(booked, 1);
  } else {
    monitorTimeValues.addWaitingEventFromAnyThread(booked, 1);
  }
  // The next beginPeriod overwrites this entry, so its duration has to be in place before the
  // call.
  if (cpuSession != nullptr) cpuSession->addMonitorEntry(entry);
  thread->currentMonitorEntry = nullptr;
}

void LiveMonitorManager::handleMonitorContendedEntered(LiveThreadManager* thread, long long time) {
  endPeriod(thread, time, true);
}

void LiveMonitorManager::handleMonitorWaited(LiveThreadManager* thread, long long time) {
  endPeriod(thread, time, false);
}
