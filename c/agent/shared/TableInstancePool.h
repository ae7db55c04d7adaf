#ifndef KELMORANT_SHARED_TABLEINSTANCEPOOL_H
#define KELMORANT_SHARED_TABLEINSTANCEPOOL_H

#include "shared/BaseTableInstancePool.h"

// The block pool of allocation records: returned items wait on a free list
// that runs through the item's chain link, the same field through which an
// OptHashTable chains it. An item must therefore be out of every table before
// it is returned. T offers getNext() (static_casts to T*) and setNext(T*).
// The pool keeps no count and does not detect an item returned twice.
template <class T>
class TableInstancePool : public BaseTableInstancePool<T> {
 public:
  TableInstancePool() : _freeList(nullptr) {}

  void freeInstance(T* item) override {
    item->setNext(_freeList);
    _freeList = item;
  }

  // The most recently returned item (its chain link left as it was), or null.
  T* getFreedInstance() override {
    T* item = _freeList;
    if (item != nullptr) _freeList = static_cast<T*>(item->getNext());
    return item;
  }

 private:
  T* _freeList;
};

#endif
