#ifndef KELMORANT_SHARED_IDENTITYMAP_H
#define KELMORANT_SHARED_IDENTITYMAP_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shared/Publication.h"

// Map from a pointer-sized identity (a VM method id) to a pointer to V (not
// owned), looked up on every recorded event. Open addressing with linear
// probing over one flat slot array: a hit costs one hashed probe and rarely a
// second, where chained buckets cost a cache miss per entry and grew long
// chains at a million ids. Nothing walks it, so its order is nobody's
// business.
//
// Threads (shared/Publication.h): the owner adds and replaces under its lock;
// readers look up without it. A slot's value is stored before its key is
// published with release; a growth fills a new array and publishes it with
// one release store. The arrays it replaces stay alive (a reader may still
// probe one) until clear() or the map's end, which readers must not overlap.
// Keys are never removed: an id that goes away is mapped to null, and
// absence and a null value read alike. The null key is never stored.
template <class V, class K>
class IdentityMap {
 public:
  explicit IdentityMap(int initialSlots) : _table(nullptr), _count(0), _initialSlots(powerOfTwo(initialSlots)) {
    _table = newTable(_initialSlots);
  }
  IdentityMap(const IdentityMap&) = delete;
  IdentityMap& operator=(const IdentityMap&) = delete;
  ~IdentityMap() { freeTables(publication::loadAcquire(_table)); }

  V* get(K key) const {
    if (key == K()) return nullptr;
    const Table* table = publication::loadAcquire(_table);
    for (size_t i = table->home(key);; i = (i + 1) & table->mask) {
      const Slot& slot = table->slots[i];
      const K present = publication::loadAcquire(slot.key);
      if (present == key) return publication::loadAcquire(slot.value);
      if (present == K()) return nullptr;
    }
  }

  // Maps the key to the value and returns the former value (null when the
  // key was absent). The owner's lock is held.
  V* put(K key, V* value) {
    if (key == K()) return nullptr;
    Table* table = _table;
    Slot& found = probe(table, key);
    if (found.key == key) {
      V* former = found.value;
      publication::storeRelease(found.value, value);
      return former;
    }
    if (2 * (_count + 1) > table->mask + 1) {
      table = grow(table);
      fill(probe(table, key), key, value);
    } else {
      fill(found, key, value);
    }
    ++_count;
    return nullptr;
  }

  // Forgets every key; no reader may look up meanwhile.
  void clear() {
    freeTables(_table);
    _table = newTable(_initialSlots);
    _count = 0;
  }

  int size() const { return static_cast<int>(_count); }

 private:
  struct Slot {
    K key;
    V* value;
  };
  struct Table {
    size_t mask;
    int shift;
    Slot* slots;
    Table* replaced;  // the array before this one, kept for late readers

    size_t home(K key) const {
      const auto bits = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(key));
      // Fibonacci hashing: ids are aligned addresses, the multiply spreads
      // their middle bits into the top ones.
      return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ULL) >> shift);
    }
  };

  static size_t powerOfTwo(int wanted) {
    size_t slots = 16;
    while (slots < static_cast<size_t>(wanted)) slots *= 2;
    return slots;
  }

  static Table* newTable(size_t slots) {
    Table* table = new Table();
    table->mask = slots - 1;
    int bits = 0;
    while ((size_t{1} << bits) < slots) ++bits;
    table->shift = 64 - bits;
    table->slots = allocateSlots(slots);
    table->replaced = nullptr;
    return table;
  }

  // A big array on huge pages where the system offers them: at a million
  // ids every look-up lands on a different page, and with small pages the
  // page-table walk costs more than the probe.
  static Slot* allocateSlots(size_t slots) {
    constexpr size_t kHugePage = size_t{2} << 20;
    const size_t bytes = slots * sizeof(Slot);
    void* memory = nullptr;
    if (bytes >= kHugePage) {
      memory = std::aligned_alloc(kHugePage, bytes);
      if (memory != nullptr) madvise(memory, bytes, MADV_HUGEPAGE);
    } else {
      memory = std::malloc(bytes);
    }
    // Out of memory ends the process, as a failed new does in this library.
    if (memory == nullptr) std::abort();
    std::memset(memory, 0, bytes);
    return static_cast<Slot*>(memory);
  }

  static void freeTables(Table* table) {
    while (table != nullptr) {
      Table* older = table->replaced;
      std::free(table->slots);
      delete table;
      table = older;
    }
  }

  // The slot holding the key, or the empty slot where it would go.
  static Slot& probe(Table* table, K key) {
    size_t i = table->home(key);
    while (table->slots[i].key != K() && table->slots[i].key != key) i = (i + 1) & table->mask;
    return table->slots[i];
  }

  static void fill(Slot& slot, K key, V* value) {
    publication::storeRelaxed(slot.value, value);
    // The value is in place before a reader can match the key.
    publication::storeRelease(slot.key, key);
  }

  Table* grow(Table* old) {
    Table* table = newTable(2 * (old->mask + 1));
    for (size_t i = 0; i <= old->mask; ++i) {
      const Slot& slot = old->slots[i];
      if (slot.key != K()) {
        Slot& to = probe(table, slot.key);
        to.key = slot.key;
        to.value = slot.value;
      }
    }
    table->replaced = old;
    publication::storeRelease(_table, table);
    return table;
  }

  Table* _table;  // published: readers load it with acquire
  size_t _count;
  size_t _initialSlots;
};

#endif
