/*
 * Hands out ids by raising one process-wide counter; increment and read happen inside one monitor
 * hold, so two concurrent callers cannot get the same value.
 */
#include "shared/AnnotationIdCounter.h"

#include "shared/InternalMonitor.h"
#include "shared/ProfilingSession.h"

long long lastAnnotationId = 0;

long long AnnotationIdCounter::next(ProfilingSession* session, JNIEnv* env) {
  session->enterMonitor(THREAD_MONITOR, env);
  const long long id = ++lastAnnotationId;
  session->exitMonitor(THREAD_MONITOR, env);
  return id;
}
