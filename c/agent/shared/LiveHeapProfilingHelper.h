#ifndef KELMORANT_SHARED_LIVEHEAPPROFILINGHELPER_H
#define KELMORANT_SHARED_LIVEHEAPPROFILINGHELPER_H

// Static state of the live heap part.
class LiveHeapProfilingHelper {
 public:
  // Allocation data arrived since the last VM-state answer.
  static inline bool newAllocData = false;

  // Reads and clears newAllocData.
  static bool hasNewAllocData() {
    const bool value = newAllocData;
    newAllocData = false;
    return value;
  }
};

#endif
