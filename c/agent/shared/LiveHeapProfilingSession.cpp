/*
 * Keeps a record of each object allocated while recording runs, with totals by class and call
 * trees of the allocation sites. An allocation puts a record into the object table and adds it to
 * the live totals and trees; a free takes it out, moves its figures to the collected side and
 * returns it to its pool. Flags on the record remember which trees it joined. Frees and moves use
 * the table without a monitor, so code that walks or replaces it holds off garbage collection
 * besides taking the heap monitor. Requests and heap dumps read the same table and trees.
 */
#include "shared/LiveHeapProfilingSession.h"

#include "shared/AllocationSiteTotals.h"
#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/ClassProfilingSession.h"
#include "shared/Communicator.h"
#include "shared/Counter.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/HeapItemClass.h"
#include "shared/HeapProfilingHelper.h"
#include "shared/InternalMonitor.h"
#include "shared/KelmorantAssert.h"
#include "shared/LiveHeapdump.h"
#include "shared/LiveHeapdumpHelper.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveHeapProfilingHelper.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/NoGcScope.h"
#include "shared/SessionConfig.h"

// The trees are made in the body, where _nodePool is already constructed whatever the order of the
// members. Recording starts switched off, and the allocation events are enabled only by the first
// switch-on.
LiveHeapProfilingSession::LiveHeapProfilingSession(ProfilingSession* session)
    : HeapProfilingSession(session),
      _collectedTree(nullptr),
      _liveTree(nullptr),
      _recording(false),
      _chrono(true),
      _objectTable(new ObjectTable(TABLE_CAPACITY, 0.75f)),
      _eventsEnabled(false) {
  LiveHeapProfilingHelper::liveHeapProfilingSession = this;
  _liveTree = HeapProfilingHelper::freshRoot(&_nodePool);
  _collectedTree = HeapProfilingHelper::freshRoot(&_nodePool);
  LiveHeapProfilingHelper::createPools();
}

LiveHeapProfilingSession::~LiveHeapProfilingSession() {
  // The records live in the pools, which go with the table.
  delete _objectTable.load(std::memory_order_acquire);
  LiveHeapProfilingHelper::deletePools();
  delete _liveTree;
  delete _collectedTree;
  // A session registered after this one keeps its place.
  if (LiveHeapProfilingHelper::liveHeapProfilingSession == this) {
    LiveHeapProfilingHelper::liveHeapProfilingSession = nullptr;
  }
}

LiveProfilingSession* LiveHeapProfilingSession::liveSession() const {
  return static_cast<LiveProfilingSession*>(_session);
}

// Finds the call tree node to which an allocation is charged. Null means that CPU profiling is off
// or no recorder or node was found; the object is then still recorded, but without a site.
CallStackTree* LiveHeapProfilingSession::allocationNode(JNIEnv* env) {
  LiveProfilingSession* session = liveSession();
  const SessionConfig* config = session->getSessionConfig();
  LiveCpuProfilingSession* cpu = session->getLiveCpuProfilingSession();
  if (config == nullptr || config->disableCPUProfiling || cpu == nullptr) return nullptr;
  LiveThreadManager* manager = cpu->getThreadManager(env, true, false);
  if (manager == nullptr) return nullptr;
  // With an environment the recorder is the calling thread's own, so no monitor is taken.
  if (env != nullptr) return manager->getCurrentCallStackTree(nullptr, true);
  // The fallback recorder is another thread's: its tree is cleared under the
  // thread monitor, so its node is mapped under it.
  session->enterMonitor(THREAD_MONITOR, nullptr);
  CallStackTree* node = manager->getCurrentCallStackTree(nullptr, true);
  session->exitMonitor(THREAD_MONITOR, nullptr);
  return node;
}

// Finds the totals of a record in the live or collected row: arrays by their type number, other
// objects through their class. A record without a class has none, so callers must expect null.
HeapItemClass* LiveHeapProfilingSession::entryOf(HeapAllocItem* item, int row) {
  if (item->getStoredClass() == nullptr) return nullptr;
  const int type = item->getType();
  if (LiveHeapProfilingHelper::isSpecialArray(type)) return _rows[row][type];
  return getHeapItemClass(item->getStoredClass(), row);
}

