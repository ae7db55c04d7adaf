#ifndef KELMORANT_SHARED_AGENTSWITCHES_H
#define KELMORANT_SHARED_AGENTSWITCHES_H

// Process-wide switches that the option string and start-up set once and that
// the recording subsystems read.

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

#endif
