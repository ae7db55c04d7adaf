#ifndef KELMORANT_SHARED_EVENTHANDLER_H
#define KELMORANT_SHARED_EVENTHANDLER_H

#include <jni.h>

// The VM events the agent enables at start-up.
class EventHandler {
 public:
  // In the order they are enabled: CLASS_LOAD_HOOK, CLASS_LOAD, CLASS_UNLOAD,
  // THREAD_END, THREAD_START, JVM_INIT_DONE, JVM_SHUT_DOWN, OBJECT_MOVE and
  // the raw and Java monitor contention and wait events.
  static const int STARTUP_EVENT_COUNT = 14;
  static const jint STARTUP_EVENTS[STARTUP_EVENT_COUNT];

  // Installs notifyEventC and enables the start-up events, stopping at the
  // first that fails (false). Both arguments are ignored.
  static bool enableEvents(JNIEnv* env, bool unused);
};

#endif
