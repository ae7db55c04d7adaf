# Heap recording: the allocation records and their pools, the live heap part
# with the VM's allocation, free and move events and the recording switch,
# the class statistics rows, the allocation trees and the merged allocation
# tree of the heap-dump part. The core dispatches into it and it calls the
# CPU part, so its sources belong to the core's library.
target_sources(kelmorant_agentcore PRIVATE
  ${KELMORANT_AGENT_DIR}/shared/AllocationSiteTotals.cpp
  ${KELMORANT_AGENT_DIR}/shared/HeapAllocItem.cpp
  ${KELMORANT_AGENT_DIR}/shared/HeapAllocationHotspots.cpp
  ${KELMORANT_AGENT_DIR}/shared/HeapAllocationTrees.cpp
  ${KELMORANT_AGENT_DIR}/shared/HeapAllocationViews.cpp
  ${KELMORANT_AGENT_DIR}/shared/HeapItemClass.cpp
  ${KELMORANT_AGENT_DIR}/shared/HeapProfilingHelper.cpp
  ${KELMORANT_AGENT_DIR}/shared/HeapProfilingSession.cpp
  ${KELMORANT_AGENT_DIR}/shared/Heapdump.cpp
  ${KELMORANT_AGENT_DIR}/shared/HeapdumpCommand.cpp
  ${KELMORANT_AGENT_DIR}/shared/HeapdumpSwapFile.cpp
  ${KELMORANT_AGENT_DIR}/shared/HeapRecordingNatives.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveHeapProfilingHelper.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveHeapProfilingSession.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveHeapdump.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveHeapdumpCapture.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveHeapdumpParse.cpp)
