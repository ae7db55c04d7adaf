// The CPU section of snapshots: written by the running agent (and by a
// loaded part saved again), read back by a snapshot session in every format
// version.
#include <cstdint>
#include <vector>

#include "shared/AgentSwitches.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/FileDataWriter.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveMonitorManager.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveThreadManager.h"
#include "shared/MonitorEntry.h"
#include "shared/ProfilingSession.h"
#include "shared/ReadBounds.h"
#include "shared/ThreadManager.h"
#include "shared/ThreadStateMode.h"
#include "shared/Trace.h"

namespace {

const int VEDRASK_METHOD = 4;

// Versions at which the section changed.
const int FIRST_LEGACY_PROBE_VERSION = 13;
const int FIRST_TRACE_VERSION = 15;
const int FIRST_MERGED_VERSION = 19;
const int FIRST_TO_BE_RECORDED_VERSION = 23;
const int LAST_LEGACY_PROBE_VERSION = 29;
const int FIRST_MARKED_THREAD_VERSION = 33;
const int FIRST_LEADING_PROBE_VERSION = 36;
const int FIRST_TRAILING_PROBE_VERSION = 30;

// Smallest encodings, for the counts' bounds.
const int MIN_THREAD_RECORD_BYTES = 40;
const int MIN_MONITOR_ENTRY_BYTES = 18;
const int MIN_TRACE_BYTES = 8;
const int MIN_LEGACY_PROBE_BYTES = 6;

// Whether `count` items of at least `minBytes` each fit the bytes left in
// the section. The snapshot reader bounds the section, so the bytes left are
// known exactly: also with one byte or none left, which countFits alone
// takes for a reader of unknown length.
bool fitsSection(DataReader* in, int count, int minBytes) {
  if (count == 0) return true;
  return countFits(in, count, minBytes) && in->available() >= minBytes;
}

void writeEntries(DataWriter* out, const std::vector<MonitorEntry*>& entries) {
  out->writeU4(static_cast<int>(entries.size()));
  for (const MonitorEntry* entry : entries) entry->write(out, false);
}

void writeRecords(DataWriter* out, PointerHashMap<LiveMonitorManager>* records) {
  PHMIterator<LiveMonitorManager, void*> it(records);
  while (it.hasNext()) {
    out->writeByte(1);
    it.nextPHMEntry()->getValue()->write(out);
  }
  out->writeByte(0);
}

// Probe descriptions of a stream: a u4 size and that many bytes, passed by
// until the probe part reads them; false when the size cannot fit.
bool skipProbeDescriptions(DataReader* in) {
  const int size = in->readU4(0);
  if (in->getError() || !fitsSection(in, size, 1)) return false;
  for (int i = 0; i < size && !in->getError(); ++i) in->readByte(0);
  return !in->getError();
}

}  // namespace

void CpuProfilingSession::writeWithoutMonitors(DataWriter* out) {
  if (!g_vedraskRecording) rebuildCurrentMonitorLists(out->getJNIEnv());
  // No probe descriptions are kept yet.
  out->writeU4(0);
}

void CpuProfilingSession::write(DataWriter* out) {
  JNIEnv* env = out->getJNIEnv();
  out->writeByte(_noCpuData && !g_vedraskRecording ? 1 : 0);
  out->writeU4(g_vedraskRecording ? VEDRASK_METHOD : _collectionMethod);
  _session->enterMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
  for (ThreadManager* thread : _threadManagers) {
    if (thread->getThreadDesc() == nullptr) continue;
    out->writeByte(1);
    if (retrieveTrees(thread)) {
      thread->writeRecord(out, thread);
      thread->store(nullptr);
    } else {
      writeThreadRecord(out, thread);
    }
  }
  out->writeByte(0);
  writeEntries(out, _monitorEntries);
  writeEntries(out, _currentMonitorEntries);
  writeEntries(out, _toBeRecordedMonitorEntries);
  writeRecords(out, &_monitorManagers);
  writeRecords(out, &_rawMonitorManagers);
  if (_traces == nullptr) {
    out->writeU4(0);
  } else {
    out->writeU4(static_cast<int>(_traces->size()));
    for (const Trace& trace : *_traces) trace.write(out);
  }
  out->writeU4(_blockThreshold);
  out->writeU4(_waitThreshold);
  _session->exitMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
}

void CpuProfilingSession::writeThreadRecord(DataWriter* out, ThreadManager* thread) {
  // A loaded record has no recorder: its own identity stands in.
  thread->writeRecord(out, thread);
}

void LiveCpuProfilingSession::writeThreadRecord(DataWriter* out, ThreadManager* thread) {
  // Every record of the live part's list is a recorder.
  static_cast<LiveThreadManager*>(thread)->write(out, &_nodePool);
}

long long LiveCpuProfilingSession::threadReferenceTime() const { return LiveProfiling::getVmStartTime(); }

