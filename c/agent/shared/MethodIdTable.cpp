/*
 * Fills and frees the chained id table; the destructor takes no lock, so no reader or writer may
 * still be active.
 */
#include "shared/MethodIdTable.h"

MethodIdTable::MethodIdTable() : buckets(new std::atomic<Entry*>[BUCKETS]) {
  for (int i = 0; i < BUCKETS; ++i) buckets[i].store(nullptr, std::memory_order_relaxed);
}

MethodIdTable::~MethodIdTable() {
  for (int i = 0; i < BUCKETS; ++i) {
    Entry* entry = buckets[i].load(std::memory_order_relaxed);
    while (entry != nullptr) {
      Entry* next = entry->next;
      delete entry;
      entry = next;
    }
  }
  delete[] buckets;
}

void MethodIdTable::put(int id, MethodDesc* methodDesc) {
  std::atomic<Entry*>& head = buckets[bucketOf(id)];
  // A relaxed load is enough, as only one writer at a time changes the heads.
  Entry* entry = new Entry{id, methodDesc, head.load(std::memory_order_relaxed)};
  // Pairs with the acquire load in get(): whoever sees the new head also sees its fields.
  head.store(entry, std::memory_order_release);
}
