#ifndef KELMORANT_SHARED_THREADHANDLESET_H
#define KELMORANT_SHARED_THREADHANDLESET_H

#include <atomic>
#include <cstdint>

class LiveThreadManager;

// The thread handles the Java half was given: rewritten code passes a
// thread's recorder back as a 64-bit number, and only a number that was
// handed out stands for a recorder; any other counts as no handle. Adding
// happens under the thread monitor; the callbacks ask from any thread
// without a lock. Chains only grow at their heads, and a handle stays
// valid as long as the recorders live, so the set never shrinks.
class ThreadHandleSet {
 public:
  static constexpr int BUCKETS = 1024;

  ThreadHandleSet();
  ~ThreadHandleSet();
  ThreadHandleSet(const ThreadHandleSet&) = delete;
  ThreadHandleSet& operator=(const ThreadHandleSet&) = delete;

  // Adds the recorder once; only under the thread monitor.
  void add(LiveThreadManager* manager);
  // The recorder behind a handle, or null when it was never handed out.
  LiveThreadManager* find(long long handle) const;

 private:
  struct Entry {
    LiveThreadManager* manager;
    Entry* next;
  };
  static int bucketOf(unsigned long long key) { return static_cast<int>((key >> 4) % BUCKETS); }

  std::atomic<Entry*> buckets[BUCKETS];
};

// In the header: every callback with a thread handle looks it up here.
inline LiveThreadManager* ThreadHandleSet::find(long long handle) const {
  if (handle == 0) return nullptr;
  const unsigned long long key = static_cast<unsigned long long>(handle);
  for (const Entry* entry = buckets[bucketOf(key)].load(std::memory_order_acquire); entry != nullptr;
       entry = entry->next) {
    if (reinterpret_cast<std::uintptr_t>(entry->manager) == key) return entry->manager;
  }
  return nullptr;
}

#endif
