// Puts every switch the option string writes back to its start value, so
// that each test parses its options into a clean agent.
#pragma once

#include "shared/AgentSwitches.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/ProfilingSessionHelper.h"

namespace configtest {

inline void resetOptionState() {
  LiveProfiling::nowait = false;
  LiveProfiling::offline = false;
  LiveProfiling::disableThreadProfiling = false;
  LiveProfiling::threadProfiling = false;
  LiveProfiling::jniInterception = false;
  LiveProfiling::disableNativeInstrumentation = false;
  LiveProfiling::setScriptDirName(nullptr, false);
  delete[] LiveProfiling::s_libraryLocation;
  LiveProfiling::s_libraryLocation = nullptr;
  LiveClassProfilingHelper::verboseInstrumentation = false;
  LiveClassProfilingHelper::saveInstrumentedClasses = false;
  LiveClassProfilingHelper::saveAllClasses = false;
  LiveSamplerHelper::vmTelemetryRecording = false;
  ProfilingSessionHelper::keepTempSnapshots = false;
  delete[] g_socketAddress;
  g_socketAddress = nullptr;
  g_attach = false;
  g_arrayAllocations = true;  // as a JVMPI start-up leaves it
  g_exactStatistics = false;
  g_disableReachableAnalysis = false;
  g_recordThreadNameChange = false;
  g_fetchMonitorClasses = true;
  g_fetchMonitorOwner = true;
  g_showKelmorantThreads = false;
  g_sampleAgentClasses = false;
  g_instrumentJre = false;
  g_testDeadTree = false;
}

}  // namespace configtest
