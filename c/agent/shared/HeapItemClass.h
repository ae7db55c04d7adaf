#ifndef KELMORANT_SHARED_HEAPITEMCLASS_H
#define KELMORANT_SHARED_HEAPITEMCLASS_H

#include <atomic>

#include "shared/InstancePool.h"

class CallStackTree;
class ClassData;
class DataReader;
class DataWriter;

// One statistics entry of the heap part: the objects and bytes of one class
// or array type in one row (live, collected or total heap), the values at
// the last differential send, and the entry's own allocation tree.
//
// The events change the values under the heap monitor or during garbage
// collection while the communication thread reads them under the class
// monitor, so each value is a relaxed atomic.
class HeapItemClass {
 public:
  HeapItemClass(unsigned short type, ClassData* cls);
  // Deletes the tree with its nodes (they do not go back to a pool).
  ~HeapItemClass();
  HeapItemClass(const HeapItemClass&) = delete;
  HeapItemClass& operator=(const HeapItemClass&) = delete;

  void addInstance(unsigned int size);
  // Count and size go down, but never below 0.
  void removeInstance(unsigned int size);
  bool isModified() const;
  void resetInstances();
  void resetOldInstances();

  ClassData* getClassData() const { return classData; }
  unsigned short getIsArray() const { return type; }
  long long getInstanceCount() const { return instanceCount.load(std::memory_order_relaxed); }
  long long getInstanceSize() const { return instanceSize.load(std::memory_order_relaxed); }
  CallStackTree* getAllocationTree() const { return allocationTree; }
  void setAllocationTree(CallStackTree* tree) { allocationTree = tree; }

  // Type, class, count and size; with tree the tree record (u8 0 for none).
  // A differential write first marks the values sent.
  void write(DataWriter* writer, bool differential, bool withTree);
  // The same fields as a snapshot of `version` holds them; with tree a
  // fresh root from the pool and, from version 3 on, the tree.
  void read(DataReader* reader, int version, bool withTree, InstancePool<CallStackTree>* pool);

 private:
  ClassData* classData;
  unsigned short type;
  std::atomic<long long> instanceCount;
  long long sentInstanceCount;
  std::atomic<long long> instanceSize;
  long long sentInstanceSize;
  CallStackTree* allocationTree;
};

#endif
