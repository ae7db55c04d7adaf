// The agent's process-wide live-profiling state pointed at a simulated VM as
// the JVMPI start-up points it (interface, Java VM, raw monitors), for tests
// that drive parts of the live session without starting the whole agent.
#pragma once

#include "simvm/SimVm.h"

namespace agentcoretest {

// The heap, class, thread and dead-threads monitors; with the sleep and
// snapshot monitors too when asked, each in the start-up's order.
void bindLiveProfiling(simvm::SimVm& vm, bool withSleepAndSnapshotMonitors);
// Clears the interface, the Java VM and every raw monitor again.
void unbindLiveProfiling();

}  // namespace agentcoretest
