#ifndef KELMORANT_SHARED_LIVECLASSPROFILINGSESSION_H
#define KELMORANT_SHARED_LIVECLASSPROFILINGSESSION_H

#include <jni.h>

#include "shared/ClassProfilingSession.h"

class DataWriter;
class SessionConfig;

// The class part of the running agent.
class LiveClassProfilingSession : public ClassProfilingSession {
 public:
  LiveClassProfilingSession(ProfilingSession* session, JNIEnv* env) : ClassProfilingSession(session) {
    (void)env;
  }

  // Applies a new session configuration against the previous one (null for
  // none); with a writer, appends the set-parameters reply.
  void updateConfig(SessionConfig* previous, SessionConfig* next, DataWriter* writer, JNIEnv* env) {
    (void)previous;
    (void)next;
    (void)writer;
    (void)env;
  }
};

#endif
