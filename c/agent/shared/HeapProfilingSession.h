#ifndef KELMORANT_SHARED_HEAPPROFILINGSESSION_H
#define KELMORANT_SHARED_HEAPPROFILINGSESSION_H

#include "shared/ProfilingSessionPart.h"

// The heap part of a session: allocation records, trees and class statistics.
class HeapProfilingSession : public ProfilingSessionPart {
 public:
  explicit HeapProfilingSession(ProfilingSession* session) : ProfilingSessionPart(session) {}
  virtual ~HeapProfilingSession() {}
};

#endif
