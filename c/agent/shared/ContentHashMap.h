#ifndef KELMORANT_SHARED_CONTENTHASHMAP_H
#define KELMORANT_SHARED_CONTENTHASHMAP_H

#include "shared/HashChains.h"
#include "shared/InstancePool.h"

// The chained map for keys compared by content, shared by the agent's
// HashMap (values are pointers) and the class-file library's
// dv_helper::HashMap (values are plain integers). S is the stored value
// type; S() (null, or 0) is what an absent key reads as, so a stored S() and
// absence look alike.
//
// K offers hashCode() (32 bits; equal keys hash alike, and a key's content
// does not change while the map holds it) and equals(), called on the probe
// key with the stored key. The bucket is the hash code modulo the capacity,
// unmixed. Keys and values are never owned; a put under an equal key keeps
// the stored key object. Entries come from the map's own pool, so removing
// and re-adding allocates nothing. Growth and iteration as HashChains.h
// states (2n+1 buckets, last bucket first). No locking.
template <class K, class S>
class ContentMapIterator;

// Chain entry; _nextInstance links it while it lies in the map's pool.
template <class K, class S>
class ContentMapEntry {
 public:
  ContentMapEntry() {}  // sets nothing: the map fills every field before use

  void initialize(K* key, S value, ContentMapEntry* next) {
    _key = key;
    _value = value;
    _next = next;
  }
  K* getKey() const { return _key; }
  S getValue() const { return _value; }
  S setValue(S value) {
    S former = _value;
    _value = value;
    return former;
  }
  ContentMapEntry* getNext() const { return _next; }
  void setNext(ContentMapEntry* next) { _next = next; }
  ContentMapEntry* getNextInstance() const { return _nextInstance; }
  void setNextInstance(ContentMapEntry* next) { _nextInstance = next; }

 private:
  K* _key;
  S _value;
  ContentMapEntry* _next;
  ContentMapEntry* _nextInstance;
};

template <class K, class S>
class ContentHashMap : public hashchains::Table<ContentMapEntry<K, S>> {
 public:
  typedef ContentMapEntry<K, S> Entry;

  ContentHashMap(int initialCapacity, float loadFactor)
      : hashchains::Table<Entry>(initialCapacity, loadFactor), _entryPool(new InstancePool<Entry>()) {}

  ~ContentHashMap() {
    this->drainAll([](Entry* entry) { delete entry; });
    delete _entryPool;
  }

  S get(K* key) {
    Entry* entry = find(key);
    return entry == nullptr ? S() : entry->getValue();
  }

  S put(K* key, S value) {
    Entry* entry = find(key);
    if (entry != nullptr) return entry->setValue(value);
    entry = _entryPool->getInstance();
    entry->initialize(key, value, nullptr);
    this->link(entry, entryBucket);
    return S();
  }

  S remove(K* key) {
    Entry* entry = find(key);
    if (entry == nullptr) return S();
    const S value = entry->getValue();
    removeEntry(entry);
    return value;
  }

  // As remove of the old key, then put of the new key when the value is not
  // S(); returns the value.
  S changeKey(K* oldKey, K* newKey) {
    const S value = remove(oldKey);
    if (value != S()) put(newKey, value);
    return value;
  }

  void clear() {
    this->drainAll([this](Entry* entry) { _entryPool->freeInstance(entry); });
  }

  void rehash() { this->regrow(entryBucket); }

  int getPooledEntryCount() const { return _entryPool->getFreeCount(); }

  // A new iterator in its start state; the caller deletes it.
  ContentMapIterator<K, S>* getHMIterator() { return new ContentMapIterator<K, S>(this); }

 private:
  friend class hashchains::Iterator<ContentHashMap, Entry, S>;

  static int bucketOf(K* key, int capacity) {
    return static_cast<int>(static_cast<unsigned int>(key->hashCode()) %
                            static_cast<unsigned int>(capacity));
  }
  static int entryBucket(Entry* entry, int capacity) { return bucketOf(entry->getKey(), capacity); }

  Entry* find(K* key) {
    for (Entry* entry = this->head(bucketOf(key, this->getCapacity())); entry != nullptr;
         entry = entry->getNext()) {
      if (key->equals(entry->getKey())) return entry;
    }
    return nullptr;
  }

  void removeEntry(Entry* entry) {
    this->unlinkEntry(entry, entryBucket);
    _entryPool->freeInstance(entry);
  }

  InstancePool<Entry>* _entryPool;
};

// Walks the map from the last bucket down, each chain from its head.
template <class K, class S>
class ContentMapIterator : public hashchains::Iterator<ContentHashMap<K, S>, ContentMapEntry<K, S>, S> {
 public:
  using hashchains::Iterator<ContentHashMap<K, S>, ContentMapEntry<K, S>, S>::Iterator;
  ContentMapEntry<K, S>* nextHMEntry() { return this->nextEntry(); }
};

#endif
