# Telemetry: the sampler part's table of rows, custom columns and their
# descriptions, its record on the wire and in snapshots, the Java half's
# sampling call with the auto-tuning of dynamic instrumentation it paces,
# and the telemetry natives. Part of CPU recording, so built into the same
# library.
target_sources(kelmorant_agentcore PRIVATE
  ${KELMORANT_AGENT_DIR}/shared/CSTAutoTuneVisitor.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveCpuProfilingSessionAutoTune.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveSamplerSessionTelemetry.cpp
  ${KELMORANT_AGENT_DIR}/shared/SamplerSessionTelemetry.cpp
  ${KELMORANT_AGENT_DIR}/shared/TelemetryNatives.cpp)
