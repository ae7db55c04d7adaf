#ifndef KELMORANT_SHARED_DV_HELPER_INSTANCEPOOL_H
#define KELMORANT_SHARED_DV_HELPER_INSTANCEPOOL_H

namespace dv_helper {

// Free list of the class-file library's pooled objects (its object model, the
// pooled string and the constant-pool map's entries). Unlike the agent's
// InstancePool it keeps no count and always hands out an object.
//
// T supplies a default constructor and the pool link: getNextInstance()
// returning a pointer that static_casts to T* and setNextInstance(T*)
// (kelmorant::Object's link word, or a field of the pooled type's own).
// The pool deletes only the objects that lie in it when it is destroyed; the
// ones handed out are their takers'. No locking: one thread at a time.
template <class T>
class InstancePool {
 public:
  InstancePool() : _freeList(nullptr) {}
  InstancePool(const InstancePool&) = delete;
  InstancePool& operator=(const InstancePool&) = delete;

  ~InstancePool() {
    while (_freeList != nullptr) {
      T* next = static_cast<T*>(_freeList->getNextInstance());
      delete _freeList;
      _freeList = next;
    }
  }

  // The most recently returned object, exactly as it was returned, or a new
  // default-constructed one when the pool is empty.
  T* getInstance() {
    if (_freeList == nullptr) return new T();
    T* object = _freeList;
    _freeList = static_cast<T*>(object->getNextInstance());
    return object;
  }

  // Puts the object in front of the free list; nothing else is touched.
  void freeInstance(T* object) {
    object->setNextInstance(_freeList);
    _freeList = object;
  }

 private:
  T* _freeList;
};

}  // namespace dv_helper

#endif
