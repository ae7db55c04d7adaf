#include "shared/LiveSamplerHelper.h"

#include "shared/InternalMonitor.h"
#include "shared/LiveSamplerSession.h"
#include "shared/ProfilingSession.h"

void LiveSamplerHelper::stop(JNIEnv* env) {
  LiveSamplerSession* sampler = liveSamplerSession;
  if (sampler == nullptr) {
    return;
  }
  ProfilingSession* session = sampler->getSession();
  session->enterMonitor(THREAD_MONITOR, env);
  stopped = true;
  session->exitMonitor(THREAD_MONITOR, env);
}

void LiveSamplerHelper::setVMTelemetryRecording(bool on, JNIEnv* env) {
  vmTelemetryRecording.store(on, std::memory_order_release);
  LiveSamplerSession* sampler = liveSamplerSession.load(std::memory_order_acquire);
  if (on && sampler != nullptr) sampler->clearTelemetryData(env);
}