void LiveHeapProfilingSession::handleObjectAlloc(JNIEnv* env, void* objectId, int size, int typeCode,
                                                 ClassData* classData) {
  if (!isAllocRecording()) return;
  // The node is looked up before the heap monitor is entered, because the look-up may itself take
  // the thread monitor.
  CallStackTree* node = allocationNode(env);
  _session->enterMonitor(HEAP_MONITOR, env);
  const bool chrono = isChrono();
  // Microseconds become milliseconds: 5250000 gives 5250. Records that are not chrono get 0.
  const int time = chrono ? static_cast<int>(Counter::getUsec() / 1000) : 0;
  HeapAllocItem* item = LiveHeapProfilingHelper::getHeapAllocItem(objectId, size, typeCode, classData, node, chrono,
                                                                  time);
  _objectTable.load(std::memory_order_relaxed)->put(item);
  const int type = item->getType();
  HeapItemClass* entry = nullptr;
  if (LiveHeapProfilingHelper::isSpecialArray(type)) {
    entry = _rows[ROW_LIVE][type];
    entry->addInstance(static_cast<unsigned int>(size));
  } else if (classData != nullptr) {
    // A record that is not an array is made without a size, so the class takes over the size of
    // the event before the instance is counted.
    if (static_cast<unsigned int>(size) != classData->getInstanceSize()) {
      classData->setInstanceSize(static_cast<unsigned int>(size));
    }
    entry = getHeapItemClass(classData, ROW_LIVE);
    entry->addInstance(classData->getInstanceSize());
  }
  // Type 1 keeps no trees and type 3 keeps one for each class entry as well; other values keep
  // only the common tree.
  const int treeType = _session->getAllocTreeRecordingType();
  if (treeType != 1 && node != nullptr) {
    LiveHeapProfilingHelper::updateAllocationTree(item, _liveTree, false, &_nodePool);
    // The free relies on this flag and not on the recording type, which may have changed by then.
    item->setFlag(HeapAllocItem::FLAG_LIVE_TREE, true);
  }
  if (treeType == 3 && node != nullptr && entry != nullptr && entry->getAllocationTree() != nullptr) {
    LiveHeapProfilingHelper::updateAllocationTree(item, entry->getAllocationTree(), false, &_nodePool);
    item->setFlag(HeapAllocItem::FLAG_ENTRY_TREE, true);
  }
  LiveHeapProfilingHelper::numCreatedObjects.fetch_add(1, std::memory_order_relaxed);
  // This must sort records the way isArray() does in handleObjectFree, or the two counters drift
  // apart as objects are freed.
  if (item->getStoredClass() == nullptr || type < 3) {
    LiveHeapProfilingHelper::numNonArrays.fetch_add(1, std::memory_order_relaxed);
  } else {
    LiveHeapProfilingHelper::numArrays.fetch_add(1, std::memory_order_relaxed);
  }
  _session->exitMonitor(HEAP_MONITOR, env);
}

// Enters no monitor, because it runs during garbage collection while the application threads are
// stopped. It does not ask whether recording is on, so objects recorded earlier are still followed
// after a switch-off.
void LiveHeapProfilingSession::handleObjectFree(long long objectId) {
  if (objectId == 1) return;
  HeapAllocItem* item = _objectTable.load(std::memory_order_relaxed)->remove(reinterpret_cast<jobjectID>(objectId));
  // An object allocated while recording was off, or before the last reset, has no record and is
  // passed over.
  if (item == nullptr) return;
  // The allocation counted every record, classless ones as non-arrays.
  if (item->isArray()) {
    LiveHeapProfilingHelper::numArrays.fetch_sub(1, std::memory_order_relaxed);
  } else {
    LiveHeapProfilingHelper::numNonArrays.fetch_sub(1, std::memory_order_relaxed);
  }
  LiveHeapProfilingHelper::numFreedObjects.fetch_add(1, std::memory_order_relaxed);
  if (item->getStoredClass() != nullptr) registerCollectedItem(item);
  // Comes last, because registerCollectedItem still reads the record.
  LiveHeapProfilingHelper::freeAllocItem(item);
}

