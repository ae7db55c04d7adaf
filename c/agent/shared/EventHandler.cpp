/*
 * Connects the agent to the VM by installing its event callback and then switching on a fixed list
 * of events.
 */
#include "shared/EventHandler.h"

#include "shared/LiveProfiling.h"
#include "shared/kelmorant.h"

const jint EventHandler::STARTUP_EVENTS[STARTUP_EVENT_COUNT] = {
    JVMPI_EVENT_CLASS_LOAD_HOOK,
    JVMPI_EVENT_CLASS_LOAD,
    JVMPI_EVENT_CLASS_UNLOAD,
    JVMPI_EVENT_THREAD_END,
    JVMPI_EVENT_THREAD_START,
    JVMPI_EVENT_JVM_INIT_DONE,
    JVMPI_EVENT_JVM_SHUT_DOWN,
    JVMPI_EVENT_OBJECT_MOVE,
    JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER,
    JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED,
    JVMPI_EVENT_MONITOR_CONTENDED_ENTER,
    JVMPI_EVENT_MONITOR_CONTENDED_ENTERED,
    JVMPI_EVENT_MONITOR_WAIT,
    JVMPI_EVENT_MONITOR_WAITED,
};

bool EventHandler::enableEvents(JNIEnv* env, bool unused) {
  (void)env;
  (void)unused;
  JVMPI_Interface* jvmpi = g_profilingInterface;
  if (jvmpi == nullptr) {
    return false;
  }
  // Set before the first event is enabled, because the VM may deliver an event as soon as it is
  // on.
  jvmpi->NotifyEvent = notifyEventC;
  for (jint event : STARTUP_EVENTS) {
    if (jvmpi->EnableEvent(event, nullptr) != JVMPI_SUCCESS) {
      // Events enabled before the failing one stay enabled.
      return false;
    }
  }
  return true;
}
