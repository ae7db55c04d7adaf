/*
 * Answers what a record is without a vtable: the stored class gives its type and hence whether it
 * is an array, the chrono flag whether it has a time, and together they choose the static_cast
 * that reaches the right trailing field.
 */
#include "shared/HeapAllocItem.h"

#include "shared/ClassData.h"
#include "shared/ClassProfilingSession.h"

int HeapAllocItem::getType() const { return classData != nullptr ? classData->heapType : 2; }

ClassData* HeapAllocItem::getClassData() const { return isArray() ? nullptr : classData; }

unsigned int HeapAllocItem::getSize() const {
  if (classData == nullptr) return 0;
  if (isArray()) return static_cast<const HeapArrayAllocItem*>(this)->getArraySize();
  return classData->getInstanceSize();
}

unsigned int HeapAllocItem::getTime() const {
  if (!isChrono()) return 0;
  if (isArray()) return static_cast<const ChronoHeapArrayAllocItem*>(this)->time;
  return static_cast<const ChronoHeapAllocItem*>(this)->time;
}

void HeapArrayAllocItem::initialize(int type, int size, ClassData*, CallStackTree* allocNode, void* id,
                                    bool chrono) {
  // getType() later finds the array type through this pseudo class.
  HeapAllocItem::initialize(g_nonInstanceClassData[type], allocNode, id, chrono);
  arraySize = static_cast<unsigned int>(size);
}
