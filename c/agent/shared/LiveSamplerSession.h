#ifndef KELMORANT_SHARED_LIVESAMPLERSESSION_H
#define KELMORANT_SHARED_LIVESAMPLERSESSION_H

#include <jni.h>

#include "shared/SamplerSession.h"

// The sampler part of the running agent.
class LiveSamplerSession : public SamplerSession {
 public:
  LiveSamplerSession(ProfilingSession* session, int periodMs) : SamplerSession(session) {
    (void)periodMs;
  }

  // Empties the telemetry rows; the columns and descriptions stay.
  void clearTelemetryData(JNIEnv* env) { (void)env; }
};

#endif