// Moves one object from the live to the collected side. For 24 bytes allocated in b, called by a,
// both nodes lose 1 and 24 in the live tree and gain them in the collected one.
void LiveHeapProfilingSession::registerCollectedItem(HeapAllocItem* item) {
  KELMORANT_ASSERT(item != nullptr && "heapItem");
  const unsigned int size = item->getSize();
  if (item->hasFlag(HeapAllocItem::FLAG_LIVE_TREE)) {
    LiveHeapProfilingHelper::updateAllocationTree(item, _liveTree, true, &_nodePool);
    LiveHeapProfilingHelper::updateAllocationTree(item, _collectedTree, false, &_nodePool);
    item->setFlag(HeapAllocItem::FLAG_LIVE_TREE, false);
  }
  HeapItemClass* live = entryOf(item, ROW_LIVE);
  HeapItemClass* collected = entryOf(item, ROW_COLLECTED);
  if (item->hasFlag(HeapAllocItem::FLAG_ENTRY_TREE)) {
    // The object moves only if both trees exist, so it cannot leave one without joining the other.
    // The flag is cleared in either case.
    if (live != nullptr && collected != nullptr && live->getAllocationTree() != nullptr &&
        collected->getAllocationTree() != nullptr) {
      LiveHeapProfilingHelper::updateAllocationTree(item, live->getAllocationTree(), true, &_nodePool);
      LiveHeapProfilingHelper::updateAllocationTree(item, collected->getAllocationTree(), false, &_nodePool);
    }
    item->setFlag(HeapAllocItem::FLAG_ENTRY_TREE, false);
  }
  // The totals move whether or not the object had joined a tree.
  if (live != nullptr) live->removeInstance(size);
  if (collected != nullptr) collected->addInstance(size);
}

// Gives the class of a recorded object, or null if the table does not know the object.
ClassData* LiveHeapProfilingSession::getObjectClass(void* objectId) {
  // The table's bucket array can be replaced by growth or a reset, so even a
  // look-up holds the heap monitor.
  _session->enterMonitor(HEAP_MONITOR, nullptr);
  HeapAllocItem* item = _objectTable.load(std::memory_order_relaxed)->get(static_cast<jobjectID>(objectId));
  ClassData* cls = item != nullptr ? item->getClassData() : nullptr;
  _session->exitMonitor(HEAP_MONITOR, nullptr);
  return cls;
}

// Gives the record a new key after the VM has moved its object; node, flags and totals are not
// touched. Like the free, it takes no monitor.
void LiveHeapProfilingSession::handleObjectMove(void* oldId, void* newId) {
  _objectTable.load(std::memory_order_relaxed)->changeKey(static_cast<jobjectID>(oldId), static_cast<jobjectID>(newId));
}

void LiveHeapProfilingSession::handleCmdSetRecordAlloc(DataReader* reader, JNIEnv* env) {
  const bool on = reader->readByte(0) != 0;
  // The tracking settings follow the switch byte and are read for a switch-off too.
  LiveCpuProfilingHelper::readTracking(reader, env);
  setAllocRecord(on, true, env);
}

// Enables both events once. Frees are still wanted after recording stops, so that records taken
// earlier can move to the collected side.
void LiveHeapProfilingSession::enableAllocationEvents() {
  JVMPI_Interface* jvmpi = g_profilingInterface;
  // Without the interface the flag stays false, so a later call can try again.
  if (jvmpi == nullptr || _eventsEnabled) return;
  _eventsEnabled = true;
  jvmpi->EnableEvent(JVMPI_EVENT_OBJECT_ALLOC, nullptr);
  jvmpi->EnableEvent(JVMPI_EVENT_OBJECT_FREE, nullptr);
}

// Switches recording of allocations. The order matters: old data goes first, then the events and
// the call tree recording are set up, and the switch that handleObjectAlloc tests changes last.
void LiveHeapProfilingSession::setAllocRecord(bool on, bool reset, JNIEnv* env) {
  // A call that changes nothing ends here, so a repeated switch-on does not reset the data.
  if (on == isAllocRecording()) return;
  if (on) {
    LiveHeapProfilingHelper::newAllocData.store(true, std::memory_order_release);
    if (reset) resetData();
    enableAllocationEvents();
  }
  // Taken before anything is switched, because initCallTreeRecord is given the state from before
  // the change.
  const bool wasCallTreeRecording = LiveProfiling::isCallTreeRecording(env);
  // The Java half stops before the call tree recording changes and starts only after it, so it
  // does not run ahead of the set-up.
  if (!on) LiveProfiling::setJavaAllocRecording(env, false);
  if (LiveCpuProfilingSession* cpu = liveSession()->getLiveCpuProfilingSession()) {
    cpu->initCallTreeRecord(on, wasCallTreeRecording, env);
  }
  if (on) LiveProfiling::setJavaAllocRecording(env, true);
  if (LiveSamplerSession* sampler = liveSession()->getLiveSamplerSession()) sampler->setRecordAllocStacks(on);
  _recording.store(on, std::memory_order_release);
}

