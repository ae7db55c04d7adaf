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
class PointerHashSet {
 public:
  typedef PHSEntry<T> Entry;

  PointerHashSet(int initialCapacity, float loadFactor)
      : _capacity(hashchains::initialCapacity(initialCapacity)),
        _count(0),
        _threshold(hashchains::thresholdFor(_capacity, loadFactor)),
        _loadFactor(loadFactor),
        _entryPool(new InstancePool<Entry>()) {
    _buckets = hashchains::allocateBuckets<Entry>(_capacity);
    _iterator = new PHSIterator<T>(this);
  }
  PointerHashSet(const PointerHashSet&) = delete;
  PointerHashSet& operator=(const PointerHashSet&) = delete;

  ~PointerHashSet() {
    hashchains::drain(_buckets, _capacity, [](Entry* entry) { delete entry; });
    delete[] _buckets;
    delete _entryPool;
    delete _iterator;
  }

  // False, and no change, for a member; otherwise adds it and answers true.
  bool add(T* value) {
    if (find(value) != nullptr) return false;
    if (hashchains::mustGrow(_count, _threshold)) rehash();
    const int bucket = bucketOf(value, _capacity);
    Entry* entry = _entryPool->getInstance();
    entry->initialize(value, _buckets[bucket]);
    _buckets[bucket] = entry;
    ++_count;
    return true;
  }

  bool contains(T* value) const { return find(value) != nullptr; }

  void remove(T* value) {
    Entry* entry = find(value);
    if (entry != nullptr) removeEntry(entry);
  }

  void clear() {
    hashchains::drain(_buckets, _capacity, [this](Entry* entry) { _entryPool->freeInstance(entry); });
    _count = 0;
  }

  void rehash() {
    hashchains::grow(_buckets, _capacity, _threshold, _loadFactor,
                     [](Entry* entry, int capacity) { return bucketOf(entry->getValue(), capacity); });
  }

  int size() const { return _count; }
  bool isEmpty() const { return _count == 0; }
  int getCapacity() const { return _capacity; }
  int getThreshold() const { return _threshold; }
  int getPooledEntryCount() const { return _entryPool->getFreeCount(); }

  // The set's own iterator, reset to its start; the caller does not delete it.
  PHSIterator<T>* getSinglePHSIterator() {
    _iterator->reset();
    return _iterator;
  }

 private:
  friend class PHSIterator<T>;

  static int bucketOf(const T* value, int capacity) {
    return hashchains::bucketOfLow32(reinterpret_cast<std::uintptr_t>(value), capacity);
  }

  Entry* find(const T* value) const {
    for (Entry* entry = _buckets[bucketOf(value, _capacity)]; entry != nullptr;
         entry = entry->getNext()) {
      if (entry->getValue() == value) return entry;
    }
    return nullptr;
  }

  void removeEntry(Entry* entry) {
    hashchains::unlink(&_buckets[bucketOf(entry->getValue(), _capacity)], entry);
    --_count;
    _entryPool->freeInstance(entry);
  }

  Entry** _buckets;
  int _capacity;
  int _count;
  int _threshold;
  float _loadFactor;
  InstancePool<Entry>* _entryPool;
  PHSIterator<T>* _iterator;
};

// Walks a PointerHashSet from the last bucket down, each chain from its head.
template <class T>
class PHSIterator {
 public:
  explicit PHSIterator(PointerHashSet<T>* set) : _set(set), _walk(set->_capacity) {}

  void reset() { _walk.reset(_set->_capacity); }
  bool hasNext() { return _walk.hasNext(_set->_buckets); }
  // The next element, or null at the end.
  T* next() {
    PHSEntry<T>* entry = _walk.next(_set->_buckets);
    return entry == nullptr ? nullptr : entry->getValue();
  }
  T* getLastReturned() const {
    PHSEntry<T>* last = _walk.lastReturned();
    return last == nullptr ? nullptr : last->getValue();
  }
  // Removes the element handed out last; nothing when there is none.
  void remove() {
    PHSEntry<T>* last = _walk.lastReturned();
    if (last == nullptr) return;
    _set->removeEntry(last);
    _walk.forgetLast();
  }

 private:
  PointerHashSet<T>* _set;
  hashchains::BucketWalk<PHSEntry<T>> _walk;
};

#endif
