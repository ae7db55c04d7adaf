/*
 * Holds the process-wide state shared by the agent's threads, starting from values that mean
 * nothing has been set up: no session, no VM, no monitors. It also obtains the JVMPI interface and
 * the calling thread's JNI environment, binds the Java classes and ids that calls into the Java
 * half go through, and removes temporary files at the end. The binding is done once and published
 * through an atomic flag, while the clean-up copes with whichever parts of the state are still
 * null.
 */
#include "shared/LiveProfiling.h"

#include <stdio.h>

#include <mutex>

#include "shared/CpuProfilingSession.h"
#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"
#include "shared/LiveHeapdump.h"
#include "shared/LiveProfilingSession.h"
#include "shared/SessionConfig.h"
#include "shared/SessionConfigHelper.h"

JVMPI_Interface* g_profilingInterface = nullptr;
bool g_useNativeMonitors = true;

LiveProfilingSession* LiveProfiling::liveProfilingSession = nullptr;
JavaVM* LiveProfiling::javaVM = nullptr;

JVMPI_RawMonitor LiveProfiling::_classMonitor = nullptr;
JVMPI_RawMonitor LiveProfiling::_heapMonitor = nullptr;
JVMPI_RawMonitor LiveProfiling::_threadMonitor = nullptr;
JVMPI_RawMonitor LiveProfiling::_deadThreadsMonitor = nullptr;
JVMPI_RawMonitor LiveProfiling::_sleepMonitor = nullptr;
JVMPI_RawMonitor LiveProfiling::_snapshotMonitor = nullptr;
jobject LiveProfiling::_classMonitorObject = nullptr;
jobject LiveProfiling::_heapMonitorObject = nullptr;
jobject LiveProfiling::_threadMonitorObject = nullptr;
jobject LiveProfiling::_deadThreadsMonitorObject = nullptr;

std::atomic<bool> LiveProfiling::shuttingDown{false};
std::atomic<bool> LiveProfiling::shouldWakeup{false};
std::atomic<bool> LiveProfiling::javaCommThreadShouldEnter{false};
std::atomic<bool> LiveProfiling::waitsForDisconnect{false};
std::atomic<bool> LiveProfiling::dying{false};

bool LiveProfiling::nowait = false;
bool LiveProfiling::offline = false;
bool LiveProfiling::disableThreadProfiling = false;
std::atomic<bool> LiveProfiling::threadProfiling{false};
bool LiveProfiling::jniInterception = false;
bool LiveProfiling::disableNativeInstrumentation = false;
bool LiveProfiling::configAtStartup = true;
long long LiveProfiling::startTime = -1;
bool LiveProfiling::parametersSet = false;
char* LiveProfiling::_agentFileName = nullptr;
std::atomic<bool> LiveProfiling::monitorProfiling{false};
bool LiveProfiling::recordThreadProfiling = true;
std::atomic<bool> LiveProfiling::newMonitorData{false};
char* LiveProfiling::s_libraryLocation = nullptr;
char* LiveProfiling::scriptDirName = nullptr;
bool LiveProfiling::tempScriptDir = false;

std::atomic<bool> LiveProfiling::sessionReferencedInitialized{false};
jclass LiveProfiling::controllerClass = nullptr;
jmethodID LiveProfiling::enableTriggerGroupMethod = nullptr;
jmethodID LiveProfiling::enableTriggersMethod = nullptr;
jclass LiveProfiling::triggerManagerClass = nullptr;
jfieldID LiveProfiling::globalEnabledField = nullptr;
jclass LiveProfiling::agentClassSession = nullptr;
jmethodID LiveProfiling::initMethod = nullptr;
jmethodID LiveProfiling::setAllocRecordingMethod = nullptr;
jmethodID LiveProfiling::setCpuRecordingMethod = nullptr;
jmethodID LiveProfiling::isCallTreeRecordingMethod = nullptr;
jmethodID LiveProfiling::updateConfigMethod = nullptr;
jmethodID LiveProfiling::getAvailablePermGenMethod = nullptr;
jmethodID LiveProfiling::triggerHprofDumpMethod = nullptr;
jmethodID LiveProfiling::registerConnectionAgentProperty = nullptr;
jfieldID LiveProfiling::vmIdentifierField = nullptr;
jclass LiveProfiling::instrumentationClass = nullptr;
jmethodID LiveProfiling::annotationEnterMethod = nullptr;

