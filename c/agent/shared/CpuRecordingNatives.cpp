/*
 * Carries JNI calls over to the CPU part of the running session. Each exported native adapts its
 * arguments and hands them to a plain function; start, stop and the main-thread report then look
 * the session up afresh through cpuOrReport, so no session pointer is kept between calls. The only
 * state held here is an atomic flag that lets the main-thread report through a single time.
 */
#include "shared/CpuRecordingNatives.h"

#include <atomic>

#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfilingSession.h"
#include "shared/NativeLibraryState.h"
#include "shared/kelmorant.h"

namespace {

// Nothing sets this back to false, so the report stays spent for the life of the process, even if
// another session follows.
std::atomic<bool> s_agentMainThreadInitialized{false};

// The running session's CPU part, or null after reporting its absence once.
LiveCpuProfilingSession* cpuOrReport() {
  LiveProfilingSession* session = kelmorant::initializedSession();
  LiveCpuProfilingSession* cpu = session != nullptr ? session->getLiveCpuProfilingSession() : nullptr;
  // A missing session and a session without a CPU part both end here, which leaves callers a
  // single null test.
  if (cpu == nullptr) NativeLibraryState::reportNotInitialized();
  return cpu;
}

}  // namespace

void startCPURecording(bool reset, JNIEnv* env) {
  if (LiveCpuProfilingSession* cpu = cpuOrReport()) cpu->setCpuRecord(true, reset, env);
}

void stopCPURecording(JNIEnv* env) {
  if (LiveCpuProfilingSession* cpu = cpuOrReport()) cpu->setCpuRecord(false, true, env);
}

void agentMainThreadStarted(JNIEnv* env) {
  LiveCpuProfilingSession* cpu = cpuOrReport();
  // The null test must come first: a call made without a session leaves the flag unset, so a later
  // call can still deliver the report. exchange answers the previous value, so of several threads
  // arriving together exactly one sees false and goes on.
  if (cpu == nullptr || s_agentMainThreadInitialized.exchange(true)) return;
  cpu->agentMainThreadStarted(env);
}

// The lock manager reports monitors that the VM's own events already cover.
void registerContendedEnter(JNIEnv*, jobject, jobject, jobject) {}
void registerContendedEntered(JNIEnv*, jobject, jobject) {}
void handleSleep(JNIEnv*, jobject, bool) {}
void registerWait(JNIEnv*, jobject, jobject) {}
void registerWaited(JNIEnv*, jobject, jobject) {}

extern "C" {

// C linkage keeps these names unmangled, which the VM needs to find a native by its package, class
// and method.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startCPURecording0(JNIEnv* env, jclass,
                                                                                jboolean reset) {
  // Only the value 1 counts as true; any other non-zero jboolean is taken as false.
  startCPURecording(reset == JNI_TRUE, env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopCPURecording0(JNIEnv* env, jclass) {
  stopCPURecording(env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_agentMainThreadStarted(JNIEnv* env, jclass) {
  agentMainThreadStarted(env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_LockManager_registerContendedEnter(JNIEnv* env, jclass cls,
                                                                                 jobject monitor, jobject owner) {
  registerContendedEnter(env, cls, monitor, owner);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_LockManager_registerContendedEntered(JNIEnv* env, jclass cls,
                                                                                   jobject monitor) {
  registerContendedEntered(env, cls, monitor);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_LockManager_handleSleep(JNIEnv* env, jclass cls,
                                                                      jboolean entering) {
  handleSleep(env, cls, entering == JNI_TRUE);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_LockManager_registerWait(JNIEnv* env, jclass cls, jobject monitor) {
  registerWait(env, cls, monitor);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_LockManager_registerWaited(JNIEnv* env, jclass cls, jobject monitor) {
  registerWaited(env, cls, monitor);
}

}  // extern "C"
