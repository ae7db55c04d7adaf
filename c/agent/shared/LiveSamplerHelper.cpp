/*
 * Changes the static sampler state that the sampling loop and other threads share: the stop flag,
 * the telemetry switch and the ThreadManager handles. initRefs has to run before those handles are
 * used.
 */
#include "shared/LiveSamplerHelper.h"

#include "shared/InternalMonitor.h"
#include "shared/KelmorantAssert.h"
#include "shared/LiveSamplerSession.h"
#include "shared/ProfilingSession.h"

void LiveSamplerHelper::stop(JNIEnv* env) {
  LiveSamplerSession* sampler = liveSamplerSession;
  if (sampler == nullptr) {
    return;
  }
  ProfilingSession* session = sampler->getSession();
  // A pass holds this monitor while it works and checks the flag after entering, so once stop
  // returns no pass is under way and a later one records nothing.
  session->enterMonitor(THREAD_MONITOR, env);
  stopped = true;
  session->exitMonitor(THREAD_MONITOR, env);
}

void LiveSamplerHelper::setVMTelemetryRecording(bool on, JNIEnv* env) {
  vmTelemetryRecording.store(on, std::memory_order_release);
  LiveSamplerSession* sampler = liveSamplerSession.load(std::memory_order_acquire);
  if (on && sampler != nullptr) sampler->clearTelemetryData(env);
}

void LiveSamplerHelper::initRefs(JNIEnv* env) {
  if (initRequestState.load(std::memory_order_acquire) != nullptr) return;
  jclass found = env->FindClass("com/kelmorant/agent/ThreadManager");
  // FindClass gives a local reference that ends with the native call. The global one stays usable
  // from other threads and keeps the class loaded, on which the method IDs depend.
  threadManagerClass = found != nullptr ? static_cast<jclass>(env->NewGlobalRef(found)) : nullptr;
  KELMORANT_ASSERT(threadManagerClass);
  env->DeleteLocalRef(found);
  jmethodID init = env->GetStaticMethodID(threadManagerClass, "initRequestState", "()V");
  KELMORANT_ASSERT(init);
  getRequests = env->GetStaticMethodID(threadManagerClass, "getRequests", "()[J");
  KELMORANT_ASSERT(getRequests);
  getRequestCount = env->GetStaticMethodID(threadManagerClass, "getRequestCount", "()I");
  KELMORANT_ASSERT(getRequestCount);
  initRequestState.store(init, std::memory_order_release);
}
