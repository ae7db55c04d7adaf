#ifndef KELMORANT_SHARED_LIVEHEAPDUMPHELPER_H
#define KELMORANT_SHARED_LIVEHEAPDUMPHELPER_H

#include <vector>

class CallStackTree;
class LiveHeapdump;

// Static state of the live heap-dump part.
class LiveHeapdumpHelper {
 public:
  // Published by start-up.
  static inline LiveHeapdump* liveHeapdump = nullptr;
  // Scratch path of mergeAllocationBacktrace; used under the heap monitor.
  static inline std::vector<CallStackTree*> allocationBacktrace;
};

#endif
