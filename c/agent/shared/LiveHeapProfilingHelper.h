#ifndef KELMORANT_SHARED_LIVEHEAPPROFILINGHELPER_H
#define KELMORANT_SHARED_LIVEHEAPPROFILINGHELPER_H

#include <atomic>
#include <vector>

#include "shared/HeapAllocItem.h"
#include "shared/InstancePool.h"
#include "shared/TableInstancePool.h"

class CallStackTree;
class ClassData;
class LiveHeapProfilingSession;

// Static state of the live heap part: the record pools, the counters that
// telemetry and the VM-state answer read, and the tree update.
//
// The pools are used under the heap monitor (allocation) or while the VM
// collects garbage with the application threads stopped (free); the reset
// replaces them under the class and heap monitors with collection disabled.
class LiveHeapProfilingHelper {
 public:
  static inline LiveHeapProfilingSession* liveHeapProfilingSession = nullptr;

  static inline TableInstancePool<HeapAllocItem>* heapAllocItemPool = nullptr;
  static inline TableInstancePool<HeapArrayAllocItem>* heapArrayAllocItemPool = nullptr;
  static inline TableInstancePool<ChronoHeapAllocItem>* chronoHeapAllocItemPool = nullptr;
  static inline TableInstancePool<ChronoHeapArrayAllocItem>* chronoHeapArrayAllocItemPool = nullptr;

  // Read by telemetry without a lock.
  static inline std::atomic<int> numArrays{0};        // array records in the table
  static inline std::atomic<int> numNonArrays{0};     // other records, classless ones included
  static inline std::atomic<int> numCreatedObjects{0};  // since the last telemetry read
  static inline std::atomic<int> numFreedObjects{0};    // since the last telemetry read
  // Set when recording is switched on; read and cleared by the VM-state answer.
  static inline std::atomic<bool> newAllocData{false};

  // Scratch path of the tree update; used under the heap monitor or during
  // garbage collection only.
  static inline std::vector<CallStackTree*> _allocationBacktrace;

  static bool isSpecialArray(int type) { return HeapAllocItem::isArrayType(type); }

  // Makes the four pools, each with its first block, replacing (and
  // deleting) the ones before. Requires that no record of the old pools is
  // in use any more.
  static void createPools();
  static void deletePools();

  // A record of the kind that the type and chrono select, filled but not in
  // the table. Arrays get the pseudo class of their type and the size;
  // other objects the class and no size.
  static HeapAllocItem* getHeapAllocItem(void* objectId, int size, int type, ClassData* cls,
                                         CallStackTree* node, bool chrono, int time);
  // A record bound to no object (identity 0, size 0, type 2), chrono as the
  // current configuration says.
  static HeapAllocItem* getAllocItem(ClassData* cls, CallStackTree* node, int time);
  // Back to the pool it was taken from; the caller removed it from the table.
  static void freeAllocItem(HeapAllocItem* item);

  // Adds (or with remove takes away) one object of `size` bytes along the
  // path of `node` under `root`, creating missing nodes from the pool.
  static void updateAllocationTree(std::vector<CallStackTree*>& path, CallStackTree* node,
                                   unsigned int size, CallStackTree* root, bool remove,
                                   InstancePool<CallStackTree>* pool);
  // Adds `count` objects of `bytes` in all along the path of `node` at once.
  static void addToAllocationTree(std::vector<CallStackTree*>& path, CallStackTree* node, unsigned int count,
                                  long long bytes, CallStackTree* root, InstancePool<CallStackTree>* pool);
  static void updateAllocationTree(CallStackTree* node, unsigned int size, CallStackTree* root, bool remove,
                                   InstancePool<CallStackTree>* pool) {
    updateAllocationTree(_allocationBacktrace, node, size, root, remove, pool);
  }
  static void updateAllocationTree(HeapAllocItem* item, CallStackTree* root, bool remove,
                                   InstancePool<CallStackTree>* pool) {
    updateAllocationTree(_allocationBacktrace, item->getNode(), item->getSize(), root, remove, pool);
  }

  // Arrays, non-arrays, freed and created, in this order; then the last two
  // start again from 0.
  static void getTelemetryData(int* arrays, int* nonArrays, int* freed, int* created);

  // Reads and clears newAllocData.
  static bool hasNewAllocData() { return newAllocData.exchange(false, std::memory_order_acq_rel); }
};

#endif
