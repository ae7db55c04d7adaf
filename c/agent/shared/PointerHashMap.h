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
// Value and successor are published (shared/Publication.h): a fixed-size map
// is read without a lock while its owner changes it.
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
  publication::Published<V*> _value;
  publication::Published<PHMEntry*> _next;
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
// iterator's remove(). A map of fixed size may be read without the owner's
// lock while the owner adds and replaces values (entries and chain heads are
// published). A removed entry is freed at once, while such a reader may
// still stand on it.
template <class V, class K = void*>
class PointerHashMap : public hashchains::Table<PHMEntry<V, K>> {
 public:
  typedef PHMEntry<V, K> Entry;

  PointerHashMap(int initialCapacity, float loadFactor) : hashchains::Table<Entry>(initialCapacity, loadFactor) {}

  ~PointerHashMap() { clear(); }

  V* get(K key) const {
    const Entry* entry = find(key);
    return entry == nullptr ? nullptr : entry->getValue();
  }

  // Replaces a present key's value and returns the former one; otherwise
  // adds the key (growing first when due) and returns null.
  V* put(K key, V* value) {
    Entry* entry = find(key);
    if (entry != nullptr) return entry->setValue(value);
    entry = new Entry();
    entry->initialize(key, value, nullptr);
    this->link(entry, entryBucket);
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
    this->drainAll([](Entry* entry) { delete entry; });
  }

  // As clear(), destroying every non-null value first. Only for values that
  // were allocated one by one with new and belong to nobody else.
  void deleteValues() {
    this->drainAll([](Entry* entry) {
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
  }

  void rehash() { this->regrow(entryBucket); }

  // A new iterator in its start state; the caller deletes it.
  PHMIterator<V, K>* getPHMIterator() { return new PHMIterator<V, K>(this); }

 private:
  friend class hashchains::Iterator<PointerHashMap, Entry, V*>;

  static int bucketOf(K key, int capacity) {
    return getIndex(static_cast<long long>(phm_detail::keyBits(key)), capacity);
  }
  static int entryBucket(Entry* entry, int capacity) { return bucketOf(entry->getKey(), capacity); }

  Entry* find(K key) const {
    const unsigned long long bits = phm_detail::keyBits(key);
    for (Entry* entry = this->head(bucketOf(key, this->getCapacity())); entry != nullptr;
         entry = entry->getNext()) {
      if (phm_detail::keyBits(entry->getKey()) == bits) return entry;
    }
    return nullptr;
  }

  void removeEntry(Entry* entry) {
    this->unlinkEntry(entry, entryBucket);
    delete entry;
  }
};

// Walks a PointerHashMap from the last bucket down, each chain from its head.
// A null value and the end look alike to next(): ask hasNext() first.
template <class V, class K>
class PHMIterator : public hashchains::Iterator<PointerHashMap<V, K>, PHMEntry<V, K>, V*> {
 public:
  using hashchains::Iterator<PointerHashMap<V, K>, PHMEntry<V, K>, V*>::Iterator;
  PHMEntry<V, K>* nextPHMEntry() { return this->nextEntry(); }
};

#endif
