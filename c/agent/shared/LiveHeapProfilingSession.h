#ifndef KELMORANT_SHARED_LIVEHEAPPROFILINGSESSION_H
#define KELMORANT_SHARED_LIVEHEAPPROFILINGSESSION_H

#include <jni.h>

#include <atomic>

#include "platform/jvmpi.h"
#include "shared/HeapAllocItem.h"
#include "shared/HeapProfilingSession.h"
#include "shared/OptHashTable.h"

class ClassData;
class LiveProfilingSession;

// The heap part of the running agent: one pooled record per live object in
// the object table, the class statistics, and with allocation-tree types 2
// and 3 the incremental live and collected trees.
//
// Allocation events hold the heap monitor (2); free and move events come
// during garbage collection, when the application threads are stopped, and
// take none; every walk over the table and every replacement of the table,
// the pools or the trees that free events change disables collection as
// well as holding the heap monitor.
class LiveHeapProfilingSession : public HeapProfilingSession {
 public:
  typedef OptHashTable<jobjectID, HeapAllocItem> ObjectTable;
  static constexpr int TABLE_CAPACITY = 1000000;  // buckets

  // Publishes itself in LiveHeapProfilingHelper and makes the record pools.
  explicit LiveHeapProfilingSession(ProfilingSession* session);
  ~LiveHeapProfilingSession() override;

  // VM allocation events, on the allocating thread. The type code is the
  // agent's (2 object, 3 object array, 4 boolean ... 11 double, 0 unknown).
  void handleObjectAlloc(JNIEnv* env, void* objectId, int size, int typeCode, ClassData* classData);
  void handleObjectFree(long long objectId);
  // Moves a record's count and size from the live to the collected figures.
  void registerCollectedItem(HeapAllocItem* item);
  // The class of a live object as the object table records it; null for an
  // object the table does not hold, and for arrays.
  ClassData* getObjectClass(void* objectId);
  // Re-keys the record of a moved object; the old identity then names none.
  void handleObjectMove(void* oldId, void* newId);
  // The record of an identity (it stays in the table), or null.
  HeapAllocItem* getHeapAllocItem(jobjectID objectId) { return _objectTable.load(std::memory_order_acquire)->get(objectId); }
  ObjectTable* getObjectTable() const { return _objectTable.load(std::memory_order_acquire); }

  // Command 49: u8 on, then the tracking settings; switching on from the
  // front end always resets the recorded data first. Writes nothing.
  void handleCmdSetRecordAlloc(DataReader* reader, JNIEnv* env);
  // Switches allocation recording when `on` differs from the current state
  // (with reset: the recorded data is dropped first).
  void setAllocRecord(bool on, bool reset, JNIEnv* env);
  bool isAllocRecording() const { return _recording.load(std::memory_order_acquire); }
  void setChrono(bool chrono) { _chrono.store(chrono, std::memory_order_relaxed); }
  bool isChrono() const { return _chrono.load(std::memory_order_relaxed); }
  // Discards every recorded allocation: new table and pools, zeroed rows,
  // fresh live and collected trees. Nothing without the VM interface.
  void resetData();
  // Fresh collected trees (types 2 and 3); the statistics stay.
  void resetAllocationsGC() override;
  // Types 2 and 3: copies of the live and the collected tree.
  void createRequestedAllocationTrees() override;
  // From the object table.
  void generateLiveOnlyAllocationTree(int count, int* types, ClassData** classes, char* prefix,
                                      int prefixLength) override;
  // Type 1: every record with its merged-tree node; always ends with u8 0.
  void writeATLOData(DataWriter* writer) override;
  // Points every record at the merged-tree node of its path.
  void mergeAllAllocationTrees();

  CallStackTree* getLiveTree() const { return _liveTree; }
  CallStackTree* getCollectedTree() const { return _collectedTree; }

 private:
  LiveProfilingSession* liveSession() const;
  // The merged-tree node where the allocating thread stands, or null.
  CallStackTree* allocationNode(JNIEnv* env);
  // The live-row (or with row 1 collected-row) entry of a record's class or
  // array type; null for a record without class.
  HeapItemClass* entryOf(HeapAllocItem* item, int row);
  void enableAllocationEvents();
  void recycleEntryTrees(int row);

  CallStackTree* _collectedTree;
  CallStackTree* _liveTree;
  std::atomic<bool> _recording;
  std::atomic<bool> _chrono;
  std::atomic<ObjectTable*> _objectTable;
  bool _eventsEnabled;
};

#endif
