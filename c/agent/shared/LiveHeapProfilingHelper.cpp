/*
 * Hands out and takes back the records of allocated objects, and adds objects to or takes them
 * from call trees of allocations. Whether a record is an array and whether it is chrono choose one
 * of four pools, both when it is taken and when it is freed. A tree update first writes the node's
 * path into a vector, leaf first, and then follows it backwards from the given root. The pools
 * must exist before the first record is taken. Nothing here enters a monitor, so locking is up to
 * the callers.
 */
#include "shared/LiveHeapProfilingHelper.h"

#include "shared/CallStackTree.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/SessionConfig.h"

void LiveHeapProfilingHelper::deletePools() {
  delete heapAllocItemPool;
  delete heapArrayAllocItemPool;
  delete chronoHeapAllocItemPool;
  delete chronoHeapArrayAllocItemPool;
  // The pointers are cleared so that a second call has nothing left to delete.
  heapAllocItemPool = nullptr;
  heapArrayAllocItemPool = nullptr;
  chronoHeapAllocItemPool = nullptr;
  chronoHeapArrayAllocItemPool = nullptr;
}

void LiveHeapProfilingHelper::createPools() {
  // The new pools are made first, so the old ones are still in place if an allocation throws.
  auto* plain = new TableInstancePool<HeapAllocItem>();
  auto* array = new TableInstancePool<HeapArrayAllocItem>();
  auto* chrono = new TableInstancePool<ChronoHeapAllocItem>();
  auto* chronoArray = new TableInstancePool<ChronoHeapArrayAllocItem>();
  deletePools();
  heapAllocItemPool = plain;
  heapArrayAllocItemPool = array;
  chronoHeapAllocItemPool = chrono;
  chronoHeapArrayAllocItemPool = chronoArray;
}

HeapAllocItem* LiveHeapProfilingHelper::getHeapAllocItem(void* objectId, int size, int type, ClassData* cls,
                                                         CallStackTree* node, bool chrono, int time) {
  if (isSpecialArray(type)) {
    if (chrono) {
      ChronoHeapArrayAllocItem* item = chronoHeapArrayAllocItemPool->getInstance();
      item->initialize(type, size, cls, node, objectId, true);
      // The time arrives cut to an int. Read as unsigned, a value such as 3000000000 that turned
      // negative on the way comes back right.
      item->time = static_cast<unsigned int>(time);
      return item;
    }
    HeapArrayAllocItem* item = heapArrayAllocItemPool->getInstance();
    item->initialize(type, size, cls, node, objectId);
    return item;
  }
  if (chrono) {
    ChronoHeapAllocItem* item = chronoHeapAllocItemPool->getInstance();
    item->initialize(cls, node, objectId, true);
    item->time = static_cast<unsigned int>(time);
    return item;
  }
  HeapAllocItem* item = heapAllocItemPool->getInstance();
  item->initialize(cls, node, objectId);
  return item;
}

HeapAllocItem* LiveHeapProfilingHelper::getAllocItem(ClassData* cls, CallStackTree* node, int time) {
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  const SessionConfig* config = session != nullptr ? session->getSessionConfig() : nullptr;
  const bool chrono = config != nullptr && config->chronoHeap;
  return getHeapAllocItem(nullptr, 0, 2, cls, node, chrono, time);
}

// The record must still be of the kind it was made as: the casts are unchecked, and a wrong pool
// would take it in.
void LiveHeapProfilingHelper::freeAllocItem(HeapAllocItem* item) {
  if (item->isArray()) {
    if (item->isChrono()) {
      chronoHeapArrayAllocItemPool->freeInstance(static_cast<ChronoHeapArrayAllocItem*>(item));
    } else {
      heapArrayAllocItemPool->freeInstance(static_cast<HeapArrayAllocItem*>(item));
    }
  } else if (item->isChrono()) {
    chronoHeapAllocItemPool->freeInstance(static_cast<ChronoHeapAllocItem*>(item));
  } else {
    heapAllocItemPool->freeInstance(item);
  }
}

namespace {

// The path of `node` up to (not including) a root or the not-recorded node,
// leaf first.
void pathOf(std::vector<CallStackTree*>& path, CallStackTree* node) {
  path.clear();
  // The values 0 and 1 are not nodes, so they are ruled out before the pointer is used.
  for (CallStackTree* at = node; reinterpret_cast<uintptr_t>(at) > 1 && CallStackTree::isRealMethod(at->getMethodDesc());
       at = at->getParent()) {
    path.push_back(at);
  }
}

// Adds count and bytes (negative ones take away) to every node along the
// path under root, creating missing nodes from the pool.
void addAlong(const std::vector<CallStackTree*>& path, unsigned int count, long long bytes, bool remove,
              CallStackTree* root, InstancePool<CallStackTree>* pool) {
  CallStackTree* current = root;
  // The path is leaf first, so it is walked backwards. If a calls b and b calls c, an object of 24
  // bytes allocated in c adds 1 and 24 to a, b and c; the root's own values stay as they are.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    // Children are looked up by method and line, so one method reached at two lines has two nodes.
    current = current->getOrAddChild((*it)->getMethodDesc(), (*it)->getLineNumber(), pool);
    current->setSecondValue(remove ? current->getSecondValue() - count : current->getSecondValue() + count);
    current->setValue(remove ? current->getValue() - bytes : current->getValue() + bytes);
  }
}

}  // namespace

void LiveHeapProfilingHelper::updateAllocationTree(std::vector<CallStackTree*>& path, CallStackTree* node,
                                                   unsigned int size, CallStackTree* root, bool remove,
                                                   InstancePool<CallStackTree>* pool) {
  pathOf(path, node);
  if (path.empty()) return;
  if (remove) {
    // Only a path the tree holds loses the object: the record's flags say
    // it joined this tree, so a missing path means the tree was replaced.
    CallStackTree* at = root;
    // This pass only looks up: addAlong would create the missing nodes and then take 1 from their
    // count.
    for (auto it = path.rbegin(); it != path.rend() && at != nullptr; ++it) {
      at = at->getChild((*it)->getMethodDesc(), (*it)->getLineNumber());
    }
    if (at == nullptr) return;
  }
  addAlong(path, 1, static_cast<long long>(size), remove, root, pool);
}

void LiveHeapProfilingHelper::addToAllocationTree(std::vector<CallStackTree*>& path, CallStackTree* node,
                                                  unsigned int count, long long bytes, CallStackTree* root,
                                                  InstancePool<CallStackTree>* pool) {
  pathOf(path, node);
  // One walk serves many objects: 500 objects of 12000 bytes in all add 500 and 12000 to each node
  // of the path.
  addAlong(path, count, bytes, false, root, pool);
}

// The exchange reads and clears in one step, so an object counted meanwhile shows up in this
// answer or the next. The four values are read one after the other and need not belong to the same
// moment.
void LiveHeapProfilingHelper::getTelemetryData(int* arrays, int* nonArrays, int* freed, int* created) {
  *arrays = numArrays.load(std::memory_order_relaxed);
  *nonArrays = numNonArrays.load(std::memory_order_relaxed);
  *freed = numFreedObjects.exchange(0, std::memory_order_relaxed);
  *created = numCreatedObjects.exchange(0, std::memory_order_relaxed);
}