// Empties the trees of all entries in one row: the old nodes go back to the pool and each entry
// gets a fresh root. The callers hold the class and heap monitors with garbage collection held
// off.
void LiveHeapProfilingSession::recycleEntryTrees(int row) {
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  auto recycle = [this](HeapItemClass* entry) {
    if (entry == nullptr) return;
    HeapProfilingHelper::recycleTree(entry->getAllocationTree(), &_nodePool);
    entry->setAllocationTree(HeapProfilingHelper::freshRoot(&_nodePool));
  };
  // The array types 3 to 11 index the row directly; other objects have their entries in their
  // class.
  for (int type = 3; type <= 11; ++type) recycle(_rows[row][type]);
  if (classes == nullptr) return;
  for (ClassData* cls : classes->getClassDataList()) recycle(cls->heapItemClasses[row]);
}

// Empties the collected trees but leaves the collected totals alone. resetData calls it with both
// monitors held, so they are entered a second time.
void LiveHeapProfilingSession::resetAllocationsGC() {
  const int treeType = _session->getAllocTreeRecordingType();
  if (treeType == 1) return;
  NoGcScope noGc;
  _session->enterMonitor(CLASS_MONITOR | HEAP_MONITOR, nullptr);
  HeapProfilingHelper::recycleTree(_collectedTree, &_nodePool);
  _collectedTree = HeapProfilingHelper::freshRoot(&_nodePool);
  // The entry trees are filled only for type 3.
  if (treeType == 3) recycleEntryTrees(ROW_COLLECTED);
  _session->exitMonitor(CLASS_MONITOR | HEAP_MONITOR, nullptr);
}

// Forgets the objects recorded so far. Those still alive have no record afterwards, so their later
// frees and moves find nothing in the table.
void LiveHeapProfilingSession::resetData() {
  if (g_profilingInterface == nullptr) return;
  // Collection is held off before the monitors are entered and until the method returns, since a
  // free or move would use the table and pools while they are replaced.
  NoGcScope noGc;
  _session->enterMonitor(CLASS_MONITOR | HEAP_MONITOR, nullptr);
  ObjectTable* old = _objectTable.load(std::memory_order_relaxed);
  _objectTable.store(new ObjectTable(TABLE_CAPACITY, 0.75f), std::memory_order_release);
  // The table goes before the pools, because it points to records that live in them.
  delete old;
  LiveHeapProfilingHelper::createPools();
  resetAllocationsGC();
  if (ClassProfilingSession* classes = _session->getClassProfilingSession()) {
    HeapProfilingHelper::resetHeapItemClasses(_rows[ROW_COLLECTED], classes->getClassDataList(), ROW_COLLECTED);
    HeapProfilingHelper::resetHeapItemClasses(_rows[ROW_LIVE], classes->getClassDataList(), ROW_LIVE);
  }
  HeapProfilingHelper::recycleTree(_liveTree, &_nodePool);
  _liveTree = HeapProfilingHelper::freshRoot(&_nodePool);
  // No pre-reset object may stay in a class's live tree either.
  recycleEntryTrees(ROW_LIVE);
  // These two count the records in the table, which is now empty. The created and freed counts
  // start again when telemetry reads them.
  LiveHeapProfilingHelper::numArrays.store(0, std::memory_order_relaxed);
  LiveHeapProfilingHelper::numNonArrays.store(0, std::memory_order_relaxed);
  _session->exitMonitor(CLASS_MONITOR | HEAP_MONITOR, nullptr);
}

