// The monitor views of the CPU part: the history (command 35), the current
// monitor state (36), the usage statistics (37) and the look-up of a Java
// monitor by its display id (75).
#include <cstring>
#include <vector>

#include "shared/ClassData.h"
#include "shared/ClassProfilingSession.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveMonitorManager.h"
#include "shared/MonitorEntry.h"
#include "shared/MonitorTimeValues.h"
#include "shared/ProfilingSession.h"
#include "shared/RecordingClock.h"
#include "shared/ThreadManager.h"

namespace {

const int MAP_CAPACITY = 11;
const float LOAD_FACTOR = 0.75f;
const int BY_MONITORS = 1;
const int BY_THREADS = 2;

// Each entry is led by a 1 and the list ends with a 0, so an empty list is a single 0. The
// thresholds count only when aboveThreshold is set; callers that want every entry pass 0 for both.
void writeEntries(DataWriter* out, const std::vector<MonitorEntry*>& entries, bool aboveThreshold, int blockThreshold,
                  int waitThreshold) {
  for (const MonitorEntry* entry : entries) {
    if (aboveThreshold && !entry->isAboveThreshold(blockThreshold, waitThreshold)) continue;
    out->writeByte(1);
    entry->write(out, true);
  }
  out->writeByte(0);
}

void writeTime(DataWriter* out) {
  out->writeJLong(RecordingClock::now());
  out->writeU4(0);
}

}  // namespace

void CpuProfilingSession::handleCmdMonitorUsageHistory(DataWriter* out, DataReader*) {
  JNIEnv* env = out->getJNIEnv();
  // Held from the first write to the last threshold. A period added under this monitor therefore
  // cannot slip in between the writing and the deletion and be lost unsent.
  _session->enterMonitor(THREAD_MONITOR, env);
  // Each finished period reaches the front end once.
  writeEntries(out, _monitorEntries, false, 0, 0);
  deleteEntries(_monitorEntries);
  // The finished periods are already sent and dropped at this point; the dump adds the ones still
  // open. The call does nothing in a loaded snapshot, where the list is written as it stands.
  generateCurrentMonitorEntryData(env, true);
  writeEntries(out, _toBeRecordedMonitorEntries, true, _blockThreshold, _waitThreshold);
  out->writeU4(_blockThreshold);
  out->writeU4(_waitThreshold);
  _session->exitMonitor(THREAD_MONITOR, env);
  writeTime(out);
  handleCmdThreadDescriptions(out);
}

void CpuProfilingSession::handleCmdMonitorUsageCurrent(DataWriter* out, DataReader*) {
  JNIEnv* env = out->getJNIEnv();
  // The dump arrives on this thread while it holds the (re-entrant) monitor,
  // so no other request rebuilds the list between the dump and the writing.
  _session->enterMonitor(THREAD_MONITOR, env);
  // With false the dump covers all monitors and goes to the current list, not to the one of
  // monitors to be recorded that the history uses.
  generateCurrentMonitorEntryData(env, false);
  writeEntries(out, _currentMonitorEntries, false, 0, 0);
  _session->exitMonitor(THREAD_MONITOR, env);
  writeTime(out);
  handleCmdThreadDescriptions(out);
}

void CpuProfilingSession::rebuildCurrentMonitorLists(JNIEnv* env) {
  _session->enterMonitor(THREAD_MONITOR, env);
  generateCurrentMonitorEntryData(env, false);
  generateCurrentMonitorEntryData(env, true);
  _session->exitMonitor(THREAD_MONITOR, env);
}

void CpuProfilingSession::handleCmdMonitorUsageStats(DataWriter* out, DataReader* in) {
  const int grouping = in->readU4(0);
  // A failed read and any value other than 1 or 2, such as 0 or 3, end in the grouping by classes,
  // so the front end gets a complete answer either way.
  if (!in->getError() && grouping == BY_MONITORS) {
    writeMonitorUsageStatsGroupedByMonitors(out);
  } else if (!in->getError() && grouping == BY_THREADS) {
    writeMonitorUsageStatsGroupedByThreads(out);
  } else {
    writeMonitorUsageStatsGroupedByMonitorClasses(out);
  }
  // Ends the rows for all three groupings; the methods that write them leave it out.
  out->writeByte(0);
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  if (classes != nullptr) {
    classes->writeClassDescriptions(out, true);
  } else {
    // Without a class registry an empty list stands in for the descriptions, so the answer keeps
    // its form.
    out->writeByte(0);
  }
}

