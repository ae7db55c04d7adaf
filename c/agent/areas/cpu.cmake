# CPU recording: the call-tree node and its visitors, the per-thread records
# and recorders with method entry and exit, time measurement, method
# statistics, hot spots, tree merging and the call-tree record format; the
# CPU part with its thread list, the VM's method, thread and monitor events,
# monitor records and the CPU recording switch; stack sampling and the
# sampler part's pass.
# CPU recording and the agent core call each other (start-up and event
# dispatch reach the CPU part, the recorders reach the session), so these
# sources belong to the core's library; kelmorant_cpu names the same library.
target_sources(kelmorant_agentcore PRIVATE
  ${KELMORANT_AGENT_DIR}/shared/AnnotationIdCounter.cpp
  ${KELMORANT_AGENT_DIR}/shared/CallStackTree.cpp
  ${KELMORANT_AGENT_DIR}/shared/ChildIndex.cpp
  ${KELMORANT_AGENT_DIR}/shared/CallTreeSampler.cpp
  ${KELMORANT_AGENT_DIR}/shared/ChildVisitor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CopyVisitor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CpuProfilingSession.cpp
  ${KELMORANT_AGENT_DIR}/shared/CpuProfilingSessionSnapshot.cpp
  ${KELMORANT_AGENT_DIR}/shared/CpuRecordingNatives.cpp
  ${KELMORANT_AGENT_DIR}/shared/InstrumentationCalleeNatives.cpp
  ${KELMORANT_AGENT_DIR}/shared/CSTBacktraceVisitor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CSTClearVisitor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CSTCountMonitorTimeValuesVisitor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CSTExceptionalMergeVisitor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CSTHotspotVisitor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CSTMergeVisitor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CSTMethodStatsVisitor.cpp
  ${KELMORANT_AGENT_DIR}/shared/CumulHelper.cpp
  ${KELMORANT_AGENT_DIR}/shared/Hotspot.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveCpuProfilingHelper.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveCpuProfilingHelperCallStack.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveCpuProfilingSession.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveCpuProfilingSessionCallbacks.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveCpuProfilingSessionMonitors.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveCpuProfilingSessionRecording.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveCpuProfilingSessionSwitches.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveCpuProfilingSessionThreadDump.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveCpuProfilingSessionTraces.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveMonitorManager.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveSamplerSession.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveThreadManager.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveThreadManagerHelper.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveThreadManagerRebuild.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveThreadManagerRecord.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveThreadManagerStates.cpp
  ${KELMORANT_AGENT_DIR}/shared/MethodGraphEdge.cpp
  ${KELMORANT_AGENT_DIR}/shared/MethodStatsRecording.cpp
  ${KELMORANT_AGENT_DIR}/shared/MonitorEntry.cpp
  ${KELMORANT_AGENT_DIR}/shared/MonitorManager.cpp
  ${KELMORANT_AGENT_DIR}/shared/MonitorTimeValues.cpp
  ${KELMORANT_AGENT_DIR}/shared/RecordingClock.cpp
  ${KELMORANT_AGENT_DIR}/shared/RecordingControlNatives.cpp
  ${KELMORANT_AGENT_DIR}/shared/ThreadDesc.cpp
  ${KELMORANT_AGENT_DIR}/shared/ThreadHandleSet.cpp
  ${KELMORANT_AGENT_DIR}/shared/ThreadHelper.cpp
  ${KELMORANT_AGENT_DIR}/shared/ThreadManager.cpp
  ${KELMORANT_AGENT_DIR}/shared/ThreadManagerHelper.cpp
  ${KELMORANT_AGENT_DIR}/shared/ThreadManagerRecord.cpp
  ${KELMORANT_AGENT_DIR}/shared/Trace.cpp)
add_library(kelmorant_cpu ALIAS kelmorant_agentcore)
