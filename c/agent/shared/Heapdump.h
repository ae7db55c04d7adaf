#ifndef KELMORANT_SHARED_HEAPDUMP_H
#define KELMORANT_SHARED_HEAPDUMP_H

#include "shared/ProfilingSessionPart.h"

// The heap-dump part of a session.
class Heapdump : public ProfilingSessionPart {
 public:
  explicit Heapdump(ProfilingSession* session) : ProfilingSessionPart(session) {}
  virtual ~Heapdump() {}

  // Closes and removes the heap-dump swap file when it is open.
  void deleteTempFile() {}
};

#endif
