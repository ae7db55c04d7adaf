/*
 * Sets the process-wide state of LiveProfiling directly from a simulated VM, so that code relying
 * on its monitors can run without a start of the agent. Bind before such code runs and unbind
 * after it, as the pointers belong to that VM.
 */
#include "LiveProfilingInVm.h"

#include "shared/LiveProfiling.h"

namespace agentcoretest {

void bindLiveProfiling(simvm::SimVm& vm, bool withSleepAndSnapshotMonitors) {
  JVMPI_Interface* jvmpi = vm.jvmpi();
  g_profilingInterface = jvmpi;
  g_useNativeMonitors = true;
  LiveProfiling::javaVM = vm.javaVm();
  auto create = [jvmpi](const char* name) { return jvmpi->RawMonitorCreate(const_cast<char*>(name)); };
  LiveProfiling::_heapMonitor = create("_kelmorant_heap");
  LiveProfiling::_classMonitor = create("_kelmorant_class");
  LiveProfiling::_threadMonitor = create("_kelmorant_thread");
  // Without the flag, the sleep and snapshot monitors keep the value they had.
  if (withSleepAndSnapshotMonitors) LiveProfiling::_sleepMonitor = create("_kelmorant_sleep");
  LiveProfiling::_deadThreadsMonitor = create("_kelmorant_dead_threads");
  // The agent names its snapshot monitor as it names the dead threads' one.
  if (withSleepAndSnapshotMonitors) LiveProfiling::_snapshotMonitor = create("_kelmorant_dead_threads");
}

void unbindLiveProfiling() {
  // Only the pointers are cleared; the monitors stay in the VM, and a later bind creates new ones.
  g_profilingInterface = nullptr;
  LiveProfiling::javaVM = nullptr;
  LiveProfiling::_heapMonitor = LiveProfiling::_classMonitor = LiveProfiling::_threadMonitor =
      LiveProfiling::_sleepMonitor = LiveProfiling::_deadThreadsMonitor = LiveProfiling::_snapshotMonitor = nullptr;
}

}  // namespace agentcoretest