void LiveProfiling::initReferencesSession(JNIEnv* env) {
  // This acquire pairs with the release store at the end: a thread that reads true here also sees
  // every reference written before it, and skips the mutex.
  if (sessionReferencedInitialized.load(std::memory_order_acquire)) {
    return;
  }
  // The communication threads and the Java half's may ask at once: one binds.
  static std::mutex binding;
  std::lock_guard<std::mutex> bound(binding);
  // A thread that waited for the mutex finds the work done and leaves. Relaxed order is enough,
  // since taking the mutex already makes the first binder's writes visible.
  if (sessionReferencedInitialized.load(std::memory_order_relaxed)) {
    return;
  }
  // The classes are used by later calls and on other threads, where a JNI local reference would no
  // longer be valid, hence global references.
  controllerClass = JniUtil::findGlobalClass(env, "com/kelmorant/api/agent/Controller");
  // Each lookup is checked before the next one: a failed lookup leaves a Java exception pending,
  // and further lookups must not be made in that state.
  KELMORANT_ASSERT(controllerClass != nullptr);
  // The signature fixes the argument order for the variadic JNI call: a boolean, then a string.
  // The C++ compiler cannot check it, so a change here must be matched at the call in
  // enableTriggerGroup.
  enableTriggerGroupMethod =
      env->GetStaticMethodID(controllerClass, "enableTriggerGroup", "(ZLjava/lang/String;)V");
  KELMORANT_ASSERT(enableTriggerGroupMethod != nullptr);
  enableTriggersMethod = env->GetStaticMethodID(controllerClass, "enableTriggers", "(Z)V");
  KELMORANT_ASSERT(enableTriggersMethod != nullptr);

  triggerManagerClass =
      JniUtil::findGlobalClass(env, "com/kelmorant/agent/triggers/TriggerManager");
  KELMORANT_ASSERT(triggerManagerClass != nullptr);
  globalEnabledField = env->GetStaticFieldID(triggerManagerClass, "globalEnabled", "Z");
  KELMORANT_ASSERT(globalEnabledField != nullptr);

  agentClassSession = JniUtil::findGlobalClass(env, "com/kelmorant/agent/Agent");
  KELMORANT_ASSERT(agentClassSession != nullptr);
  initMethod = env->GetStaticMethodID(agentClassSession, "init", "()V");
  KELMORANT_ASSERT(initMethod != nullptr);
  // This and setCpuRecording share one signature, two booleans in and one out, which lets
  // callAgentBool serve both.
  setAllocRecordingMethod = env->GetStaticMethodID(agentClassSession, "setAllocRecording", "(ZZ)Z");
  KELMORANT_ASSERT(setAllocRecordingMethod != nullptr);
  setCpuRecordingMethod = env->GetStaticMethodID(agentClassSession, "setCpuRecording", "(ZZ)Z");
  KELMORANT_ASSERT(setCpuRecordingMethod != nullptr);
  isCallTreeRecordingMethod =
      env->GetStaticMethodID(agentClassSession, "isCallTreeRecording", "()Z");
  KELMORANT_ASSERT(isCallTreeRecordingMethod != nullptr);
  updateConfigMethod = env->GetStaticMethodID(agentClassSession, "updateConfig", "()V");
  KELMORANT_ASSERT(updateConfigMethod != nullptr);
  getAvailablePermGenMethod =
      env->GetStaticMethodID(agentClassSession, "getAvailablePermGen", "()J");
  KELMORANT_ASSERT(getAvailablePermGenMethod != nullptr);
  triggerHprofDumpMethod = env->GetStaticMethodID(
      agentClassSession, "triggerHprofDump", "(Ljava/lang/String;ZZ)Ljava/lang/String;");
  KELMORANT_ASSERT(triggerHprofDumpMethod != nullptr);
  registerConnectionAgentProperty =
      env->GetStaticMethodID(agentClassSession, "registerConnectionAgentProperty", "(Z)V");
  KELMORANT_ASSERT(registerConnectionAgentProperty != nullptr);
  vmIdentifierField = env->GetStaticFieldID(agentClassSession, "vmIdentifier", "J");
  KELMORANT_ASSERT(vmIdentifierField != nullptr);

  instrumentationClass = JniUtil::findGlobalClass(env, "com/kelmorant/agent/InstrumentationCallee");
  KELMORANT_ASSERT(instrumentationClass != nullptr);
  // Seven arguments: an int, a class, three strings, an object and an object array.
  annotationEnterMethod = env->GetStaticMethodID(
      instrumentationClass, "__kelmorant_annotationEnterMethod",
      "(ILjava/lang/Class;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
      "Ljava/lang/Object;[Ljava/lang/Object;)V");
  KELMORANT_ASSERT(annotationEnterMethod != nullptr);

  // Has to stay last: set any earlier, it would let another thread through the first check to ids
  // that are still null.
  sessionReferencedInitialized.store(true, std::memory_order_release);
}

