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
