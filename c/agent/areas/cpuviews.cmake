# CPU views: the request state shared by the CPU views, the cut and
# incremental encoding of tree views, the invocation-tree commands and the
# thread descriptions, hot spots, the method graph and the monitor views. Part of CPU recording, so built into the same library.
target_sources(kelmorant_agentcore PRIVATE
  ${KELMORANT_AGENT_DIR}/shared/CSTFindCallSiteVistor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CSTProbeVisitor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CSTGetExecutionSitesVistor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CpuProfilingSessionSites.cpp
  ${KELMORANT_AGENT_DIR}/shared/CSTMethodGraphVistor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CSTRemoveMarkVistor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CallStackTreeUpdate.cpp
  ${KELMORANT_AGENT_DIR}/shared/AnnotationHotspots.cpp
  ${KELMORANT_AGENT_DIR}/shared/CallTreeHelper.cpp
  ${KELMORANT_AGENT_DIR}/shared/CpuProfilingSessionProbes.cpp
  ${KELMORANT_AGENT_DIR}/shared/ProbeData.cpp
  ${KELMORANT_AGENT_DIR}/shared/CpuProfilingSessionGraph.cpp
  ${KELMORANT_AGENT_DIR}/shared/CpuProfilingSessionHotspots.cpp
  ${KELMORANT_AGENT_DIR}/shared/CpuProfilingSessionMonitorViews.cpp
  ${KELMORANT_AGENT_DIR}/shared/CpuProfilingSessionViews.cpp
  ${KELMORANT_AGENT_DIR}/shared/RequestState.cpp
  ${KELMORANT_AGENT_DIR}/shared/SamplerSessionBookmarks.cpp)