char* LiveProfiling::getScriptDirName(bool& temporary) {
  // The caller gets the stored buffer itself, not a copy. It must not free it, and the pointer is
  // dead after the next setScriptDirName.
  temporary = tempScriptDir;
  return scriptDirName;
}

void LiveProfiling::setScriptDirName(const char* name, bool temporary) {
  // The old buffer goes before the new name is copied, so `name` must not be the pointer that
  // getScriptDirName returned.
  delete[] scriptDirName;
  scriptDirName = SessionConfigHelper::createCopy(name);
  tempScriptDir = temporary;
}

void LiveProfiling::cleanup() {
  JVMPI_Interface* jvmpi = g_profilingInterface;
  // Clean-up can run before the interface or the monitor exists and then goes ahead unlocked. The
  // decision is taken once, so enter and exit stay paired.
  const bool locked = jvmpi != nullptr && _snapshotMonitor != nullptr;
  if (locked) {
    jvmpi->RawMonitorEnter(_snapshotMonitor);
  }
  // Set while the monitor is held: a snapshot being saved finishes first, and one that gets the
  // monitor later finds the flag set. Nothing here clears it again.
  dying = true;
  LiveProfilingSession* session = liveProfilingSession;
  if (session != nullptr) {
    if (LiveHeapdump* heapdump = session->getLiveHeapdump()) {
      heapdump->deleteTempFile();
      heapdump->cleanup();
    }
    if (CpuProfilingSession* cpu = session->getCpuProfilingSession()) {
      cpu->deleteTempFile();
    }
    if (SessionConfig* config = session->getSessionConfig()) {
      config->deleteTempFile();
    }
  }
  if (locked) {
    jvmpi->RawMonitorExit(_snapshotMonitor);
  }
}

bool LiveProfiling::initializeInterface(JavaVM* vm) {
  void* jvmpi = nullptr;
  // JNI reports failure as a negative code. The global pointer is overwritten either way, so a
  // failed request leaves it null.
  const jint result = vm->GetEnv(&jvmpi, JVMPI_VERSION_1);
  g_profilingInterface = result >= 0 ? static_cast<JVMPI_Interface*>(jvmpi) : nullptr;
  return result >= 0 && g_profilingInterface != nullptr;
}

void LiveProfiling::finalCleanup() {
  if (_agentFileName != nullptr) {
    remove(_agentFileName);
  }
}

JNIEnv* LiveProfiling::currentEnv() {
  if (javaVM == nullptr) {
    return nullptr;
  }
  void* env = nullptr;
  // GetEnv does not attach the thread: a native thread unknown to the VM gets an error, and so
  // null. A returned environment is valid on the calling thread only.
  if (javaVM->GetEnv(&env, JNI_VERSION_1_2) != JNI_OK) {
    return nullptr;
  }
  return static_cast<JNIEnv*>(env);
}
