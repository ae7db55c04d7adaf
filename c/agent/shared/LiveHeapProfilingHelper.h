#ifndef KELMORANT_SHARED_LIVEHEAPPROFILINGHELPER_H
#define KELMORANT_SHARED_LIVEHEAPPROFILINGHELPER_H

#include <atomic>

// Static state of the live heap part.
class LiveHeapProfilingHelper {
 public:
  // Allocation data arrived since the last VM-state answer.
  static inline bool newAllocData = false;

  // Counters of the allocation recording that the telemetry rows show, read
  // by the Java half's sampler thread: live objects other than arrays, live
  // arrays, and the objects freed and created since the previous row (that
  // row's read resets them).
  static inline std::atomic<int> numNonArrays{0};
  static inline std::atomic<int> numArrays{0};
  static inline std::atomic<int> numFreedObjects{0};
  static inline std::atomic<int> numCreatedObjects{0};

  // Reads and clears newAllocData.
  static bool hasNewAllocData() {
    const bool value = newAllocData;
    newAllocData = false;
    return value;
  }
};

#endif
