// The live CPU part's monitor events: contention, waits and sleeps of the
// VM's threads, the monitor records, the history of finished periods and
// the monitor dump.
#include "shared/AgentSwitches.h"
#include "shared/ByteArrayDataReader.h"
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
// Record type whose layout has an additional name in front of the identity.
const int DUMP_RAW_MONITOR = 2;
const int DUMP_ID_WIDTH = 8;

// Reads a dump's thread count; false (ending the parse) when it failed or
// names more threads than the bytes left can hold.
bool readThreadCount(ByteArrayDataReader& in, int* count) {
  // Read as unsigned, so a count with the top bit set becomes a huge number that the size test
  // refuses, not a negative one that would pass it.
  const unsigned int n = static_cast<unsigned int>(in.readU4(0));
  if (in.getError()) return false;
  // With 20 bytes left, a count of 2 needs 16 and passes, while 3 needs 24 and fails. The product
  // is formed in 64 bits so that it cannot wrap, and a count that passes also fits an int.
  if (static_cast<unsigned long long>(n) * DUMP_ID_WIDTH > static_cast<unsigned long long>(in.available())) {
    return false;
  }
  *count = static_cast<int>(n);
  return true;
}

// Either switch is enough; the event handlers test this before they look up a thread.
bool monitorEventsRecorded() { return LiveProfiling::monitorProfiling || LiveProfiling::threadProfiling; }

// Both bounds belong to the range: 3 and 11 match, 2 and 12 do not.
bool isArrayType(const ClassData* classData) { return classData->heapType >= 3 && classData->heapType <= 11; }

}  // namespace

// Folds a missing and an ignored recorder into null, so the handlers need a single test.
LiveThreadManager* LiveCpuProfilingSession::recordingThread(JNIEnv* thread) {
  LiveThreadManager* manager = getThreadManager(thread, true, false);
  return manager != nullptr && !manager->getIgnored() ? manager : nullptr;
}