void CpuProfilingSession::read(DataReader* in, int version) {
  if (version >= FIRST_LEADING_PROBE_VERSION && !skipProbeDescriptions(in)) return;
  _noCpuData = in->readByte(0) != 0;
  _collectionMethod = in->readU4(0);
  // A count that the section cannot hold ends it: the bytes after it would
  // be read as the wrong fields.
  if (!readThreadRecords(in, version) || in->getError()) return;
  if (!readMonitorEntries(in, version, _monitorEntries)) return;
  if (!readMonitorEntries(in, version, _currentMonitorEntries)) return;
  if (version >= FIRST_TO_BE_RECORDED_VERSION && !readMonitorEntries(in, version, _toBeRecordedMonitorEntries)) {
    return;
  }
  readMonitorRecords(in, version, false);
  readMonitorRecords(in, version, true);
  if (in->getError()) return;
  if (version >= FIRST_LEGACY_PROBE_VERSION && version <= LAST_LEGACY_PROBE_VERSION) {
    // The old probe list: ids and names, kept by nothing yet.
    const int count = in->readU4(0);
    if (in->getError() || !fitsSection(in, count, MIN_LEGACY_PROBE_BYTES)) return;
    for (int i = 0; i < count && !in->getError(); ++i) {
      in->readU4(0);
      delete[] in->readString(nullptr);
    }
  }
  if (version >= FIRST_TRACE_VERSION) {
    const int count = in->readU4(0);
    if (in->getError() || !fitsSection(in, count, MIN_TRACE_BYTES + 2 * in->getIDWidth())) return;
    std::vector<Trace>* traces = new std::vector<Trace>();
    for (int i = 0; i < count; ++i) {
      Trace trace = Trace::read(in, version);
      if (in->getError()) break;
      traces->push_back(trace);
    }
    delete _traces;
    _traces = traces;
  }
  if (version >= FIRST_TO_BE_RECORDED_VERSION) {
    _blockThreshold = in->readU4(0);
    _waitThreshold = in->readU4(0);
  }
  if (version >= FIRST_TRAILING_PROBE_VERSION && version < FIRST_LEADING_PROBE_VERSION) {
    skipProbeDescriptions(in);
  }
}

bool CpuProfilingSession::readThreadRecords(DataReader* in, int version) {
  const bool merging = version >= FIRST_MERGED_VERSION;
  RequestState& state = _treeRequest;
  CallStackTree* merged = nullptr;
  if (merging) {
    merged = state.renewMergedTree(&_nodePool);
    state.mode = ThreadStateMode::RUNNABLE;
    state.level = CSTMergeVisitor::LEVEL_METHOD;
  }
  const bool marked = version >= FIRST_MARKED_THREAD_VERSION;
  int count = 0;
  bool whole = true;
  if (!marked) {
    count = in->readU4(0);
    if (in->getError() || !fitsSection(in, count, MIN_THREAD_RECORD_BYTES)) {
      count = 0;
      whole = false;
    }
  }
  for (int i = 0;; ++i) {
    if (marked ? in->readByte(0) == 0 : i >= count) break;
    if (in->getError()) break;
    ThreadManager* thread = new ThreadManager();
    thread->read(in, version);
    _threadManagers.push_back(thread);
    if (merging) {
      mergeThread(thread, merged, state.getIdMap(), state.mode, true, false);
      if (_deadThreadsFile != nullptr) {
        FileDataWriter writer(nullptr, nullptr, _deadThreadsFile);
        thread->store(&writer);
        writer.flush();
      }
    }
    if (in->getError()) break;
  }
  if (merging) finishMergedTree(merged, state);
  return whole;
}

bool CpuProfilingSession::readMonitorEntries(DataReader* in, int version, std::vector<MonitorEntry*>& entries) {
  const int count = in->readU4(0);
  if (in->getError() || !fitsSection(in, count, MIN_MONITOR_ENTRY_BYTES)) return false;
  // A cut entry is kept as read: the reader may still patch identities into
  // it.
  for (int i = 0; i < count && !in->getError(); ++i) {
    MonitorEntry* entry = new MonitorEntry();
    entry->read(in, version);
    entries.push_back(entry);
  }
  return !in->getError();
}

void CpuProfilingSession::readMonitorRecords(DataReader* in, int version, bool raw) {
  PointerHashMap<LiveMonitorManager>* records = getMonitorManagers(raw);
  while (in->readByte(0) != 0 && !in->getError()) {
    // A cut record is kept as read: the reader may still patch identities
    // into it.
    LiveMonitorManager* record = LiveMonitorManager::forLoadedRecord();
    record->read(in, version);
    // Loaded records are found by the number the views show.
    void* key = reinterpret_cast<void*>(static_cast<std::uintptr_t>(record->getDisplayId()));
    LiveMonitorManager* former = records->put(key, record);
    if (former != nullptr) _supersededMonitorManagers.push_back(former);
  }
}
