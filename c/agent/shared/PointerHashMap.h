#ifndef KELMORANT_SHARED_POINTERHASHMAP_H
#define KELMORANT_SHARED_POINTERHASHMAP_H

#include <cstdint>
#include <new>
#include <type_traits>

#include "shared/HashChains.h"
#include "shared/StringUtil.h"

template <class V, class K>
class PointerHashMap;
template <class V, class K>
class PHMIterator;

namespace phm_detail {
// A key as the 64-bit value that is hashed and compared.
template <class K>
inline unsigned long long keyBits(K key) {
  if constexpr (std::is_pointer_v<K>) {
    return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(key));
  } else {
    return static_cast<unsigned long long>(key);
  }
}
}  // namespace phm_detail

// Chain entry of PointerHashMap: key, value (not owned) and chain successor.
template <class V, class K>
class PHMEntry {
 public:
  PHMEntry() {}  // sets nothing: initialize fills every field

  void initialize(K key, V* value, PHMEntry* next) {
    _key = key;
    _value = value;
    _next = next;
  }
  K getKey() const { return _key; }
  V* getValue() const { return _value; }
  V* setValue(V* value) {
    V* former = _value;
    _value = value;
    return former;
  }
  PHMEntry* getNext() const { return _next; }
  void setNext(PHMEntry* next) { _next = next; }

 private:
  K _key;
  V* _value;
  PHMEntry* _next;
};

// Chained hash map from a pointer-sized identity (a VM id, an object, a
// thread, one of the agent's records) to a pointer to V (void for untyped
// values, where some owners keep an integer). The key is hashed as 64 bits
// folded to 32 and mixed (getIndex), and compared on all 64 bits. The map
// owns its buckets and entries (one allocated per key), never the values;
// absence and a null value read alike. Growth, when threshold > 0, makes
// 2n+1 buckets; load factor 0 keeps the size fixed. Iteration runs from the
// last bucket down, each chain from the entry added last. No locking: the
// owner guards the map, and changes it during a walk only through the
// iterator's remove().
template <class V, class K = void*>
class PointerHashMap {
 public:
  typedef PHMEntry<V, K> Entry;

  PointerHashMap(int initialCapacity, float loadFactor)
      : _capacity(hashchains::initialCapacity(initialCapacity)),
        _count(0),
        _threshold(hashchains::thresholdFor(_capacity, loadFactor)),
        _loadFactor(loadFactor) {
    _buckets = hashchains::allocateBuckets<Entry>(_capacity);
  }
  PointerHashMap(const PointerHashMap&) = delete;
  PointerHashMap& operator=(const PointerHashMap&) = delete;

  ~PointerHashMap() {
    clear();
    delete[] _buckets;
  }

  V* get(K key) const {
    const Entry* entry = find(key);
    return entry == nullptr ? nullptr : entry->getValue();
  }

  // Replaces a present key's value and returns the former one; otherwise
  // adds the key (growing first when due) and returns null.
  V* put(K key, V* value) {
    Entry* entry = find(key);
    if (entry != nullptr) return entry->setValue(value);
    if (hashchains::mustGrow(_count, _threshold)) rehash();
    const int bucket = bucketOf(key, _capacity);
    entry = new Entry();
    entry->initialize(key, value, _buckets[bucket]);
    _buckets[bucket] = entry;
    ++_count;
    return nullptr;
  }

  V* remove(K key) {
    Entry* entry = find(key);
    if (entry == nullptr) return nullptr;
    V* value = entry->getValue();
    removeEntry(entry);
    return value;
  }

  // Moves the old key's value to the new key and returns it. An absent old
  // key changes nothing; one whose value is null is dropped and nothing is
  // added. A present new key is overwritten (its value is neither returned
  // nor freed).
  V* changeKey(K oldKey, K newKey) {
    Entry* entry = find(oldKey);
    if (entry == nullptr) return nullptr;
    V* value = entry->getValue();
    removeEntry(entry);
    if (value == nullptr) return nullptr;
    put(newKey, value);
    return value;
  }

  void clear() {
    hashchains::drain(_buckets, _capacity, [](Entry* entry) { delete entry; });
    _count = 0;
  }

  // As clear(), destroying every non-null value first. Only for values that
  // were allocated one by one with new and belong to nobody else.
  void deleteValues() {
    hashchains::drain(_buckets, _capacity, [](Entry* entry) {
      V* value = entry->getValue();
      if (value != nullptr) {
        if constexpr (std::is_void_v<V>) {
          ::operator delete(value);
        } else {
          delete value;
        }
      }
      delete entry;
    });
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
  // The present fill (count / capacity), not the construction factor.
  float getLoadFactor() const {
    return static_cast<float>(_count) / static_cast<float>(_capacity);
  }
  int getNumCollisions() const { return hashchains::numCollisions(_buckets, _capacity); }
  float getAvgUsedBucketCharge() const {
    return hashchains::avgUsedBucketCharge(_buckets, _capacity);
  }

  // A new iterator in its start state; the caller deletes it.
  PHMIterator<V, K>* getPHMIterator() { return new PHMIterator<V, K>(this); }

 private:
  friend class PHMIterator<V, K>;

  static int bucketOf(K key, int capacity) {
    return getIndex(static_cast<long long>(phm_detail::keyBits(key)), capacity);
  }

  Entry* find(K key) const {
    const unsigned long long bits = phm_detail::keyBits(key);
    for (Entry* entry = _buckets[bucketOf(key, _capacity)]; entry != nullptr;
         entry = entry->getNext()) {
      if (phm_detail::keyBits(entry->getKey()) == bits) return entry;
    }
    return nullptr;
  }

  void removeEntry(Entry* entry) {
    hashchains::unlink(&_buckets[bucketOf(entry->getKey(), _capacity)], entry);
    --_count;
    delete entry;
  }

  Entry** _buckets;
  int _capacity;
  int _count;
  int _threshold;
  float _loadFactor;
};

// Walks a PointerHashMap from the last bucket down, each chain from its head.
// A null value and the end look alike to next(): ask hasNext() first.
template <class V, class K>
class PHMIterator {
 public:
  explicit PHMIterator(PointerHashMap<V, K>* map) : _map(map), _walk(map->_capacity) {}

  void reset() { _walk.reset(_map->_capacity); }
  bool hasNext() { return _walk.hasNext(_map->_buckets); }
  V* next() {
    PHMEntry<V, K>* entry = nextPHMEntry();
    return entry == nullptr ? nullptr : entry->getValue();
  }
  PHMEntry<V, K>* nextPHMEntry() { return _walk.next(_map->_buckets); }
  // The value handed out last; null before the first and after remove().
  V* getLastReturned() const {
    PHMEntry<V, K>* last = _walk.lastReturned();
    return last == nullptr ? nullptr : last->getValue();
  }
  // Removes the entry handed out last; does nothing when there is none.
  void remove() {
    PHMEntry<V, K>* last = _walk.lastReturned();
    if (last == nullptr) return;
    _map->removeEntry(last);
    _walk.forgetLast();
  }

 private:
  PointerHashMap<V, K>* _map;
  hashchains::BucketWalk<PHMEntry<V, K>> _walk;
};

#endif
