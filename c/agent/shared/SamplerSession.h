#ifndef KELMORANT_SHARED_SAMPLERSESSION_H
#define KELMORANT_SHARED_SAMPLERSESSION_H

#include "shared/ProfilingSessionPart.h"

class DataWriter;

// The sampler part of a session: thread-state counts, sampled stacks and the
// telemetry table.
class SamplerSession : public ProfilingSessionPart {
 public:
  explicit SamplerSession(ProfilingSession* session) : ProfilingSessionPart(session) {}
  virtual ~SamplerSession() {}

  // Command 22: the new telemetry rows.
  void handleCmdTelemetryData(DataWriter* writer) { (void)writer; }
};

#endif
