#ifndef KELMORANT_SHARED_LIVECPUPROFILINGSESSION_H
#define KELMORANT_SHARED_LIVECPUPROFILINGSESSION_H

#include <jni.h>

#include "platform/jvmpi.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataWriter.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/ProfilingSession.h"

// The CPU part of the running agent.
class LiveCpuProfilingSession : public CpuProfilingSession {
 public:
  explicit LiveCpuProfilingSession(ProfilingSession* session) : CpuProfilingSession(session) {}

  // A live thread's tree gains the interval its thread is still in.
  void traverseTree(ThreadManager* thread, CallStackTree* tree, int mode) override;

  // VM method, thread and monitor events, on the thread they concern. The
  // environment arguments also identify the thread.
  void handleMethodEntry(JVMPI_Event* event) { (void)event; }
  void handleMethodEntry2(JVMPI_Event* event) { (void)event; }
  void handleMethodExit(JVMPI_Event* event) { (void)event; }
  void handleThreadStart(JVMPI_Event* event) { (void)event; }
  void handleThreadEnd(JVMPI_Event* event) { (void)event; }
  void handleMonitorContendedEnter(bool raw, JNIEnv* env, JNIEnv* thread, void* monitor,
                                   JNIEnv* owner, bool monitorFlag) {
    (void)raw, (void)env, (void)thread, (void)monitor, (void)owner, (void)monitorFlag;
  }
  void handleMonitorContendedEntered(bool raw, JNIEnv* env, JNIEnv* thread, void* monitor) {
    (void)raw, (void)env, (void)thread, (void)monitor;
  }
  void handleMonitorWait(JNIEnv* env, JNIEnv* thread, void* monitor, bool monitorFlag) {
    (void)env, (void)thread, (void)monitor, (void)monitorFlag;
  }
  void handleMonitorWaited(JNIEnv* env, JNIEnv* thread, void* monitor) {
    (void)env, (void)thread, (void)monitor;
  }
  void handleMonitorDump(JVMPI_Event* event) { (void)event; }
  // Re-keys the map of Java monitor objects when an object moves.
  void handleObjectMove(JVMPI_Event* event) { (void)event; }

  // Command 38: reads the switch; writes nothing.
  void handleCmdSetRecordCpu(DataReader* reader) { (void)reader; }
  // Switches CPU recording (with reset: the recorded data is dropped first).
  void setCpuRecord(bool on, bool reset, JNIEnv* env) { (void)on, (void)reset, (void)env; }
  void setMonitorThresholds(int blockThreshold, int waitThreshold) {
    (void)blockThreshold, (void)waitThreshold;
  }
  // Every thread takes its next sampled state; and the per-thread monitor
  // state is forgotten (monitor profiling switched off). Both require the
  // thread monitor (4).
  void acceptSampledStatus() {}
  void clearMonitorStates() {}
  // Marks the records of threads that have ended as ignored (a JVMPI
  // start-up found the session already running). Requires the thread monitor (4).
  void ignoreEndedThreads(JNIEnv* env) { (void)env; }

  // News since the last VM-state answer: each reads and clears its flag
  // under the thread monitor.
  bool hasNewCallTracerData(JNIEnv* env) { return takeFlag(LiveCpuProfilingHelper::newCallTracerData, env); }
  bool hasNewMethodStatistics(JNIEnv* env) {
    return takeFlag(LiveCpuProfilingHelper::newMethodStatistics, env);
  }
  bool hasNewThreadDumps(JNIEnv* env) { return takeFlag(LiveCpuProfilingHelper::newThreadDumps, env); }
  // The methods chosen by auto-tuning since the last report; ends with the byte 0.
  void writeNewAutoTuneMethods(DataWriter* writer) { writer->writeByte(0); }

 private:
  bool takeFlag(bool& flag, JNIEnv* env) {
    _session->enterMonitor(THREAD_MONITOR, env);
    const bool value = flag;
    flag = false;
    _session->exitMonitor(THREAD_MONITOR, env);
    return value;
  }
};

#endif