void CpuProfilingSession::writeMonitorUsageStatsGroupedByMonitors(DataWriter* out) {
  // Monitor events add records to the maps under the heap monitor.
  _session->enterMonitor(HEAP_MONITOR, out->getJNIEnv());
  // Object monitors come first, then raw ones, in one list with no mark between them.
  for (bool raw : {false, true}) {
    PHMIterator<LiveMonitorManager, void*> it(getMonitorManagers(raw));
    while (it.hasNext()) it.next()->writeStats(out);
  }
  _session->exitMonitor(HEAP_MONITOR, out->getJNIEnv());
}

void CpuProfilingSession::writeMonitorUsageStatsGroupedByThreads(DataWriter* out) {
  _session->enterMonitor(THREAD_MONITOR, out->getJNIEnv());
  for (ThreadManager* thread : getThreadManagers()) {
    // Ignored threads get no row, though their records stay in the list.
    if (!thread->getIgnored()) thread->writeMonitorUsageStats(out);
  }
  _session->exitMonitor(THREAD_MONITOR, out->getJNIEnv());
}

// Sums the times per class under the monitor and writes the rows after leaving it. The raw
// monitors are added up separately, as they are not grouped by class.
void CpuProfilingSession::writeMonitorUsageStatsGroupedByMonitorClasses(DataWriter* out) {
  PointerHashMap<MonitorTimeValues, void*> byClass(MAP_CAPACITY, LOAD_FACTOR);
  MonitorTimeValues raw;
  _session->enterMonitor(HEAP_MONITOR, out->getJNIEnv());
  PHMIterator<LiveMonitorManager, void*> objects(getMonitorManagers(false));
  while (objects.hasNext()) {
    LiveMonitorManager* monitor = objects.next();
    // Skipped before the look-up, so a class whose monitors have no times gets no row.
    if (monitor->getMonitorTimeValues()->isEmpty()) continue;
    MonitorTimeValues* sum = byClass.get(monitor->getClassData());
    // The first monitor of a class creates the sum and later ones add to it: two monitors of one
    // class with 30 and 20 give a single row of 50.
    if (sum == nullptr) {
      sum = new MonitorTimeValues();
      byClass.put(monitor->getClassData(), sum);
    }
    sum->add(monitor->getMonitorTimeValues());
  }
  PHMIterator<LiveMonitorManager, void*> raws(getMonitorManagers(true));
  while (raws.hasNext()) raw.add(raws.next()->getMonitorTimeValues());
  // The sums are local to this call, so writing them needs no monitor.
  _session->exitMonitor(HEAP_MONITOR, out->getJNIEnv());

  PHMIterator<MonitorTimeValues, void*> rows(&byClass);
  while (rows.hasNext()) {
    PHMEntry<MonitorTimeValues, void*>* row = rows.nextPHMEntry();
    const ClassData* classData = static_cast<const ClassData*>(row->getKey());
    // A missing class or class name gives an empty string, so the times still get their row.
    const char* name = classData != nullptr ? classData->getClassName() : nullptr;
    out->writeByte(1);
    out->writeString(name != nullptr ? name : "", name != nullptr ? static_cast<int>(strlen(name)) : 0);
    row->getValue()->write(out);
  }
  // The sums were allocated above and end here; the rows must be written before this.
  byClass.deleteValues();
  // All raw monitors share one row at the end, left out when they have no times.
  if (!raw.isEmpty()) {
    out->writeByte(1);
    out->writeString("[raw monitor]");
    raw.write(out);
  }
}

void CpuProfilingSession::handleCmdGetMonitorId(DataWriter* out, DataReader* in) {
  // A failed read gives 0, which no monitor has (display ids start at 1).
  const int displayId = in->readU4(0);
  long long id = 0;
  _session->enterMonitor(HEAP_MONITOR, out->getJNIEnv());
  // Only object monitors are searched, so the display id of a raw monitor is answered with 0.
  PHMIterator<LiveMonitorManager, void*> it(getMonitorManagers(false));
  // The search stops at the first match; if there is none, id keeps its 0 and that is the answer.
  while (it.hasNext() && id == 0) {
    LiveMonitorManager* monitor = it.next();
    if (monitor->getDisplayId() == displayId) id = monitor->getMonitorId();
  }
  _session->exitMonitor(HEAP_MONITOR, out->getJNIEnv());
  out->writeJLong(id);
}
