/*
 * Defines the process-wide switches with their starting values: both monitor lookups and the
 * first-update mark are true, the rest false or null, and each holds until an option, start-up or
 * the host changes it.
 */
#include "shared/AgentSwitches.h"

char* g_socketAddress = nullptr;
bool g_attach = false;
bool g_arrayAllocations = false;
bool g_exactStatistics = false;
bool g_disableReachableAnalysis = false;
bool g_recordThreadNameChange = false;
bool g_fetchMonitorClasses = true;
bool g_fetchMonitorOwner = true;
bool g_showKelmorantThreads = false;
bool g_sampleAgentClasses = false;
bool g_instrumentJre = false;
bool g_testDeadTree = false;

bool g_vmInitialized = false;
bool g_firstConfigUpdate = true;
bool g_vedraskRecording = false;

extern "C" {
JNIEXPORT bool g_ibm = false;
JNIEXPORT bool g_jrockit = false;
JNIEXPORT bool g_retransformed = false;
JNIEXPORT bool g_sharing = false;
JNIEXPORT bool g_jvmti11 = false;
}
