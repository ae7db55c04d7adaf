#ifndef KELMORANT_SHARED_LIVEHEAPDUMPHELPER_H
#define KELMORANT_SHARED_LIVEHEAPDUMPHELPER_H

class LiveHeapdump;

// Static state of the live heap-dump part.
class LiveHeapdumpHelper {
 public:
  // Published by start-up.
  static inline LiveHeapdump* liveHeapdump = nullptr;
};

#endif
