# CPU recording: the call-tree node and its visitors, the per-thread records
# and recorders with method entry and exit, time measurement, method
# statistics, hot spots, tree merging and the call-tree record format.
kelmorant_area(kelmorant_cpu
  SOURCES
    shared/AnnotationIdCounter.cpp
    shared/CSTBacktraceVisitor.cpp
    shared/CSTClearVisitor.cpp
    shared/CSTCountMonitorTimeValuesVisitor.cpp
    shared/CSTExceptionalMergeVisitor.cpp
    shared/CSTHotspotVisitor.cpp
    shared/CSTMergeVisitor.cpp
    shared/CSTMethodStatsVisitor.cpp
    shared/CallStackTree.cpp
    shared/ChildVisitor.cpp
    shared/CopyVisitor.cpp
    shared/CumulHelper.cpp
    shared/Hotspot.cpp
    shared/LiveThreadManager.cpp
    shared/LiveThreadManagerHelper.cpp
    shared/MethodGraphEdge.cpp
    shared/MethodStatsRecording.cpp
    shared/MonitorTimeValues.cpp
    shared/RecordingClock.cpp
    shared/ThreadDesc.cpp
    shared/ThreadHelper.cpp
    shared/ThreadManager.cpp
    shared/ThreadManagerHelper.cpp
    shared/Trace.cpp
  DEPS kelmorant_agentcore kelmorant_jni_headers)
# The agent runs inside the VM's process and uses neither exceptions nor
# run-time type information.
target_compile_options(kelmorant_cpu PRIVATE -fno-exceptions -fno-rtti)
# The shared library takes the areas whole in this list's order, and a
# dependency that comes earlier in it would be linked a second time: CPU
# recording depends on the agent core, so it goes first.
get_property(_kelmorant_areas GLOBAL PROPERTY KELMORANT_AREAS)
list(REMOVE_ITEM _kelmorant_areas kelmorant_cpu)
list(INSERT _kelmorant_areas 0 kelmorant_cpu)
set_property(GLOBAL PROPERTY KELMORANT_AREAS ${_kelmorant_areas})
