#ifndef KELMORANT_SHARED_METHODIDTABLE_H
#define KELMORANT_SHARED_METHODIDTABLE_H

#include <atomic>

class MethodDesc;

// Method ids of rewritten code to their records: a fixed number of chains
// that only grow at their heads. One writer at a time (the class monitor)
// publishes an entry complete with a release store; the callbacks of
// instrumented code read it from any thread without a lock. Entries are
// never removed or changed, so a present id stays valid.
class MethodIdTable {
 public:
  static constexpr int BUCKETS = 200000;

  MethodIdTable();
  ~MethodIdTable();
  MethodIdTable(const MethodIdTable&) = delete;
  MethodIdTable& operator=(const MethodIdTable&) = delete;

  // The record of an id, or null; any thread.
  MethodDesc* get(int id) const;
  // Adds an id that is not present; only under the class monitor.
  void put(int id, MethodDesc* methodDesc);

 private:
  struct Entry {
    int id;
    MethodDesc* methodDesc;
    Entry* next;
  };
  static int bucketOf(int id) { return static_cast<int>(static_cast<unsigned int>(id) % BUCKETS); }

  std::atomic<Entry*>* buckets;
};

// In the header: every callback of rewritten code resolves its id here.
inline MethodDesc* MethodIdTable::get(int id) const {
  for (const Entry* entry = buckets[bucketOf(id)].load(std::memory_order_acquire); entry != nullptr;
       entry = entry->next) {
    if (entry->id == id) return entry->methodDesc;
  }
  return nullptr;
}

#endif
