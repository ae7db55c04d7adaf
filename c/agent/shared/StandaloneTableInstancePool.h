#ifndef KELMORANT_SHARED_STANDALONETABLEINSTANCEPOOL_H
#define KELMORANT_SHARED_STANDALONETABLEINSTANCEPOOL_H

#include <cstring>
#include <new>
#include <vector>

#include "shared/KelmorantAssert.h"

// Blocks of BLOCK_SIZE items addressed by a 64-bit id (counting up from the
// start id, or down when negative); freed ids are reused last in, first out.
// The id is the only bookkeeping: the pool keeps no per-item state and item
// destructors never run. No locking.
template <class T>
class StandaloneTableInstancePool {
 public:
  static const int BLOCK_SIZE = 5000;  // items per block

  StandaloneTableInstancePool(bool negative, long long startId)
      : _nextId(startId), _negative(negative), _startId(startId) {
    addBlock();
  }
  StandaloneTableInstancePool(const StandaloneTableInstancePool&) = delete;
  StandaloneTableInstancePool& operator=(const StandaloneTableInstancePool&) = delete;

  ~StandaloneTableInstancePool() {
    for (T* block : _blocks) ::operator delete(static_cast<void*>(block));
  }

  long long getNewInstanceId() {
    if (!_freedIds.empty()) {
      const long long id = _freedIds.back();
      _freedIds.pop_back();
      return id;
    }
    const long long id = _nextId++;
    return _negative ? -id : id;
  }

  // The item of an id, creating missing blocks up to it. An id that no
  // getNewInstanceId() can produce (index below zero or beyond 2^31 blocks)
  // yields null.
  T* getInstance(long long id) {
    const long long index = (_negative ? -id : id) - _startId;
    if (index < 0 || index / BLOCK_SIZE > 0x7FFFFFFFLL) return nullptr;
    const long long block = index / BLOCK_SIZE;
    while (static_cast<long long>(_blocks.size()) <= block) addBlock();
    return &_blocks[static_cast<std::size_t>(block)][index % BLOCK_SIZE];
  }

  void freeInstance(long long id) {
    KELMORANT_ASSERT(_negative ? id <= _startId : id >= _startId);
    _freedIds.push_back(id);
  }

  void zeroAllInstances() {
    for (T* block : _blocks) {
      std::memset(static_cast<void*>(block), 0, sizeof(T) * BLOCK_SIZE);
    }
  }

  int getBlockCount() const { return static_cast<int>(_blocks.size()); }

 private:
  void addBlock() {
    T* block = static_cast<T*>(::operator new(sizeof(T) * BLOCK_SIZE));
    for (int i = 0; i < BLOCK_SIZE; ++i) new (&block[i]) T();
    _blocks.push_back(block);
  }

  std::vector<T*> _blocks;
  long long _nextId;  // kept in its positive form
  bool _negative;
  long long _startId;
  std::vector<long long> _freedIds;
};

#endif
