#ifndef KELMORANT_SHARED_HEAPALLOCITEM_H
#define KELMORANT_SHARED_HEAPALLOCITEM_H

#include <cstdint>

#include "platform/jvmpi.h"

class CallStackTree;
class ClassData;

// The record of one object that the VM reported allocated and not yet freed.
// Records are fixed-size items of block pools (LiveHeapProfilingHelper) and
// their own entries in the object table (OptHashTable keyed by the object
// identity, chained through `next`). They carry no vtable: the four kinds
// differ only by trailing fields.
//
// A record keeps what it was made as and which trees it joined in the three
// low bits of its node pointer (nodes are 8-byte aligned): whether it carries
// a time, and whether it was added to the live tree and to its entry's live
// tree. So a free returns it to its own pool and takes it out of exactly
// those trees, whatever the configuration did meanwhile. The marker node 1
// is never stored (allocation nodes are merged-tree nodes or null).
class HeapAllocItem {
 public:
  static constexpr uintptr_t FLAG_CHRONO = 1;      // made with an allocation time
  static constexpr uintptr_t FLAG_LIVE_TREE = 2;   // added to the session's live tree
  static constexpr uintptr_t FLAG_ENTRY_TREE = 4;  // added to its statistics entry's live tree
  static constexpr uintptr_t FLAG_MASK = 7;

  HeapAllocItem() : classData(nullptr), objectId(nullptr), next(nullptr), node(0) {}

  // Class, node and identity; the flags are cleared, chrono set as given.
  void initialize(ClassData* cls, CallStackTree* allocNode, void* id, bool chrono = false) {
    classData = cls;
    objectId = static_cast<jobjectID>(id);
    node = reinterpret_cast<uintptr_t>(allocNode) | (chrono ? FLAG_CHRONO : 0);
  }

  // The class's type code; 2 without class.
  int getType() const;
  // The class, but null without class and for array types.
  ClassData* getClassData() const;
  // 0 without class, the array size for arrays, else the class's instance size.
  unsigned int getSize() const;
  bool isArray() const { return isArrayType(getType()); }
  static bool isArrayType(int type) { return type >= 3 && type <= 11; }

  // The class as stored: the pseudo class of arrays, null when unknown.
  ClassData* getStoredClass() const { return classData; }
  CallStackTree* getNode() const { return reinterpret_cast<CallStackTree*>(node & ~FLAG_MASK); }
  void setNode(CallStackTree* allocNode) { node = reinterpret_cast<uintptr_t>(allocNode) | (node & FLAG_MASK); }
  bool hasFlag(uintptr_t flag) const { return (node & flag) != 0; }
  void setFlag(uintptr_t flag, bool on) { node = on ? (node | flag) : (node & ~flag); }
  bool isChrono() const { return hasFlag(FLAG_CHRONO); }
  // The allocation time in ms; 0 for a record without one.
  unsigned int getTime() const;

  // The object table's and the pools' view.
  jobjectID getKey() const { return objectId; }
  void setKey(jobjectID id) { objectId = id; }
  HeapAllocItem* getNext() const { return next; }
  void setNext(HeapAllocItem* item) { next = item; }

 protected:
  ClassData* classData;
  jobjectID objectId;
  HeapAllocItem* next;
  uintptr_t node;  // CallStackTree* with the FLAG_* bits
};

class HeapArrayAllocItem : public HeapAllocItem {
 public:
  HeapArrayAllocItem() : arraySize(0) {}
  // The class argument is not used: an array's class is its type's pseudo class.
  void initialize(int type, int size, ClassData* cls, CallStackTree* allocNode, void* id,
                  bool chrono = false);
  unsigned int getArraySize() const { return arraySize; }

 private:
  unsigned int arraySize;  // bytes, as the VM reported
};

class ChronoHeapAllocItem : public HeapAllocItem {
 public:
  ChronoHeapAllocItem() : time(0) {}
  unsigned int time;  // ms since the clock's origin, truncated to 32 bits
};

class ChronoHeapArrayAllocItem : public HeapArrayAllocItem {
 public:
  ChronoHeapArrayAllocItem() : time(0) {}
  unsigned int time;
};

#endif
