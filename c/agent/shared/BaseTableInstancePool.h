#ifndef KELMORANT_SHARED_BASETABLEINSTANCEPOOL_H
#define KELMORANT_SHARED_BASETABLEINSTANCEPOOL_H

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "shared/BucketMemory.h"

// Pool of fixed-size records (the heap recording's allocation records)
// carved from blocks of BLOCK_SIZE items allocated at once (after the first,
// cut from 2 MB chunks of bucket memory). Returned items go out again before
// never-used ones; blocks are released only when the pool is destroyed, and
// item destructors never run. What "returned" means is the
// subclass's (TableInstancePool keeps a free list through the items' chain
// link). T must be default-constructible with a default constructor that
// clears its chain link. No locking.
//
// Virtual slots, in order: destructor, freeInstance, getFreedInstance.
template <class T>
class BaseTableInstancePool {
 public:
  static const int BLOCK_SIZE = 5000;  // items per block

  // A new pool already holds its first block.
  BaseTableInstancePool() : _currentBlock(nullptr), _nextIndex(0) { addBlock(); }
  BaseTableInstancePool(const BaseTableInstancePool&) = delete;
  BaseTableInstancePool& operator=(const BaseTableInstancePool&) = delete;

  virtual ~BaseTableInstancePool() {
    if (!_blocks.empty()) ::operator delete(static_cast<void*>(_blocks.front()));
    for (void* chunk : _chunks) releaseBucketMemory(chunk);
  }

  virtual void freeInstance(T* item) = 0;
  virtual T* getFreedInstance() = 0;

  // A returned item when there is one, unchanged; else the next never-used
  // item, starting a new block when the current one is used up. With
  // noCreate set a used-up block yields null and nothing is allocated.
  T* getInstance(bool noCreate = false) {
    T* item = getFreedInstance();
    if (item != nullptr) return item;
    if (_nextIndex == BLOCK_SIZE && !noCreate) addBlock();
    if (_nextIndex >= BLOCK_SIZE) return nullptr;
    return &_currentBlock[_nextIndex++];
  }

  // Sets every byte of every block to zero, items in use included.
  void zeroAllInstances() {
    for (T* block : _blocks) {
      std::memset(static_cast<void*>(block), 0, sizeof(T) * BLOCK_SIZE);
    }
  }

  int getBlockCount() const { return static_cast<int>(_blocks.size()); }
  int getNextIndex() const { return _nextIndex; }
  T* getCurrentBlock() const { return _currentBlock; }

 private:
  // The first block alone; the others are cut from chunks of CHUNK_SIZE
  // bytes on huge pages, so that a pool of many records, read at random by
  // the object table, rarely adds a page walk to a record's cache miss.
  void addBlock() {
    const std::size_t bytes = sizeof(T) * BLOCK_SIZE;
    T* block;
    if (_blocks.empty() || bytes > CHUNK_SIZE) {
      block = static_cast<T*>(::operator new(bytes));
    } else {
      if (_chunks.empty() || _chunkUsed + bytes > CHUNK_SIZE) {
        _chunks.push_back(allocateBucketMemory(CHUNK_SIZE));
        _chunkUsed = 0;
      }
      block = reinterpret_cast<T*>(static_cast<char*>(_chunks.back()) + _chunkUsed);
      _chunkUsed += (bytes + 63) & ~std::size_t{63};
    }
    for (int i = 0; i < BLOCK_SIZE; ++i) new (&block[i]) T();
    _blocks.push_back(block);
    _currentBlock = block;
    _nextIndex = 0;
  }

  static constexpr std::size_t CHUNK_SIZE = std::size_t{2} << 20;

  std::vector<T*> _blocks;
  std::vector<void*> _chunks;  // each holds whole blocks from its start
  std::size_t _chunkUsed = 0;
  T* _currentBlock;
  int _nextIndex;  // 0 to BLOCK_SIZE; BLOCK_SIZE means the block is used up
};

#endif
