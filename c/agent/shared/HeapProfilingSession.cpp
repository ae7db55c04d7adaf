/*
 * Keeps the live, collected and total rows, answers the usage commands from them and carries them
 * to and from snapshots. The commands write differential lists under the class monitor and append
 * class descriptions after leaving it. A snapshot gets full lists with trees instead, then the
 * live-object data and the two requested trees, and read has to follow the same order as write.
 * Array entries exist from construction on, whereas class entries appear when getHeapItemClass
 * first needs them or a snapshot brings them.
 */
#include "shared/HeapProfilingSession.h"

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/ClassProfilingSession.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/HeapItemClass.h"
#include "shared/HeapProfilingHelper.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveProfiling.h"
#include "shared/NoGcScope.h"
#include "shared/ProfilingSession.h"

HeapProfilingSession::HeapProfilingSession(ProfilingSession* session)
    : ProfilingSessionPart(session),
      _combinedTree(nullptr),
      _classFilterTree(nullptr),
      _aggregatedTree(nullptr),
      _baseTree(nullptr),
      _sourceTree(nullptr),
      _filteredTree(nullptr),
      _transmittedTree(nullptr),
      _frontEndTree(nullptr),
      _selectedNode(nullptr),
      _aggregationLevel(0),
      _hotspots(11, 0.75f),
      _atloFile(nullptr),
      _atloCount(0) {
  for (int row = 0; row < NUM_ROWS; ++row) {
    for (int type = 0; type < ROW_SIZE; ++type) {
      HeapItemClass* entry = nullptr;
      // Slots 0 to 2 stay null, which is why the helper's loops start at 3.
      if (type >= 3 && type <= 11) {
        entry = new HeapItemClass(static_cast<unsigned short>(type), nullptr);
        entry->setAllocationTree(HeapProfilingHelper::freshRoot(&_nodePool));
      }
      _rows[row][type] = entry;
    }
  }
  _requestedLiveTree = HeapProfilingHelper::freshRoot(&_nodePool);
  _requestedCollectedTree = HeapProfilingHelper::freshRoot(&_nodePool);
}

HeapProfilingSession::~HeapProfilingSession() {
  // The pools are members and outlive this body, so the hot spots can still be returned to them
  // here.
  recycleHotspots();
  if (_atloFile != nullptr) {
    // Closed before removal, since some platforms refuse to delete an open file.
    fclose(_atloFile);
    remove(_atloFileName.c_str());
  }
  for (auto& row : _rows) {
    for (HeapItemClass* entry : row) delete entry;
  }
  // The base, source, transmitted and selected pointers are left out: they name nodes inside other
  // trees, and deleting them as well would free those nodes twice.
  delete _requestedLiveTree;
  delete _requestedCollectedTree;
  delete _combinedTree;
  delete _classFilterTree;
  delete _aggregatedTree;
  delete _filteredTree;
  delete _frontEndTree;
}

HeapItemClass* HeapProfilingSession::getHeapItemClass(ClassData* cls, int row) {
  if (cls == nullptr) return nullptr;
  HeapItemClass* entry = cls->heapItemClasses[row];
  if (entry == nullptr) {
    // The fresh root lets recording merge into the entry without a null check; the entry then
    // belongs to the class's slot for this row.
    entry = new HeapItemClass(cls->heapType, cls);
    entry->setAllocationTree(HeapProfilingHelper::freshRoot(&_nodePool));
    cls->heapItemClasses[row] = entry;
  }
  return entry;
}

void HeapProfilingSession::handleCmdHeapUsage(DataWriter* writer, DataReader* reader) {
  // A request that cannot be read counts as no reset.
  const bool resetCollected = reader->readByte(0) != 0 && !reader->getError();
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  JNIEnv* env = writer->getJNIEnv();
  _session->enterMonitor(CLASS_MONITOR, env);
  std::vector<ClassData*>& list = classes->getClassDataList();
  // Comes before the lists and under the same monitor hold, so this answer already carries the
  // zeros: a class sent with 7 collected objects now has 0 against 7 and is listed as modified.
  if (resetCollected) HeapProfilingHelper::resetHeapItemClasses(_rows[ROW_COLLECTED], list, ROW_COLLECTED);
  HeapProfilingHelper::writeHeapItemClasses(writer, _rows[ROW_LIVE], list, ROW_LIVE, true, false);
  HeapProfilingHelper::writeHeapItemClasses(writer, _rows[ROW_COLLECTED], list, ROW_COLLECTED, true, false);
  _session->exitMonitor(CLASS_MONITOR, env);
  classes->writeClassDescriptions(writer, true);
}

