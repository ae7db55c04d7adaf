#ifndef KELMORANT_SHARED_OPTHASHTABLE_H
#define KELMORANT_SHARED_OPTHASHTABLE_H

#include "shared/BucketMemory.h"
#include "shared/HashChains.h"
#include "shared/PointerHashMap.h"

// Intrusive hash table: the items are their own entries, so putting and
// removing allocate nothing (the heap recording's table of live objects).
// Item offers getKey() (a K), setKey(K), getNext() (static_casts to Item*)
// and setNext(Item*); the table touches no other part of an item. The chain
// link is also the link of a TableInstancePool's free list, so an item enters
// the table only after it was taken from its pool and leaves it before it
// goes back. Keys need not be unique: the item put last is found first.
// The bucket is the key's low 32 bits modulo the capacity; growth and
// iteration follow the other maps (2n+1 buckets, last bucket first). The
// table owns only its bucket array, kept in bucket memory (huge pages when
// large). No locking: the owner holds its monitor, and does not change the
// table during a walk.
template <class K, class Item>
class OptHashTable {
 public:
  class Iterator {
   public:
    explicit Iterator(OptHashTable* table) : _table(table), _walk(table->_capacity) {}
    bool hasNext() { return _walk.hasNext(_table->_buckets); }
    // The next item, or null at the end.
    Item* next() { return _walk.next(_table->_buckets); }

   private:
    OptHashTable* _table;
    hashchains::BucketWalk<Item> _walk;
  };

  OptHashTable(int initialCapacity, float loadFactor)
      : _capacity(hashchains::initialCapacity(initialCapacity)),
        _count(0),
        _threshold(hashchains::thresholdFor(_capacity, loadFactor)),
        _loadFactor(loadFactor) {
    _buckets = hashchains::allocateLargeBuckets<Item>(_capacity);
  }
  OptHashTable(const OptHashTable&) = delete;
  OptHashTable& operator=(const OptHashTable&) = delete;

  // Frees the bucket array; the items are their pools'.
  ~OptHashTable() { hashchains::releaseLargeBuckets(_buckets); }

  // The item put last under the key, or null.
  Item* get(K key) const {
    const unsigned long long bits = phm_detail::keyBits(key);
    for (Item* item = _buckets[bucketOf(key, _capacity)]; item != nullptr;
         item = hashchains::nextOf(item)) {
      if (phm_detail::keyBits(item->getKey()) == bits) return item;
    }
    return nullptr;
  }

  // Adds the item under its own key and returns null; an item that is
  // already in the table stays where it is and is returned.
  Item* put(Item* item) {
    int bucket = bucketOf(item->getKey(), _capacity);
    for (Item* present = _buckets[bucket]; present != nullptr; present = hashchains::nextOf(present)) {
      if (present == item) return item;
    }
    if (hashchains::mustGrow(_count, _threshold)) {
      rehash();
      bucket = bucketOf(item->getKey(), _capacity);
    }
    item->setNext(_buckets[bucket]);
    _buckets[bucket] = item;
    ++_count;
    return nullptr;
  }

  // Unlinks and returns the item put last under the key (not freed, its
  // fields as they were), or null.
  // One walk of the chain finds and unlinks it.
  Item* remove(K key) {
    const unsigned long long bits = phm_detail::keyBits(key);
    Item** head = &_buckets[bucketOf(key, _capacity)];
    Item* previous = nullptr;
    for (Item* item = *head; item != nullptr; previous = item, item = hashchains::nextOf(item)) {
      if (phm_detail::keyBits(item->getKey()) != bits) continue;
      if (previous == nullptr) {
        *head = hashchains::nextOf(item);
      } else {
        previous->setNext(hashchains::nextOf(item));
      }
      --_count;
      return item;
    }
    return nullptr;
  }

  // Re-keys the item of the old key and puts it back in front of any item
  // with the new key; null when the old key is absent.
  Item* changeKey(K oldKey, K newKey) {
    Item* item = remove(oldKey);
    if (item == nullptr) return nullptr;
    item->setKey(newKey);
    put(item);
    return item;
  }

  void rehash() {
    hashchains::grow(
        _buckets, _capacity, _threshold, _loadFactor,
        [](Item* item, int capacity) { return bucketOf(item->getKey(), capacity); },
        hashchains::allocateLargeBuckets<Item>, hashchains::releaseLargeBuckets<Item>);
  }

  // Deletes every item and empties the table. Only for items allocated one
  // by one with new, never for items of a table pool.
  void deleteValues() {
    hashchains::drain(_buckets, _capacity, [](Item* item) { delete item; });
    _count = 0;
  }

  int size() const { return _count; }
  bool isEmpty() const { return _count == 0; }
  int getCapacity() const { return _capacity; }
  int getThreshold() const { return _threshold; }

  // Hands every item to visit in the iterator's order (buckets from the
  // last down, each chain from its head); visit must not change the table.
  // The walk prefetches the head item of a bucket some buckets ahead: a
  // large table's items lie anywhere in memory, and a walk that waits for
  // each one's cache miss in turn takes several times as long.
  template <class Visit>
  void forEach(Visit visit) const {
    constexpr int kAhead = 32;
    for (int i = _capacity - 1; i >= 0; --i) {
      // The heads two distances ahead, their successors (by then cached
      // heads tell where they are) one distance ahead.
      if (i >= 2 * kAhead && _buckets[i - 2 * kAhead] != nullptr) __builtin_prefetch(_buckets[i - 2 * kAhead]);
      if (i >= kAhead && _buckets[i - kAhead] != nullptr) {
        if (Item* second = hashchains::nextOf(_buckets[i - kAhead])) __builtin_prefetch(second);
      }
      for (Item* item = _buckets[i]; item != nullptr; item = hashchains::nextOf(item)) visit(item);
    }
  }

  // A new iterator in its start state; the caller deletes it.
  Iterator* getIterator() { return new Iterator(this); }

 private:
  static int bucketOf(K key, int capacity) {
    return hashchains::bucketOfLow32(phm_detail::keyBits(key), capacity);
  }

  Item** _buckets;
  int _capacity;
  int _count;
  int _threshold;
  float _loadFactor;
};

#endif
