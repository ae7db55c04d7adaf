#ifndef KELMORANT_SHARED_HASHMAP_H
#define KELMORANT_SHARED_HASHMAP_H

#include "shared/HashChains.h"
#include "shared/InstancePool.h"

template <class K, class V>
class HashMap;
template <class K, class V>
class HMIterator;

// Chain entry of HashMap; _nextInstance links it while it lies in the map's
// entry pool.
template <class K, class V>
class HMEntry {
 public:
  HMEntry() {}  // sets nothing: the map fills every field before use

  void initialize(K* key, V* value, HMEntry* next) {
    _key = key;
    _value = value;
    _next = next;
  }
  K* getKey() const { return _key; }
  V* getValue() const { return _value; }
  V* setValue(V* value) {
    V* former = _value;
    _value = value;
    return former;
  }
  HMEntry* getNext() const { return _next; }
  void setNext(HMEntry* next) { _next = next; }
  HMEntry* getNextInstance() const { return _nextInstance; }
  void setNextInstance(HMEntry* next) { _nextInstance = next; }

 private:
  K* _key;
  V* _value;
  HMEntry* _next;
  HMEntry* _nextInstance;
};

// Chained hash map for keys compared by content (kelmorant::String names,
// method keys, graph edges). K offers hashCode() (32 bits; equal keys hash
// alike, and a key's content does not change while the map holds it) and
// equals(K*), called on the probe key with the stored key. The bucket is the
// hash code modulo the capacity, unmixed. Keys and values are never owned; a
// put under an equal key keeps the stored key object. Entries come from the
// map's own pool, so removing and re-adding allocates nothing. Growth and
// iteration as PointerHashMap (2n+1 buckets, last bucket first). No locking.
template <class K, class V>
class HashMap {
 public:
  typedef HMEntry<K, V> Entry;

  HashMap(int initialCapacity, float loadFactor)
      : _capacity(hashchains::initialCapacity(initialCapacity)),
        _count(0),
        _threshold(hashchains::thresholdFor(_capacity, loadFactor)),
        _loadFactor(loadFactor),
        _entryPool(new InstancePool<Entry>()) {
    _buckets = hashchains::allocateBuckets<Entry>(_capacity);
  }
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;

  ~HashMap() {
    hashchains::drain(_buckets, _capacity, [](Entry* entry) { delete entry; });
    delete[] _buckets;
    delete _entryPool;
  }

  V* get(K* key) {
    Entry* entry = find(key);
    return entry == nullptr ? nullptr : entry->getValue();
  }

  V* put(K* key, V* value) {
    Entry* entry = find(key);
    if (entry != nullptr) return entry->setValue(value);
    if (hashchains::mustGrow(_count, _threshold)) rehash();
    const int bucket = bucketOf(key, _capacity);
    entry = _entryPool->getInstance();
    entry->initialize(key, value, _buckets[bucket]);
    _buckets[bucket] = entry;
    ++_count;
    return nullptr;
  }

  V* remove(K* key) {
    Entry* entry = find(key);
    if (entry == nullptr) return nullptr;
    V* value = entry->getValue();
    removeEntry(entry);
    return value;
  }

  // As remove of the old key, then put of the new key when the value is not
  // null; returns the value.
  V* changeKey(K* oldKey, K* newKey) {
    V* value = remove(oldKey);
    if (value != nullptr) put(newKey, value);
    return value;
  }

  void clear() {
    hashchains::drain(_buckets, _capacity, [this](Entry* entry) { _entryPool->freeInstance(entry); });
    _count = 0;
  }

  void rehash() {
    hashchains::grow(_buckets, _capacity, _threshold, _loadFactor,
                     [](Entry* entry, int capacity) { return bucketOf(entry->getKey(), capacity); });
  }

  int size() const { return _count; }
  bool isEmpty() const { return _count == 0; }
  int getCapacity() const { return _capacity; }
  int getThreshold() const { return _threshold; }
  int getPooledEntryCount() const { return _entryPool->getFreeCount(); }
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

  Entry* find(K* key) {
    for (Entry* entry = _buckets[bucketOf(key, _capacity)]; entry != nullptr;
         entry = entry->getNext()) {
      if (key->equals(entry->getKey())) return entry;
    }
    return nullptr;
  }

  void removeEntry(Entry* entry) {
    hashchains::unlink(&_buckets[bucketOf(entry->getKey(), _capacity)], entry);
    --_count;
    _entryPool->freeInstance(entry);
  }

  Entry** _buckets;
  int _capacity;
  int _count;
  int _threshold;
  float _loadFactor;
  InstancePool<Entry>* _entryPool;
};

// Walks a HashMap from the last bucket down, each chain from its head.
template <class K, class V>
class HMIterator {
 public:
  explicit HMIterator(HashMap<K, V>* map) : _map(map), _walk(map->_capacity) {}

  void reset() { _walk.reset(_map->_capacity); }
  bool hasNext() { return _walk.hasNext(_map->_buckets); }
  V* next() {
    HMEntry<K, V>* entry = nextHMEntry();
    return entry == nullptr ? nullptr : entry->getValue();
  }
  HMEntry<K, V>* nextHMEntry() { return _walk.next(_map->_buckets); }
  V* getLastReturned() const {
    HMEntry<K, V>* last = _walk.lastReturned();
    return last == nullptr ? nullptr : last->getValue();
  }
  // Removes the entry handed out last into the entry pool; nothing when none.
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

#endif