// Finds or creates the manager of a monitor; only a null monitor gives null. Raw and object
// monitors have separate maps, so equal addresses cannot be mixed up. Look-up and insertion share
// one hold of the heap monitor, otherwise two threads could each create a manager for the same
// monitor.
LiveMonitorManager* LiveCpuProfilingSession::getMonitorManager(bool raw, void* monitor, JNIEnv* env, bool) {
  if (monitor == nullptr) return nullptr;
  PointerHashMap<LiveMonitorManager>& managers = raw ? _rawMonitorManagers : _monitorManagers;
  // Every look-up holds the heap monitor: another thread may be growing the map.
  _session->enterMonitor(HEAP_MONITOR, env);
  LiveMonitorManager* manager = managers.get(monitor);
  if (manager == nullptr) {
    manager = new LiveMonitorManager(raw, monitor, liveSession());
    // The class is looked up once, on creation. When it is unknown or an array type, the manager
    // stays without class data.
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

// Begins a contention period on the blocked thread's recorder, which handleMonitorContendedEntered
// ends.
void LiveCpuProfilingSession::handleMonitorContendedEnter(bool raw, JNIEnv* env, JNIEnv* thread, void* monitor,
                                                          JNIEnv* owner, bool monitorFlag) {
  if (!monitorEventsRecorded()) return;
  LiveThreadManager* manager = recordingThread(thread);
  if (manager == nullptr) return;
  // Taken before the look-ups, which may have to wait for the heap monitor, so that such a delay
  // does not shift the period's start.
  const long long now = RecordingClock::now();
  LiveThreadManager* ownerManager = nullptr;
  LiveMonitorManager* monitorManager = nullptr;
  // With the threshold off, or monitor profiling off, the recorder still gets the event but with
  // null managers: 1999999999 still looks them up, 2000000000 does not.
  if (LiveProfiling::monitorProfiling && _blockThreshold < THRESHOLD_OFF) {
    if (owner != nullptr) ownerManager = recordingThread(owner);
    monitorManager = getMonitorManager(raw, monitor, env, false);
  }
  manager->setMonitorContendedEnter(env, now, monitorManager, ownerManager, monitorFlag);
}

// Needs neither monitor nor owner, since the recorder received both when the period began.
void LiveCpuProfilingSession::handleMonitorContendedEntered(bool, JNIEnv*, JNIEnv* thread, void*) {
  if (!monitorEventsRecorded()) return;
  LiveThreadManager* manager = recordingThread(thread);
  if (manager == nullptr) return;
  manager->setMonitorContendedEntered(RecordingClock::now(), static_cast<int>(_callOverhead));
}

// Works like contention but with the wait threshold and no owner. The monitor is always sought
// among the object monitors.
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

// Ends the period begun by handleMonitorWait on the same recorder.
void LiveCpuProfilingSession::handleMonitorWaited(JNIEnv*, JNIEnv* thread, void*) {
  if (!monitorEventsRecorded()) return;
  LiveThreadManager* manager = recordingThread(thread);
  if (manager == nullptr) return;
  manager->setMonitorWaited(RecordingClock::now(), static_cast<int>(_callOverhead));
}

// Sleeps involve no monitor, so no manager is looked up and no threshold is tested here.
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

// The map is keyed by object address, so a moved object's manager must be filed under the new
// address and told its new id; otherwise later events would create a second manager. Objects
// without a manager need nothing.
void LiveCpuProfilingSession::handleObjectMove(JVMPI_Event* event) {
  void* from = event->u.obj_move.obj_id;
  void* to = event->u.obj_move.new_obj_id;
  LiveMonitorManager* manager = _monitorManagers.remove(from);
  if (manager == nullptr) return;
  _monitorManagers.put(to, manager);
  manager->setMonitorId(to);
}

// Keeps a finished period if it passes the thresholds. The list gets its own copy, so the caller's
// entry stays with the caller.
void LiveCpuProfilingSession::addMonitorEntry(MonitorEntry* entry) {
  if (entry == nullptr || !LiveProfiling::recordThreadProfiling) return;
  if (!entry->isAboveThreshold(_blockThreshold, _waitThreshold)) return;
  // Copied before the thread monitor is entered, so the lock covers only the append.
  MonitorEntry* copy = new MonitorEntry(*entry);
  _session->enterMonitor(THREAD_MONITOR, nullptr);
  _monitorEntries.push_back(copy);
  _session->exitMonitor(THREAD_MONITOR, nullptr);
}

// Empties one of the two lists and asks the VM for a monitor dump, from which handleMonitorDump
// fills the same list. During shutdown the list is emptied but no dump is requested.
void LiveCpuProfilingSession::generateCurrentMonitorEntryData(JNIEnv* env, bool onlyToBeRecorded) {
  if (g_jrockit) return;
  // The monitor views read the lists under the thread monitor.
  _session->enterMonitor(THREAD_MONITOR, env);
  deleteEntries(onlyToBeRecorded ? _toBeRecordedMonitorEntries : _currentMonitorEntries);
  _session->exitMonitor(THREAD_MONITOR, env);
  if (LiveProfiling::shuttingDown) return;
  // Must be set before the request, because the dump handler picks its target list by this flag.
  LiveCpuProfilingHelper::onlyToBeRecordedMonitors = onlyToBeRecorded;
  JVMPI_Interface* jvmpi = g_profilingInterface;
  if (jvmpi != nullptr && jvmpi->RequestEvent != nullptr) jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr);
}

// Adds one record for one thread of the dump. A non-null owner makes it a blocked record with the
// owner's stack, a null owner a waiting one. Unknown or ignored threads and the agent's own
// monitors are left out.
void LiveCpuProfilingSession::addDumpEntry(std::vector<MonitorEntry*>& list, JNIEnv* thread,
                                           LiveMonitorManager* monitor, bool raw, LiveThreadManager* owner,
                                           long long now) {
  if (thread == nullptr || monitor == nullptr || monitor->isMyMonitor()) return;
  LiveThreadManager* t = getThreadManager(thread, false, true);
  if (t == nullptr || t->getIgnored()) return;
  const bool blocked = owner != nullptr;
  if (blocked && owner->getIgnored()) return;
  // In this mode a thread counts only while its recorder holds an open entry on a foreign monitor,
  // and that entry is brought up to the dump's time.
  if (LiveCpuProfilingHelper::onlyToBeRecordedMonitors) {
    if (t->currentMonitor == nullptr || t->currentMonitor->isMyMonitor() || t->currentMonitorEntry == nullptr) return;
    t->currentMonitorEntry->updateCurrentTime(now);
  }
  // The open period's begin; a thread whose begin was not seen shows 0.
  long long start = blocked ? t->getCurrentMonitorContentionStartTime() : t->getCurrentMonitorWaitingStartTime();
  // If the expected kind of period has no begin, the other kind's is used before settling for 0.
  if (start <= 0) start = blocked ? t->getCurrentMonitorWaitingStartTime() : t->getCurrentMonitorContentionStartTime();
  // A start of 1000 and a dump time of 1250 pass 250 on; without a start the duration is 0. Long
  // periods are limited because the field is an int.
  const int duration = start > 0 && now >= 0 ? MonitorEntry::saturatedDuration(now - start) : 0;
  list.push_back(new MonitorEntry(blocked ? MonitorEntry::TYPE_BLOCKED : MonitorEntry::TYPE_WAITING, start, raw,
                                  monitor->getDisplayId(), monitor->getClassData(), t,
                                  t->getCurrentCallStackTree(nullptr, true), owner,
                                  blocked ? owner->getCurrentCallStackTree(nullptr, true) : nullptr, duration));
}

// Walks the dump record by record: type, name if raw, identity, owner, entry count, then the
// entering and the waiting threads. A failed read ends the walk, but records already added stay.
void LiveCpuProfilingSession::handleMonitorDump(JVMPI_Event* event) {
  const long long now = RecordingClock::now();
  JNIEnv* env = event->env_id;
  std::vector<MonitorEntry*>& list =
      LiveCpuProfilingHelper::onlyToBeRecordedMonitors ? _toBeRecordedMonitorEntries : _currentMonitorEntries;
  const char* begin = event->u.monitor_dump.begin;
  const char* end = event->u.monitor_dump.end;
  if (begin == nullptr || end == nullptr || end <= begin) return;
  ByteArrayDataReader in(begin, static_cast<int>(end - begin));
  std::vector<JNIEnv*> threads;
  while (in.available() > 0) {
    const bool raw = in.readByte(0) == DUMP_RAW_MONITOR;
    // Has to be consumed, or the next read would take the name for the identity.
    if (raw) in.readID(nullptr);  // the raw monitor's name
    void* identity = in.readID(nullptr);
    JNIEnv* ownerEnv = static_cast<JNIEnv*>(in.readID(nullptr));
    in.readU4(0);  // entry count
    int entering = 0;
    if (in.getError() || !readThreadCount(in, &entering)) break;
    // One vector holds the entering threads first and the waiting ones after them: with 2 entering
    // and 1 waiting, indexes 0 and 1 are blocked and index 2 waits.
    threads.clear();
    for (int i = 0; i < entering; i++) threads.push_back(static_cast<JNIEnv*>(in.readID(nullptr)));
    int waiting = 0;
    if (in.getError() || !readThreadCount(in, &waiting)) break;
    for (int i = 0; i < waiting; i++) threads.push_back(static_cast<JNIEnv*>(in.readID(nullptr)));
    if (in.getError()) break;

    // The whole record is read: only now are records made for it.
    LiveMonitorManager* monitor = getMonitorManager(raw, identity, env, true);
    LiveThreadManager* owner = ownerEnv != nullptr ? getThreadManager(ownerEnv, false, true) : nullptr;
    for (int i = 0; i < entering + waiting; i++) {
      const bool isEntering = i < entering;
      // Skipped because addDumpEntry would take the null owner to mean that the thread is waiting.
      if (isEntering && owner == nullptr) continue;
      addDumpEntry(list, threads[i], monitor, raw, isEntering ? owner : nullptr, now);
    }
  }
}