void HeapProfilingSession::handleCmdTotalHeapUsage(DataWriter* writer, DataReader*) {
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  JNIEnv* env = writer->getJNIEnv();
  // Runs before the class monitor is taken. The base version does nothing, so the row is then sent
  // as it stands.
  updateTotalHeapData(env);
  _session->enterMonitor(CLASS_MONITOR, env);
  HeapProfilingHelper::writeHeapItemClasses(writer, _rows[ROW_TOTAL], classes->getClassDataList(), ROW_TOTAL, true,
                                            false);
  _session->exitMonitor(CLASS_MONITOR, env);
  classes->writeClassDescriptions(writer, true);
}

void HeapProfilingSession::resetDifferentialDataTransfer(JNIEnv* env) {
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  if (classes == nullptr) return;
  _session->enterMonitor(CLASS_MONITOR, env);
  for (int row = 0; row < NUM_ROWS; ++row) {
    // Touches the sent values alone: an entry with count 5 and sent 5 becomes 5 against 0 and goes
    // out again, with its statistics intact.
    HeapProfilingHelper::resetOldInstances(_rows[row], classes->getClassDataList(), row);
  }
  _session->exitMonitor(CLASS_MONITOR, env);
}

void HeapProfilingSession::write(DataWriter* writer) {
  // Free events change the per-class trees that the lists carry.
  NoGcScope noGc;
  createRequestedAllocationTrees();
  JNIEnv* env = writer->getJNIEnv();
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  // Stands in for the class list when there is no class part, so that the array entries are still
  // written. It must live as long as the reference below.
  std::vector<ClassData*> none;
  std::vector<ClassData*>& list = classes != nullptr ? classes->getClassDataList() : none;
  _session->enterMonitor(CLASS_MONITOR | HEAP_MONITOR, env);
  HeapProfilingHelper::writeHeapItemClasses(writer, _rows[ROW_LIVE], list, ROW_LIVE, false, true);
  HeapProfilingHelper::writeHeapItemClasses(writer, _rows[ROW_COLLECTED], list, ROW_COLLECTED, false, true);
  if (!_session->getHeaderFlag1() && g_profilingInterface != nullptr) {
    // Both monitors are released for the update and taken again afterwards, so the rows may change
    // in between. The list is a reference, so classes added meanwhile are covered by the total
    // list.
    _session->exitMonitor(CLASS_MONITOR | HEAP_MONITOR, env);
    updateTotalHeapData(env);
    _session->enterMonitor(CLASS_MONITOR | HEAP_MONITOR, env);
    HeapProfilingHelper::writeHeapItemClasses(writer, _rows[ROW_TOTAL], list, ROW_TOTAL, false, true);
  }
  writeATLOData(writer);
  // Collected first, then live, as in read; swapping them on one side would load each tree into
  // the other's place.
  for (CallStackTree* tree : {_requestedCollectedTree, _requestedLiveTree}) {
    if (tree == nullptr) {
      writer->writeByte(0);
    } else {
      tree->write(writer, CallStackTree::FLAGS_ALLOCATION_TREE);
    }
  }
  _session->exitMonitor(CLASS_MONITOR | HEAP_MONITOR, env);
}

void HeapProfilingSession::read(DataReader* reader, int version) {
  const bool flag1 = _session->getHeaderFlag1();
  // Decides where type 3 entries end up: version 17 without the flag puts them with their class,
  // version 16 into slot 3 of the row.
  const bool objectArraysPerClass = version >= 17 && !flag1;
  HeapProfilingHelper::readHeapItemClasses(reader, version, objectArraysPerClass, _rows[ROW_LIVE], ROW_LIVE, &_nodePool);
  HeapProfilingHelper::readHeapItemClasses(reader, version, objectArraysPerClass, _rows[ROW_COLLECTED], ROW_COLLECTED,
                                           &_nodePool);
  if (!flag1) {
    HeapProfilingHelper::readHeapItemClasses(reader, version, objectArraysPerClass, _rows[ROW_TOTAL], ROW_TOTAL,
                                             &_nodePool);
  }
  // Snapshots before version 9 have no such data; trying to read it would consume the bytes of the
  // trees that follow.
  if (version >= 9) readATLOData(reader, version);
  for (CallStackTree* tree : {_requestedCollectedTree, _requestedLiveTree}) {
    const bool present = reader->readByte(0) != 0;
    // On a read error the remaining requested trees stay as they were.
    if (reader->getError()) return;
    if (present) tree->read(reader, CallStackTree::FLAGS_SNAPSHOT_ALLOCATION_TREE, &_nodePool, version);
  }
}
