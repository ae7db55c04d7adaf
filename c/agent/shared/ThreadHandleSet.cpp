/*
 * Fills and frees the hash chains of known recorders that find walks without a lock.
 */
#include "shared/ThreadHandleSet.h"

#include <cstdint>

ThreadHandleSet::ThreadHandleSet() {
  for (std::atomic<Entry*>& bucket : buckets) bucket.store(nullptr, std::memory_order_relaxed);
}

ThreadHandleSet::~ThreadHandleSet() {
  // Frees the chain entries only; the recorders they point to are left alone.
  for (std::atomic<Entry*>& bucket : buckets) {
    Entry* entry = bucket.load(std::memory_order_relaxed);
    while (entry != nullptr) {
      Entry* next = entry->next;
      delete entry;
      entry = next;
    }
  }
}

void ThreadHandleSet::add(LiveThreadManager* manager) {
  if (manager == nullptr) return;
  const long long handle = static_cast<long long>(reinterpret_cast<std::uintptr_t>(manager));
  if (find(handle) != nullptr) return;
  // The low four address bits are dropped: 0x12340 gives 4660, and modulo 1024 bucket 564.
  std::atomic<Entry*>& bucket = buckets[bucketOf(reinterpret_cast<std::uintptr_t>(manager))];
  // Complete before it is published: a reader that sees the entry sees its fields.
  Entry* entry = new Entry{manager, bucket.load(std::memory_order_relaxed)};
  // Pairs with the acquire load in find.
  bucket.store(entry, std::memory_order_release);
}

