#ifndef KELMORANT_SHARED_LIVEPROFILING_H
#define KELMORANT_SHARED_LIVEPROFILING_H

#include <jni.h>

#include <atomic>

#include "platform/jvmpi.h"

class LiveProfilingSession;

// Static state of the live agent: the session singleton, the internal
// monitors, the start mode and switches of the option string, and the Java
// references the agent calls through.
class LiveProfiling {
 public:
  // The session of this process; null until an entry point or
  // LiveProfilingSession::getInstance creates it. Never destroyed.
  static LiveProfilingSession* liveProfilingSession;
  // The VM, for threads that need a JNI environment and were handed none;
  // null until start-up saves it.
  static JavaVM* javaVM;

  // The internal monitors as JVMPI raw monitors (bits 1, 2, 4 and 8), created
  // at JVMPI start-up before any event is enabled.
  static JVMPI_RawMonitor _classMonitor;
  static JVMPI_RawMonitor _heapMonitor;
  static JVMPI_RawMonitor _threadMonitor;
  static JVMPI_RawMonitor _deadThreadsMonitor;
  // Waited on by LiveProfilingSession::sleep; nothing notifies it.
  static JVMPI_RawMonitor _sleepMonitor;
  // Held around saving a snapshot and around the temp-file clean-up; it bears
  // the dead-threads monitor's name but is not one of the internal monitors.
  static JVMPI_RawMonitor _snapshotMonitor;
  // The same four as Java objects (global references), used instead of the
  // raw monitors when the Java half started the agent (g_useNativeMonitors off).
  static jobject _classMonitorObject;
  static jobject _heapMonitorObject;
  static jobject _threadMonitorObject;
  static jobject _deadThreadsMonitorObject;

  // Flags written by one thread and polled by others.
  // JVM_SHUT_DOWN was reported: from then on the internal monitors are no-ops.
  static std::atomic<bool> shuttingDown;
  // Ends a zero-length LiveProfilingSession::sleep.
  static std::atomic<bool> shouldWakeup;
  // The VM shut down while a front end was connected.
  static std::atomic<bool> waitsForDisconnect;
  // Set by the temp-file clean-up; snapshots are refused from then on.
  static std::atomic<bool> dying;

  // Start mode and switches of the option string.
  static bool nowait;
  static bool offline;
  static bool disableThreadProfiling;
  static bool threadProfiling;  // derived after parsing
  static bool jniInterception;
  static bool disableNativeInstrumentation;
  // A start-up configuration counts (cleared in attach mode).
  static bool configAtStartup;
  static char* s_libraryLocation;  // owned; consulted by nothing
  // Directory for script classes (owned), and whether it is a temporary one.
  static char* scriptDirName;
  static bool tempScriptDir;

  // Java references, bound once by initReferencesSession.
  static bool sessionReferencedInitialized;
  static jclass controllerClass;
  static jmethodID enableTriggerGroupMethod;
  static jmethodID enableTriggersMethod;
  static jclass triggerManagerClass;
  static jfieldID globalEnabledField;
  static jclass agentClassSession;
  static jmethodID initMethod;
  static jmethodID setAllocRecordingMethod;
  static jmethodID setCpuRecordingMethod;
  static jmethodID isCallTreeRecordingMethod;
  static jmethodID updateConfigMethod;
  static jmethodID getAvailablePermGenMethod;
  static jmethodID triggerHprofDumpMethod;
  static jmethodID registerConnectionAgentProperty;
  static jfieldID vmIdentifierField;
  static jclass instrumentationClass;
  static jmethodID annotationEnterMethod;

  // Binds the Java classes, methods and fields above, once; a missing one is
  // a broken invariant of the Java half and ends the process.
  static void initReferencesSession(JNIEnv* env);

  // The script-classes directory; `temporary` tells whether it was created
  // as a temporary directory.
  static char* getScriptDirName(bool& temporary);
  // Replaces the script-classes directory with a copy of `name` (null: none).
  static void setScriptDirName(const char* name, bool temporary);

  // The temp-file clean-up at VM shut-down, after a kill or interrupt
  // command, and when the front end that kept the VM alive disconnects:
  // under the snapshot monitor, marks the agent as dying and removes the
  // heap-dump, CPU and configuration temporary files.
  static void cleanup();

  // The JNI environment of the calling thread, or null when it has none.
  static JNIEnv* currentEnv();
};

// The JVMPI interface; null without JVMPI (Java-half start-up).
extern JVMPI_Interface* g_profilingInterface;
// True: the internal monitors are the raw monitors; false: the Java objects.
extern bool g_useNativeMonitors;

#endif
