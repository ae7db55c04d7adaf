#ifndef KELMORANT_SHARED_LIVEPROFILING_H
#define KELMORANT_SHARED_LIVEPROFILING_H

#include <jni.h>

#include <atomic>

#include "platform/jvmpi.h"

class DataReader;
class DataWriter;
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
  // The Java communication thread may take over from the native one.
  static std::atomic<bool> javaCommThreadShouldEnter;
  // The VM shut down while a front end was connected.
  static std::atomic<bool> waitsForDisconnect;
  // Set by the temp-file clean-up; snapshots are refused from then on.
  static std::atomic<bool> dying;

  // Start mode and switches of the option string.
  static bool nowait;
  static bool offline;
  static bool disableThreadProfiling;
  // Read by every recording thread while the communication thread switches it.
  static std::atomic<bool> threadProfiling;  // derived after parsing
  static bool jniInterception;
  static bool disableNativeInstrumentation;
  // A start-up configuration counts (cleared in attach mode).
  static bool configAtStartup;
  // Agent-clock microseconds of JVM_INIT_DONE; -1 when the clock failed.
  static long long startTime;
  // A set-parameters command has been handled before in this process.
  static bool parametersSet;
  // Removed by cleanupKelmorant; nothing in the agent sets it.
  static char* _agentFileName;
  static char* s_libraryLocation;  // owned; consulted by nothing
  // Directory for script classes (owned), and whether it is a temporary one.
  static char* scriptDirName;
  static bool tempScriptDir;

  // Recording switches of the Java-half services; monitorProfiling is read
  // by every recording thread while the communication thread switches it.
  static std::atomic<bool> monitorProfiling;
  static bool recordThreadProfiling;
  // Monitor profiling was switched on since the last VM-state answer.
  static std::atomic<bool> newMonitorData;

  // Java references, bound once by initReferencesSession; the flag publishes
  // them to the other threads (release once bound, acquire before use).
  static std::atomic<bool> sessionReferencedInitialized;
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

  // Requests the JVMPI interface into g_profilingInterface; true when the VM
  // offers it.
  static bool initializeInterface(JavaVM* vm);

  // Calls into the Java half with the caller's environment. Each binds the
  // references first; a Java exception is described, cleared and taken as
  // the neutral result (false, 0, null).
  static bool isCallTreeRecording(JNIEnv* env);
  static void updateConfig(JNIEnv* env);
  // Tells the Java half whether a front end is connected.
  static void registerConnection(JNIEnv* env, bool connected);
  static void enableTriggers(JNIEnv* env, bool enabled);
  // A malformed group name is not passed on (false).
  static bool enableTriggerGroup(bool enabled, const char* group, JNIEnv* env);
  static long long getAvailablePermGen(JNIEnv* env);
  // The second argument of the Java calls: the collection method is dynamic
  // instrumentation.
  static bool setJavaAllocRecording(JNIEnv* env, bool on);
  static bool setJavaCpuRecording(JNIEnv* env, bool on);
  // The dump's path as a local Java string, or null.
  static jstring doHprofDump(const char* path, bool flag, JNIEnv* env, bool second);
  // A copy (new[]) of the system property's value, or null.
  static char* getProperty(JNIEnv* env, const char* name);
  // new java.lang.Thread(name) as a local reference.
  static jobject createThreadObject(JNIEnv* env, const char* name);

  // Thread-state and monitor recording; both stay off with
  // disable-thread-profiling.
  static void setThreadProfiling(bool on, JNIEnv* env);
  static void setMonitorProfiling(bool on, JNIEnv* env);
  static bool isThreadProfiling() { return threadProfiling; }
  static bool isMonitorProfiling() { return monitorProfiling; }
  static bool isRecordThreadProfiling() { return recordThreadProfiling; }
  static void setRecordThreadProfiling(bool on) { recordThreadProfiling = on; }
  static bool isOffline() { return offline; }
  static bool hasConfig() { return configAtStartup; }
  // The live session's VM start time; 0 when no session exists.
  static long long getVmStartTime();
  // Creates a fresh temporary script-classes directory ("kmsd", mode 0700);
  // ends the process when none can be made.
  static void initTempDir();
  // Logs and exits with status 1 when the code is not 0.
  static void checkFatalError(const char* name, int code);

  // Session commands answered through the Java half (codes 63, 67, 77).
  static void handleCmdHprofDump(DataReader* reader, DataWriter* writer);
  static void handleCmdEnableTriggerGroups(DataReader* reader, DataWriter* writer);
  static void handleCmdGetLoadInfo(DataWriter* writer);

  // JVM_INIT_DONE: starts talking to the front end as the start mode asks;
  // in the default mode holds the calling VM thread until the front end has
  // sent its parameters or the first connection has ended.
  static void initCommunication(JNIEnv* env);
  // Bodies of the JVMPI system threads "_kelmorant_native_comm" and
  // "_kelmorant_native_sampler".
  static void comThreadCallback(void* argument);
  static void samplerThreadCallback(void* argument);
  // Starts the sampler thread (for a host that drives the agent itself).
  static void initSampler(JNIEnv* env);
  // Removes the agent file, when one is named.
  static void finalCleanup();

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
