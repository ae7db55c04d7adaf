/*
 * Lets Java code switch call tracing, method statistics, monitor and thread profiling, thread
 * dumps and thread status overrides. The JNI functions at the end convert their arguments and
 * mostly pass them to the plain functions above, which fetch the live CPU session anew on each
 * call. What happens without a session depends on the operation: controller switches report it,
 * thread status overrides take the exit path, and thread dumps and thread profiling do nothing.
 */
#include "shared/RecordingControlNatives.h"

#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/NativeLibraryState.h"
#include "shared/kelmorant.h"

namespace {

// Null when no session is initialized, so callers must test the result or go through one of the
// two wrappers below.
LiveCpuProfilingSession* liveCpu() {
  LiveProfilingSession* session = kelmorant::initializedSession();
  return session != nullptr ? session->getLiveCpuProfilingSession() : nullptr;
}

// The switches of the controller: without a session, said once.
LiveCpuProfilingSession* cpuOrReport() {
  LiveCpuProfilingSession* cpu = liveCpu();
  if (cpu == nullptr) NativeLibraryState::reportNotInitialized();
  return cpu;
}

// The natives that act for the calling thread.
LiveCpuProfilingSession* cpuOrExit() {
  // The override functions dereference the result without a null test, so they depend on
  // exitAsDifferentInstance() not returning.
  LiveCpuProfilingSession* cpu = liveCpu();
  if (cpu == nullptr) NativeLibraryState::exitAsDifferentInstance();
  return cpu;
}

}  // namespace

void startCallTracer(int cap, bool recordFiltered, bool reset, JNIEnv* env) {
  if (LiveCpuProfilingSession* cpu = cpuOrReport()) cpu->setTraceRecord(true, recordFiltered, reset, cap, env);
}

void stopCallTracer(JNIEnv* env) {
  if (LiveCpuProfilingSession* cpu = cpuOrReport()) cpu->setTraceRecord(false, false, false, 0, env);
}

void startMethodStatsRecording(JNIEnv* env) {
  if (LiveCpuProfilingSession* cpu = cpuOrReport()) cpu->setRecordMethodStatistics(true, env);
}

void stopMethodStatsRecording(JNIEnv* env) {
  if (LiveCpuProfilingSession* cpu = cpuOrReport()) cpu->setRecordMethodStatistics(false, env);
}

void setMonitorProfiling(bool on, int blockingThreshold, int waitingThreshold, JNIEnv* env) {
  // Only the blocking threshold's sign decides: (true, 0, 500) sets both thresholds, while (true,
  // -1, 500) flips the switch and ignores the 500.
  const bool setsThresholds = blockingThreshold >= 0;
  // Looked up before the switch changes, so a missing session is dealt with first. With a negative
  // threshold no session is needed and cpu stays null, unused.
  LiveCpuProfilingSession* cpu = setsThresholds ? cpuOrExit() : nullptr;
  LiveProfiling::setMonitorProfiling(on, env);
  if (setsThresholds) cpu->setMonitorThresholds(blockingThreshold, waitingThreshold);
}

void triggerThreadDump(JNIEnv* env) {
  // The session serves only as a presence test; the helper does the dump from env.
  if (liveCpu() != nullptr) LiveCpuProfilingHelper::doThreadDump(env);
}

void setOverrideThreadStatus(JNIEnv* env, int mode) { cpuOrExit()->setOverrideThreadStatus(env, mode); }

void resetOverrideThreadStatus(JNIEnv* env) { cpuOrExit()->resetOverrideThreadStatus(env); }

extern "C" {

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startCallTracer0(JNIEnv* env, jclass, jint cap,
                                                                              jboolean recordFiltered,
                                                                              jboolean reset) {
  // Only JNI_TRUE counts as true; other nonzero jboolean values become false.
  startCallTracer(cap, recordFiltered == JNI_TRUE, reset == JNI_TRUE, env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopCallTracer0(JNIEnv* env, jclass) {
  stopCallTracer(env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startMethodStatsRecording0(JNIEnv* env, jclass) {
  startMethodStatsRecording(env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopMethodStatsRecording0(JNIEnv* env, jclass) {
  stopMethodStatsRecording(env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startMonitorRecording0(JNIEnv* env, jclass,
                                                                                    jint blockingThreshold,
                                                                                    jint waitingThreshold) {
  setMonitorProfiling(true, blockingThreshold, waitingThreshold, env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopMonitorRecording0(JNIEnv* env, jclass) {
  // The negative blocking threshold leaves the stored thresholds alone and lets the stop go ahead
  // without a session.
  setMonitorProfiling(false, -1, -1, env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startThreadProfiling0(JNIEnv* env, jclass) {
  // Unlike the monitor switch, this one is skipped silently when there is no CPU session.
  if (liveCpu() != nullptr) LiveProfiling::setThreadProfiling(true, env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopThreadProfiling0(JNIEnv* env, jclass) {
  if (liveCpu() != nullptr) LiveProfiling::setThreadProfiling(false, env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_triggerThreadDump0(JNIEnv* env, jclass) {
  triggerThreadDump(env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_setOverrideThreadStatus(JNIEnv* env, jclass, jint mode) {
  setOverrideThreadStatus(env, mode);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_resetOverrideThreadStatus(JNIEnv* env, jclass) {
  resetOverrideThreadStatus(env);
}

}  // extern "C"
