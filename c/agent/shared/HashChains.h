#ifndef KELMORANT_SHARED_HASHCHAINS_H
#define KELMORANT_SHARED_HASHCHAINS_H

// The chained-bucket mechanics that every hash container of the agent shares:
// sizing, the growth rule, unlinking, the iteration walk and the statistics.
// The containers differ only in how a key selects its bucket and how keys
// compare. An entry type E offers getNext() (a pointer that static_casts to
// E*) and setNext(E*).
//
// Chain heads are stored with release and loaded with acquire, so a map
// that never grows (load factor 0) can be read without its owner's lock
// while the owner links entries (shared/Publication.h); its entries publish
// their links and values the same way. A growing map is read under the lock.
//
// Growth and iteration orders are part of what callers rely on (answers are
// compared byte for byte), so they are stated here once:
//  - a new key grows the table first when threshold > 0 and count >= threshold;
//  - growth makes 2n+1 buckets and re-links every entry, walking the old
//    buckets from the last down and each chain from its head, to the head of
//    its new bucket;
//  - iteration walks the buckets from the last down, each chain from its head.
#include "shared/Publication.h"

namespace hashchains {

inline int initialCapacity(int requested) { return requested == 0 ? 1 : requested; }

// capacity * loadFactor in 32-bit float arithmetic, truncated toward zero.
inline int thresholdFor(int capacity, float loadFactor) {
  const float product = static_cast<float>(capacity) * loadFactor;
  return static_cast<int>(product);
}

inline bool mustGrow(int count, int threshold) { return threshold > 0 && count >= threshold; }

inline int bucketOfLow32(unsigned long long key, int capacity) {
  return static_cast<int>(static_cast<unsigned int>(key) % static_cast<unsigned int>(capacity));
}

template <class E>
E** allocateBuckets(int capacity) {
  return new E*[static_cast<unsigned int>(capacity)]();
}

template <class E>
E* nextOf(const E* entry) {
  return static_cast<E*>(entry->getNext());
}

// Grows to 2 * capacity + 1 buckets. bucketOf(entry, newCapacity) selects an
// entry's new bucket; allocate(capacity) makes a zeroed bucket array and
// release(buckets) frees the old one, for a container that keeps its array
// in memory of its own kind.
template <class E, class BucketOf, class Allocate, class Release>
void grow(E**& buckets, int& capacity, int& threshold, float loadFactor, BucketOf bucketOf, Allocate allocate,
          Release release) {
  const int newCapacity = 2 * capacity + 1;
  E** newBuckets = allocate(newCapacity);
  for (int i = capacity - 1; i >= 0; --i) {
    E* entry = buckets[i];
    while (entry != nullptr) {
      E* next = nextOf(entry);
      const int bucket = bucketOf(entry, newCapacity);
      entry->setNext(newBuckets[bucket]);
      newBuckets[bucket] = entry;
      entry = next;
    }
  }
  release(buckets);
  buckets = newBuckets;
  capacity = newCapacity;
  threshold = thresholdFor(newCapacity, loadFactor);
}

template <class E, class BucketOf>
void grow(E**& buckets, int& capacity, int& threshold, float loadFactor, BucketOf bucketOf) {
  grow(buckets, capacity, threshold, loadFactor, bucketOf, allocateBuckets<E>, [](E** old) { delete[] old; });
}

// Takes target (compared by identity) out of the chain that starts at *head.
template <class E>
bool unlink(E** head, const E* target) {
  E* previous = nullptr;
  for (E* entry = *head; entry != nullptr; previous = entry, entry = nextOf(entry)) {
    if (entry != target) continue;
    if (previous == nullptr) {
      publication::storeRelease(*head, nextOf(entry));
    } else {
      previous->setNext(nextOf(entry));
    }
    return true;
  }
  return false;
}

// Empties every bucket, last to first and each chain from its head, handing
// each entry to release.
template <class E, class Release>
void drain(E** buckets, int capacity, Release release) {
  for (int i = capacity - 1; i >= 0; --i) {
    E* entry = buckets[i];
    buckets[i] = nullptr;
    while (entry != nullptr) {
      E* next = nextOf(entry);
      release(entry);
      entry = next;
    }
  }
}

template <class E>
int chainLength(const E* entry) {
  int length = 0;
  for (; entry != nullptr; entry = nextOf(entry)) ++length;
  return length;
}

// The number of entries in buckets that hold two or more.
template <class E>
int numCollisions(E* const* buckets, int capacity) {
  int collisions = 0;
  for (int i = 0; i < capacity; ++i) {
    const int length = chainLength(buckets[i]);
    if (length > 1) collisions += length;
  }
  return collisions;
}

// Entries divided by non-empty buckets; 0/0 (not a number) without entries.
template <class E>
float avgUsedBucketCharge(E* const* buckets, int capacity) {
  float entries = 0.0f;
  float usedBuckets = 0.0f;
  for (int i = 0; i < capacity; ++i) {
    const int length = chainLength(buckets[i]);
    if (length > 0) {
      entries += static_cast<float>(length);
      usedBuckets += 1.0f;
    }
  }
  return entries / usedBuckets;
}

// The iteration state shared by every iterator: the bucket below which the
// scan goes on, the entry to hand out next and the one handed out last.
template <class E>
class BucketWalk {
 public:
  explicit BucketWalk(int capacity) { reset(capacity); }

