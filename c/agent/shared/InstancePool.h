#ifndef KELMORANT_SHARED_INSTANCEPOOL_H
#define KELMORANT_SHARED_INSTANCEPOOL_H

// Free list of objects that the recording creates at event rate (call-tree
// nodes, hot spots, the entries of HashMap and PointerHashSet). Objects are
// handed out most recently returned first and released only when the pool is
// destroyed; objects handed out belong to their taker, who returns them to
// the same pool (never twice) or deletes them.
//
// T supplies a default constructor and the pool link: getNextInstance()
// returning a pointer that static_casts to T*, and setNextInstance(T*).
// No locking: the owner keeps the pool to one thread or under its monitor.
template <class T>
class InstancePool {
 public:
  InstancePool() : _freeList(nullptr), _freeCount(0) {}
  InstancePool(const InstancePool&) = delete;
  InstancePool& operator=(const InstancePool&) = delete;

  ~InstancePool() {
    while (_freeList != nullptr) {
      T* next = static_cast<T*>(_freeList->getNextInstance());
      delete _freeList;
      _freeList = next;
    }
  }

  // The most recently returned object, exactly as it was returned (pool link
  // included); with an empty pool null when noCreate is set, else a new one.
  T* getInstance(bool noCreate = false) {
    if (_freeList == nullptr) return noCreate ? nullptr : new T();
    T* object = _freeList;
    _freeList = static_cast<T*>(object->getNextInstance());
    --_freeCount;
    return object;
  }

  // Takes the object back without inspecting or clearing it.
  void freeInstance(T* object) {
    object->setNextInstance(_freeList);
    _freeList = object;
    ++_freeCount;
  }

  // Creates new objects into the pool until n are free.
  void ensureCapacity(int n) {
    while (_freeCount < n) freeInstance(new T());
  }

  int getFreeCount() const { return _freeCount; }

 private:
  T* _freeList;
  int _freeCount;
};

#endif
