#ifndef KELMORANT_SHARED_DV_HELPER_HASHMAP_H
#define KELMORANT_SHARED_DV_HELPER_HASHMAP_H

#include "shared/HashChains.h"
#include "shared/dv_helper/InstancePool.h"

namespace dv_helper {

template <class K, class V>
class HashMap;
template <class K, class V>
class HMIterator;

// Chain entry of dv_helper::HashMap. The key is not owned; the value is held
// by value. _nextInstance links the entry while it lies in the map's pool.
template <class K, class V>
class HMEntry {
 public:
  HMEntry() {}  // sets nothing: the map fills every field before use

  void initialize(K* key, V value, HMEntry* next) {
    _key = key;
    _value = value;
    _next = next;
  }
  K* getKey() const { return _key; }
  V getValue() const { return _value; }
  V setValue(V value) {
    V former = _value;
    _value = value;
    return former;
  }
  HMEntry* getNext() const { return _next; }
  void setNext(HMEntry* next) { _next = next; }
  HMEntry* getNextInstance() const { return _nextInstance; }
  void setNextInstance(HMEntry* next) { _nextInstance = next; }

 private:
  K* _key;
  V _value;
  HMEntry* _next;
  HMEntry* _nextInstance;
};

// The class-file library's content-keyed map: a constant-pool entry to its
// index (K = dravencor::CPInfo, V = int). The bucket is the key's virtual
// hashCode() modulo the capacity; a probe key matches a stored one when
// probe->equals(stored) answers true (the entries' own comparison taking a
// kelmorant::Object*). Values are plain V; an absent key reads as V() (0),
// so a stored 0 and absence look alike. Neither keys nor values are owned;
// entries come from the map's own pool. No locking.
template <class K, class V>
class HashMap {
 public:
  HashMap(int initialCapacity, float loadFactor)
      : _capacity(hashchains::initialCapacity(initialCapacity)),
        _count(0),
        _threshold(hashchains::thresholdFor(_capacity, loadFactor)),
        _loadFactor(loadFactor),
        _entryPool(new InstancePool<HMEntry<K, V>>()) {
    _buckets = hashchains::allocateBuckets<HMEntry<K, V>>(_capacity);
  }
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;

  ~HashMap() {
    hashchains::drain(_buckets, _capacity, [](HMEntry<K, V>* entry) { delete entry; });
    delete[] _buckets;
    delete _entryPool;
  }

  V get(K* key) {
    HMEntry<K, V>* entry = find(key);
    return entry == nullptr ? V() : entry->getValue();
  }

  V put(K* key, V value) {
    HMEntry<K, V>* entry = find(key);
    if (entry != nullptr) return entry->setValue(value);
    if (hashchains::mustGrow(_count, _threshold)) rehash();
    const int bucket = bucketOf(key, _capacity);
    entry = _entryPool->getInstance();
    entry->initialize(key, value, _buckets[bucket]);
    _buckets[bucket] = entry;
    ++_count;
    return V();
  }

  V remove(K* key) {
    HMEntry<K, V>* entry = find(key);
    if (entry == nullptr) return V();
    const V value = entry->getValue();
    removeEntry(entry);
    return value;
  }

  // As remove of the old key, then put of the new key when the value is not 0.
  V changeKey(K* oldKey, K* newKey) {
    const V value = remove(oldKey);
    if (value != V()) put(newKey, value);
    return value;
  }

  void clear() {
    hashchains::drain(_buckets, _capacity,
                      [this](HMEntry<K, V>* entry) { _entryPool->freeInstance(entry); });
    _count = 0;
  }

  void rehash() {
    hashchains::grow(_buckets, _capacity, _threshold, _loadFactor,
                     [](HMEntry<K, V>* entry, int capacity) {
                       return bucketOf(entry->getKey(), capacity);
                     });
  }

  int size() const { return _count; }
  bool isEmpty() const { return _count == 0; }
  int getCapacity() const { return _capacity; }
  int getThreshold() const { return _threshold; }
  float getLoadFactor() const {
    return static_cast<float>(_count) / static_cast<float>(_capacity);
  }
  int getNumCollisions() const { return hashchains::numCollisions(_buckets, _capacity); }
  float getAvgUsedBucketCharge() const {
    return hashchains::avgUsedBucketCharge(_buckets, _capacity);
  }

  // A new iterator in its start state; the caller deletes it.
  HMIterator<K, V>* getHMIterator() { return new HMIterator<K, V>(this); }

 private:
  friend class HMIterator<K, V>;

  static int bucketOf(K* key, int capacity) {
    return static_cast<int>(static_cast<unsigned int>(key->hashCode()) %
                            static_cast<unsigned int>(capacity));
  }

  HMEntry<K, V>* find(K* key) {
    for (HMEntry<K, V>* entry = _buckets[bucketOf(key, _capacity)]; entry != nullptr;
         entry = entry->getNext()) {
      if (key->equals(entry->getKey())) return entry;
    }
    return nullptr;
  }

  void removeEntry(HMEntry<K, V>* entry) {
    hashchains::unlink(&_buckets[bucketOf(entry->getKey(), _capacity)], entry);
    --_count;
    _entryPool->freeInstance(entry);
  }

  HMEntry<K, V>** _buckets;
  int _capacity;
  int _count;
  int _threshold;
  float _loadFactor;
  InstancePool<HMEntry<K, V>>* _entryPool;
};

// Walks a dv_helper::HashMap: buckets from the last down, each chain from its
// head. The map may change meanwhile only through remove().
template <class K, class V>
class HMIterator {
 public:
  explicit HMIterator(HashMap<K, V>* map) : _map(map), _walk(map->_capacity) {}

  void reset() { _walk.reset(_map->_capacity); }
  bool hasNext() { return _walk.hasNext(_map->_buckets); }
  // The next entry's value; V() (0) at the end.
  V next() {
    HMEntry<K, V>* entry = nextHMEntry();
    return entry == nullptr ? V() : entry->getValue();
  }
  HMEntry<K, V>* nextHMEntry() { return _walk.next(_map->_buckets); }
  V getLastReturned() const {
    HMEntry<K, V>* last = _walk.lastReturned();
    return last == nullptr ? V() : last->getValue();
  }
  // Removes the entry handed out last; does nothing when there is none.
  void remove() {
    HMEntry<K, V>* last = _walk.lastReturned();
    if (last == nullptr) return;
    _map->removeEntry(last);
    _walk.forgetLast();
  }

 private:
  HashMap<K, V>* _map;
  hashchains::BucketWalk<HMEntry<K, V>> _walk;
};

}  // namespace dv_helper

#endif
