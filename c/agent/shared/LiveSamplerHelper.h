#ifndef KELMORANT_SHARED_LIVESAMPLERHELPER_H
#define KELMORANT_SHARED_LIVESAMPLERHELPER_H

// Static state of the live sampler part.
class LiveSamplerHelper {
 public:
  // VM telemetry rows are recorded; off in no-wait mode.
  static inline bool vmTelemetryRecording = false;
};

#endif
