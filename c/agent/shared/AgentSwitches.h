#ifndef KELMORANT_SHARED_AGENTSWITCHES_H
#define KELMORANT_SHARED_AGENTSWITCHES_H

// Process-wide switches that the option string and start-up set once and that
// the recording subsystems read.

#include <jni.h>

extern char* g_socketAddress;            // address= (owned); null: all interfaces
extern bool g_attach;                    // started inside an already running VM
extern bool g_arrayAllocations;          // array allocations are recorded
extern bool g_exactStatistics;           // strict-method-stats
extern bool g_disableReachableAnalysis;  // disable-reachable-analysis
extern bool g_recordThreadNameChange;    // record-thread-name-changes
extern bool g_fetchMonitorClasses;       // cleared by disable-monitor-class-info
extern bool g_fetchMonitorOwner;         // cleared by disable-monitor-owner-info
extern bool g_showKelmorantThreads;      // kelmorant-threads: record the agent's own threads
extern bool g_sampleAgentClasses;        // sample-agent
extern bool g_instrumentJre;             // instrument-jre
extern bool g_testDeadTree;              // test-dead-tree

// Left by start-up.
extern bool g_vmInitialized;     // the VM had finished starting (attach mode)
extern bool g_firstConfigUpdate;  // cleared when a JVMPI start-up finds a running session
extern bool g_vedraskRecording;   // started by the Java half, without JVMPI

// Exported: a host that loads the library may set them; nothing in it does.
extern "C" {
JNIEXPORT extern bool g_ibm;            // VM vendor flags: extra hidden thread names
JNIEXPORT extern bool g_jrockit;
JNIEXPORT extern bool g_retransformed;  // classes were retransformed while running
JNIEXPORT extern bool g_sharing;        // class sharing: wider hard class filters
JNIEXPORT extern bool g_jvmti11;
}

#endif
