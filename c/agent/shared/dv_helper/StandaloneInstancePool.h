#ifndef KELMORANT_SHARED_DV_HELPER_STANDALONEINSTANCEPOOL_H
#define KELMORANT_SHARED_DV_HELPER_STANDALONEINSTANCEPOOL_H

#include <vector>

namespace dv_helper {

// Pool of pointer vectors (instruction lists and the like) for the class-file
// library. A returned vector is emptied but keeps its storage, so a reused
// list seldom grows again. V is a vector type with clear(); its elements are
// dropped, never freed. Free vectors are reused last in, first out.
// No locking: whoever drives the class-file library keeps to one thread.
template <class V>
class StandaloneInstancePool {
 public:
  StandaloneInstancePool() = default;
  StandaloneInstancePool(const StandaloneInstancePool&) = delete;
  StandaloneInstancePool& operator=(const StandaloneInstancePool&) = delete;

  ~StandaloneInstancePool() {
    for (V* vector : _freeVectors) delete vector;
  }

  // The last returned vector (empty), else null with noCreate, else a new one.
  V* getInstance(bool noCreate = false) {
    if (_freeVectors.empty()) return noCreate ? nullptr : new V();
    V* vector = _freeVectors.back();
    _freeVectors.pop_back();
    return vector;
  }

  void freeInstance(V* vector) {
    vector->clear();
    _freeVectors.push_back(vector);
  }

  // Adds new empty vectors until at least n are free.
  void ensureCapacity(int n) {
    while (static_cast<int>(_freeVectors.size()) < n) freeInstance(new V());
  }

  std::vector<V*>* getFreedInstances() { return &_freeVectors; }

 private:
  std::vector<V*> _freeVectors;
};

}  // namespace dv_helper

#endif