  void reset(int capacity) {
    _index = capacity;
    _next = nullptr;
    _last = nullptr;
  }

  bool hasNext(E* const* buckets) {
    while (_next == nullptr && _index > 0) {
      --_index;
      _next = publication::loadAcquire(buckets[_index]);
    }
    return _next != nullptr;
  }

  // The next entry, or null at the end (the last returned entry then stays).
  E* next(E* const* buckets) {
    if (!hasNext(buckets)) return nullptr;
    _last = _next;
    _next = nextOf(_next);
    return _last;
  }

  E* lastReturned() const { return _last; }
  void forgetLast() { _last = nullptr; }

 private:
  int _index;
  E* _next;
  E* _last;
};

// The bucket array and counters of a container, with what every container
// does alike: sizing, linking a new entry, unlinking one, growth and the
// statistics. The container chooses buckets: bucketOf(entry, capacity).
template <class E>
class Table {
 public:
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  int size() const { return _count; }
  bool isEmpty() const { return _count == 0; }
  int getCapacity() const { return _capacity; }
  int getThreshold() const { return _threshold; }
  // The present fill (count / capacity), not the construction factor.
  float getLoadFactor() const {
    return static_cast<float>(_count) / static_cast<float>(_capacity);
  }
  int getNumCollisions() const { return numCollisions(_buckets, _capacity); }
  float getAvgUsedBucketCharge() const { return avgUsedBucketCharge(_buckets, _capacity); }

  E* const* buckets() const { return _buckets; }

 protected:
  Table(int capacity, float loadFactor)
      : _buckets(nullptr),
        _capacity(initialCapacity(capacity)),
        _count(0),
        _threshold(thresholdFor(_capacity, loadFactor)),
        _loadFactor(loadFactor) {
    _buckets = allocateBuckets<E>(_capacity);
  }
  ~Table() { delete[] _buckets; }

  E* head(int bucket) const { return publication::loadAcquire(_buckets[bucket]); }

  // Links a new entry at the head of its bucket, growing the table first
  // when due.
  template <class BucketOf>
  void link(E* entry, BucketOf bucketOf) {
    if (mustGrow(_count, _threshold)) regrow(bucketOf);
    E*& bucketHead = _buckets[bucketOf(entry, _capacity)];
    entry->setNext(bucketHead);
    // The entry is whole before a reader without the lock can reach it.
    publication::storeRelease(bucketHead, entry);
    ++_count;
  }

  template <class BucketOf>
  void unlinkEntry(E* entry, BucketOf bucketOf) {
    unlink(&_buckets[bucketOf(entry, _capacity)], entry);
    --_count;
  }

  template <class BucketOf>
  void regrow(BucketOf bucketOf) {
    grow(_buckets, _capacity, _threshold, _loadFactor, bucketOf);
  }

  // Empties the table, handing every entry to release.
  template <class Release>
  void drainAll(Release release) {
    drain(_buckets, _capacity, release);
    _count = 0;
  }

 private:
  E** _buckets;
  int _capacity;
  int _count;
  int _threshold;
  float _loadFactor;
};

// The iterator every container hands out: buckets from the last down, each
// chain from its head; the container changes meanwhile only through
// remove(). Owner derives from Table<E> and offers removeEntry(E*); Value is
// what an entry's getValue() gives, and Value() marks the end.
template <class Owner, class E, class Value>
class Iterator {
 public:
  explicit Iterator(Owner* owner) : _owner(owner), _walk(owner->getCapacity()) {}

  void reset() { _walk.reset(_owner->getCapacity()); }
  bool hasNext() { return _walk.hasNext(_owner->buckets()); }
  // The next value; Value() at the end (a stored Value() looks alike: ask
  // hasNext() first).
  Value next() {
    E* entry = nextEntry();
    return entry == nullptr ? Value() : entry->getValue();
  }
  E* nextEntry() { return _walk.next(_owner->buckets()); }
  // The value handed out last; Value() before the first and after remove().
  Value getLastReturned() const {
    E* last = _walk.lastReturned();
    return last == nullptr ? Value() : last->getValue();
  }
  // Removes the entry handed out last; does nothing when there is none.
  void remove() {
    E* last = _walk.lastReturned();
    if (last == nullptr) return;
    _owner->removeEntry(last);
    _walk.forgetLast();
  }

 private:
  Owner* _owner;
  BucketWalk<E> _walk;
};

}  // namespace hashchains

#endif
