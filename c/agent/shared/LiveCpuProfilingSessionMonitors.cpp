// The live CPU part's monitor events: contention, waits and sleeps of the
// VM's threads, the monitor records, the history of finished periods and
// the monitor dump.
#include "shared/AgentSwitches.h"
#include "shared/ClassData.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveMonitorManager.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MonitorEntry.h"
#include "shared/RecordingClock.h"

namespace {

// Thresholds from here on switch that kind of monitor entry off.
const int THRESHOLD_OFF = 2000000000;

bool monitorEventsRecorded() { return LiveProfiling::monitorProfiling || LiveProfiling::threadProfiling; }

bool isArrayType(const ClassData* classData) { return classData->heapType >= 3 && classData->heapType <= 11; }

}  // namespace

LiveThreadManager* LiveCpuProfilingSession::recordingThread(JNIEnv* thread) {
  LiveThreadManager* manager = getThreadManager(thread, true, false);
  return manager != nullptr && !manager->getIgnored() ? manager : nullptr;
}

LiveMonitorManager* LiveCpuProfilingSession::getMonitorManager(bool raw, void* monitor, JNIEnv* env, bool) {
  if (monitor == nullptr) return nullptr;
  PointerHashMap<LiveMonitorManager>& managers = raw ? _rawMonitorManagers : _monitorManagers;
  // Every look-up holds the heap monitor: another thread may be growing the map.
  _session->enterMonitor(HEAP_MONITOR, env);
  LiveMonitorManager* manager = managers.get(monitor);
  if (manager == nullptr) {
    manager = new LiveMonitorManager(raw, monitor, liveSession());
    if (!raw) {
      LiveHeapProfilingSession* heap = liveSession()->getLiveHeapProfilingSession();
      ClassData* classData = heap != nullptr ? heap->getObjectClass(monitor) : nullptr;
      if (classData != nullptr && !isArrayType(classData)) manager->setClassData(classData);
    }
    managers.put(monitor, manager);
  }
  _session->exitMonitor(HEAP_MONITOR, env);
  return manager;
}

void LiveCpuProfilingSession::handleMonitorContendedEnter(bool raw, JNIEnv* env, JNIEnv* thread, void* monitor,
                                                          JNIEnv* owner, bool monitorFlag) {
  if (!monitorEventsRecorded()) return;
  LiveThreadManager* manager = recordingThread(thread);
  if (manager == nullptr) return;
  const long long now = RecordingClock::now();
  LiveThreadManager* ownerManager = nullptr;
  LiveMonitorManager* monitorManager = nullptr;
  if (LiveProfiling::monitorProfiling && _blockThreshold < THRESHOLD_OFF) {
    if (owner != nullptr) ownerManager = recordingThread(owner);
    monitorManager = getMonitorManager(raw, monitor, env, false);
  }
  manager->setMonitorContendedEnter(env, now, monitorManager, ownerManager, monitorFlag);
}

void LiveCpuProfilingSession::handleMonitorContendedEntered(bool, JNIEnv*, JNIEnv* thread, void*) {
  if (!monitorEventsRecorded()) return;
  LiveThreadManager* manager = recordingThread(thread);
  if (manager == nullptr) return;
  manager->setMonitorContendedEntered(RecordingClock::now(), static_cast<int>(_callOverhead));
}

void LiveCpuProfilingSession::handleMonitorWait(JNIEnv* env, JNIEnv* thread, void* monitor, bool monitorFlag) {
  if (!monitorEventsRecorded()) return;
  LiveThreadManager* manager = recordingThread(thread);
  if (manager == nullptr) return;
  const long long now = RecordingClock::now();
  LiveMonitorManager* monitorManager = nullptr;
  if (LiveProfiling::monitorProfiling && _waitThreshold < THRESHOLD_OFF) {
    monitorManager = getMonitorManager(false, monitor, env, false);
  }
  manager->setMonitorWait(env, now, monitorManager, monitorFlag);
}

void LiveCpuProfilingSession::handleMonitorWaited(JNIEnv*, JNIEnv* thread, void*) {
  if (!monitorEventsRecorded()) return;
  LiveThreadManager* manager = recordingThread(thread);
  if (manager == nullptr) return;
  manager->setMonitorWaited(RecordingClock::now(), static_cast<int>(_callOverhead));
}

void LiveCpuProfilingSession::handleSleep(JNIEnv* env, JNIEnv* thread, bool sleeping) {
  if (!monitorEventsRecorded()) return;
  LiveThreadManager* manager = recordingThread(thread);
  if (manager == nullptr) return;
  if (sleeping) {
    manager->sleepEnter(env);
  } else {
    manager->sleepExit();
  }
}

void LiveCpuProfilingSession::handleObjectMove(JVMPI_Event* event) {
  void* from = event->u.obj_move.obj_id;
  void* to = event->u.obj_move.new_obj_id;
  LiveMonitorManager* manager = _monitorManagers.remove(from);
  if (manager == nullptr) return;
  _monitorManagers.put(to, manager);
  manager->setMonitorId(to);
}

void LiveCpuProfilingSession::addMonitorEntry(MonitorEntry* entry) {
  if (entry == nullptr || !LiveProfiling::recordThreadProfiling) return;
  if (!entry->isAboveThreshold(_blockThreshold, _waitThreshold)) return;
  MonitorEntry* copy = new MonitorEntry(*entry);
  _session->enterMonitor(THREAD_MONITOR, nullptr);
  _monitorEntries.push_back(copy);
  _session->exitMonitor(THREAD_MONITOR, nullptr);
}

void LiveCpuProfilingSession::generateCurrentMonitorEntryData(JNIEnv* env, bool onlyToBeRecorded) {
  if (g_jrockit) return;
  // The monitor views read the lists under the thread monitor.
  _session->enterMonitor(THREAD_MONITOR, env);
  deleteEntries(onlyToBeRecorded ? _toBeRecordedMonitorEntries : _currentMonitorEntries);
  _session->exitMonitor(THREAD_MONITOR, env);
  if (LiveProfiling::shuttingDown) return;
  LiveCpuProfilingHelper::onlyToBeRecordedMonitors = onlyToBeRecorded;
  JVMPI_Interface* jvmpi = g_profilingInterface;
  if (jvmpi != nullptr && jvmpi->RequestEvent != nullptr) jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr);
}