// Copies the live and collected trees for a request, so that the answer does not change with later
// allocations. The trees of the request before are given back first.
void LiveHeapProfilingSession::createRequestedAllocationTrees() {
  if (_session->getAllocTreeRecordingType() == 1) return;
  recycle(_combinedTree);
  recycle(_requestedLiveTree);
  recycle(_requestedCollectedTree);
  _requestedLiveTree = HeapProfilingHelper::freshRoot(&_nodePool);
  _requestedCollectedTree = HeapProfilingHelper::freshRoot(&_nodePool);
  NoGcScope noGc;
  // Allocations change the source trees under this monitor and frees change them during
  // collection, so both are kept out while the trees are merged.
  _session->enterMonitor(HEAP_MONITOR, nullptr);
  mergeInto(_liveTree, _requestedLiveTree, CSTMergeVisitor::LEVEL_METHOD, false);
  mergeInto(_collectedTree, _requestedCollectedTree, CSTMergeVisitor::LEVEL_METHOD, false);
  _session->exitMonitor(HEAP_MONITOR, nullptr);
}

// Builds the requested live tree from the records themselves, which allows a filter by class that
// the common tree cannot offer. The objects are added to what _requestedLiveTree already holds.
void LiveHeapProfilingSession::generateLiveOnlyAllocationTree(int count, int* types, ClassData** classes,
                                                              char* prefix, int prefixLength) {
  AllocationSiteTotals sites;
  const bool filtering = count != 0 || prefixLength != 0;
  NoGcScope noGc;
  _session->enterMonitor(HEAP_MONITOR, nullptr);
  _objectTable.load(std::memory_order_relaxed)->forEach([&](HeapAllocItem* item) {
    CallStackTree* node = item->getNode();
    // Objects without a recorded site have no place in a tree.
    if (node == nullptr || node->getMethodDesc() == CallStackTree::unrecordedMarker()) return;
    ClassData* cls = item->getClassData();
    const int type = item->getType();
    if (filtering) {
      bool accepted = false;
      // One matching entry is enough. The prefix is used only when no entries are given, so
      // entries win if both are present.
      if (count > 0) {
        for (int e = 0; e < count && !accepted; ++e) accepted = matchesFilterEntry(types[e], classes[e], type, cls);
      } else {
        accepted = matchesPrefix(cls, prefix, prefixLength);
      }
      if (!accepted) return;
    }
    sites.add(node, item->getSize());
  });
  // The totals by site go into the tree after the walk over the table, still under the monitor.
  sites.addTo(_requestedLiveTree, &_nodePool);
  _session->exitMonitor(HEAP_MONITOR, nullptr);
}

// Writes the recorded objects with their sites if no trees are kept. Two objects give the bytes 1,
// 1 and a record, 1 and a record, then 0; if there is nothing to write, the answer is a single 0.
void LiveHeapProfilingSession::writeATLOData(DataWriter* writer) {
  LiveHeapdump* heapdump = LiveHeapdumpHelper::liveHeapdump;
  if (_session->getAllocTreeRecordingType() == 1 && g_profilingInterface != nullptr && heapdump != nullptr) {
    writer->writeByte(1);
    NoGcScope noGc;
    _session->enterMonitor(HEAP_MONITOR, writer->getJNIEnv());
    ObjectTable::Iterator* it = _objectTable.load(std::memory_order_relaxed)->getIterator();
    while (HeapAllocItem* item = it->next()) {
      writer->writeByte(1);
      writer->writeID(heapdump->mergeAllocationBacktrace(nullptr, item->getNode(), -1, false));
      writer->writeID(item->getClassData());
      writer->writeU2(static_cast<short>(item->getType()));
      writer->writeU4(static_cast<int>(item->getSize()));
    }
    // The iterator belongs to this method and is deleted while the table is still locked.
    delete it;
    _session->exitMonitor(HEAP_MONITOR, writer->getJNIEnv());
  }
  writer->writeByte(0);
}

// Replaces the node of each record with the one the heap dump returns for it. Unlike
// writeATLOData, which only writes that node out, this changes the records, so later readers get
// the new node.
void LiveHeapProfilingSession::mergeAllAllocationTrees() {
  LiveHeapdump* heapdump = LiveHeapdumpHelper::liveHeapdump;
  if (heapdump == nullptr) return;
  NoGcScope noGc;
  _session->enterMonitor(HEAP_MONITOR, nullptr);
  ObjectTable::Iterator* it = _objectTable.load(std::memory_order_relaxed)->getIterator();
  while (HeapAllocItem* item = it->next()) {
    item->setNode(heapdump->mergeAllocationBacktrace(nullptr, item->getNode(), -1, true));
  }
  delete it;
  _session->exitMonitor(HEAP_MONITOR, nullptr);
}
