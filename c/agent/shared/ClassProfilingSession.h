#ifndef KELMORANT_SHARED_CLASSPROFILINGSESSION_H
#define KELMORANT_SHARED_CLASSPROFILINGSESSION_H

#include "shared/ProfilingSessionPart.h"

// The class part of a session: the class and method registry.
class ClassProfilingSession : public ProfilingSessionPart {
 public:
  explicit ClassProfilingSession(ProfilingSession* session) : ProfilingSessionPart(session) {}
  virtual ~ClassProfilingSession() {}
};

#endif
