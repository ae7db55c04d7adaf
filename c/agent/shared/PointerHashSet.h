#ifndef KELMORANT_SHARED_POINTERHASHSET_H
#define KELMORANT_SHARED_POINTERHASHSET_H

#include <cstdint>

#include "shared/HashChains.h"
#include "shared/InstancePool.h"

template <class T>
class PointerHashSet;
template <class T>
class PHSIterator;

// Chain entry of PointerHashSet; _nextInstance links it in the entry pool.
template <class T>
class PHSEntry {
 public:
  PHSEntry() {}  // sets nothing: the set fills every field before use

  void initialize(T* value, PHSEntry* next) {
    _value = value;
    _next = next;
  }
  T* getValue() const { return _value; }
  T* setValue(T* value) {
    T* former = _value;
    _value = value;
    return former;
  }
  PHSEntry* getNext() const { return _next; }
  void setNext(PHSEntry* next) { _next = next; }
  PHSEntry* getNextInstance() const { return _nextInstance; }
  void setNextInstance(PHSEntry* next) { _nextInstance = next; }

 private:
  T* _value;
  PHSEntry* _next;
  PHSEntry* _nextInstance;
};

// Chained set of pointers, membership by identity (T is void for untyped
// elements, which may be small integers). The bucket is the pointer's low
// 32 bits modulo the capacity. Entries come from the set's own pool. The set
// carries one iterator of its own, handed out (reset) by
// getSinglePHSIterator() without allocating, so one walk at a time; during a
// walk the set changes only through that iterator's remove(). Growth and
// iteration as PointerHashMap (2n+1 buckets, last bucket first). No locking.
template <class T>
class PointerHashSet : public hashchains::Table<PHSEntry<T>> {
 public:
  typedef PHSEntry<T> Entry;

  PointerHashSet(int initialCapacity, float loadFactor)
      : hashchains::Table<Entry>(initialCapacity, loadFactor),
        _entryPool(new InstancePool<Entry>()),
        _iterator(new PHSIterator<T>(this)) {}

  ~PointerHashSet() {
    this->drainAll([](Entry* entry) { delete entry; });
    delete _entryPool;
    delete _iterator;
  }

  // False, and no change, for a member; otherwise adds it and answers true.
  bool add(T* value) {
    if (find(value) != nullptr) return false;
    Entry* entry = _entryPool->getInstance();
    entry->initialize(value, nullptr);
    this->link(entry, entryBucket);
    return true;
  }

  bool contains(T* value) const { return find(value) != nullptr; }

  void remove(T* value) {
    Entry* entry = find(value);
    if (entry != nullptr) removeEntry(entry);
  }

  void clear() {
    this->drainAll([this](Entry* entry) { _entryPool->freeInstance(entry); });
  }

  void rehash() { this->regrow(entryBucket); }

  int getPooledEntryCount() const { return _entryPool->getFreeCount(); }

  // The set's own iterator, reset to its start; the caller does not delete it.
  PHSIterator<T>* getSinglePHSIterator() {
    _iterator->reset();
    return _iterator;
  }

 private:
  friend class hashchains::Iterator<PointerHashSet, Entry, T*>;

  static int bucketOf(const T* value, int capacity) {
    return hashchains::bucketOfLow32(reinterpret_cast<std::uintptr_t>(value), capacity);
  }
  static int entryBucket(Entry* entry, int capacity) { return bucketOf(entry->getValue(), capacity); }

  Entry* find(const T* value) const {
    for (Entry* entry = this->head(bucketOf(value, this->getCapacity())); entry != nullptr;
         entry = entry->getNext()) {
      if (entry->getValue() == value) return entry;
    }
    return nullptr;
  }

  void removeEntry(Entry* entry) {
    this->unlinkEntry(entry, entryBucket);
    _entryPool->freeInstance(entry);
  }

  InstancePool<Entry>* _entryPool;
  PHSIterator<T>* _iterator;
};

// Walks a PointerHashSet from the last bucket down, each chain from its head.
template <class T>
class PHSIterator : public hashchains::Iterator<PointerHashSet<T>, PHSEntry<T>, T*> {
 public:
  using hashchains::Iterator<PointerHashSet<T>, PHSEntry<T>, T*>::Iterator;
};

#endif
