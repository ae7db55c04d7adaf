/*
 * Counts the objects and bytes of one statistics entry and remembers the pair last sent.
 * addInstance and removeInstance move the current pair; a differential write copies it to the sent
 * pair, which isModified compares against. resetInstances leaves the sent pair alone, so a drop to
 * zero itself counts as a change, while resetOldInstances makes nonzero values count as unsent
 * again.
 */
#include "shared/HeapItemClass.h"

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"

// The class decides the type if there is one; otherwise a code of 0 becomes 2. So (0, null) gives
// 2 and (5, null) gives 5.
HeapItemClass::HeapItemClass(unsigned short typeCode, ClassData* cls)
    : classData(cls),
      type(cls != nullptr ? cls->heapType : (typeCode != 0 ? typeCode : 2)),
      instanceCount(0),
      sentInstanceCount(0),
      instanceSize(0),
      sentInstanceSize(0),
      allocationTree(nullptr) {}

HeapItemClass::~HeapItemClass() { delete allocationTree; }

void HeapItemClass::addInstance(unsigned int size) {
  instanceCount.store(getInstanceCount() + 1, std::memory_order_relaxed);
  instanceSize.store(getInstanceSize() + size, std::memory_order_relaxed);
}

void HeapItemClass::removeInstance(unsigned int size) {
  const long long count = getInstanceCount();
  if (count > 0) instanceCount.store(count - 1, std::memory_order_relaxed);
  const long long bytes = getInstanceSize();
  // Clamps at 0: with 100 bytes held, removing 40 leaves 60 and removing 160 leaves 0.
  instanceSize.store(static_cast<long long>(size) >= bytes ? 0 : bytes - size, std::memory_order_relaxed);
}

bool HeapItemClass::isModified() const {
  return getInstanceCount() != sentInstanceCount || getInstanceSize() != sentInstanceSize;
}

void HeapItemClass::resetInstances() {
  instanceCount.store(0, std::memory_order_relaxed);
  instanceSize.store(0, std::memory_order_relaxed);
}

void HeapItemClass::resetOldInstances() {
  sentInstanceCount = 0;
  sentInstanceSize = 0;
}

void HeapItemClass::write(DataWriter* writer, bool differential, bool withTree) {
  const long long count = getInstanceCount();
  const long long size = getInstanceSize();
  if (differential) {
    // Marks the values read above, not the current ones, so an event arriving during the write
    // still shows up in isModified.
    sentInstanceCount = count;
    sentInstanceSize = size;
  }
  writer->writeU2(static_cast<short>(type));
  writer->writeID(classData);
  writer->writeJLong(count);
  writer->writeJLong(size);
  if (!withTree) return;
  if (allocationTree == nullptr) {
    writer->writeByte(0);
  } else {
    allocationTree->write(writer, CallStackTree::FLAGS_ALLOCATION_TREE);
  }
}

void HeapItemClass::read(DataReader* reader, int version, bool withTree, InstancePool<CallStackTree>* pool) {
  type = static_cast<unsigned short>(reader->readU2(0));
  classData = static_cast<ClassData*>(reader->readAndUpdateID());
  // Before version 12 the count took four bytes; the unsigned cast keeps 0xFFFFFFFF as 4294967295
  // instead of -1.
  const long long count = version < 12 ? static_cast<unsigned int>(reader->readU4(0)) : reader->readJLong(0);
  instanceCount.store(count, std::memory_order_relaxed);
  instanceSize.store(reader->readJLong(0), std::memory_order_relaxed);
  if (!withTree) return;
  delete allocationTree;
  allocationTree = pool->getInstance();
  allocationTree->initialize(nullptr, nullptr, nullptr, 0);
  // Below version 3 no presence byte is consumed and the root stays empty.
  if (version >= 3 && reader->readByte(0) != 0) {
    allocationTree->read(reader, CallStackTree::FLAGS_SNAPSHOT_ALLOCATION_TREE, pool, version);
  }
}
