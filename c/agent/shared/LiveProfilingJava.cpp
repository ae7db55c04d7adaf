// The services through which the agent calls its Java half, the thread and
// monitor profiling switches, and the session commands answered through Java.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MessageUtil.h"
#include "shared/TempFile.h"

namespace {

jclass s_systemClass = nullptr;
jmethodID s_getPropertyMethod = nullptr;

// Null both when there is no session and when the session has no live CPU part.
LiveCpuProfilingSession* liveCpu() {
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  return session != nullptr ? session->getLiveCpuProfilingSession() : nullptr;
}

// Runs the step on the live CPU part under the thread monitor.
template <typename Step>
void underThreadMonitor(JNIEnv* env, Step step) {
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  LiveCpuProfilingSession* cpu = liveCpu();
  if (cpu == nullptr) {
    return;
  }
  // No null check is needed for the session, because a CPU part can only have come from it. No
  // guard object releases the monitor, so a step must return normally or the monitor stays held.
  session->enterMonitor(THREAD_MONITOR, env);
  step(cpu);
  session->exitMonitor(THREAD_MONITOR, env);
}

bool isDynamicInstrumentation() {
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  return session != nullptr && session->getCallTreeCollectionMethod() == 1;
}

// The method is read after binding, which fills it in.
bool callAgentBool(JNIEnv* env, jmethodID* method, bool on) {
  if (env == nullptr) {
    return false;
  }
  LiveProfiling::initReferencesSession(env);
  // With dynamic instrumentation in use, switching on sends (true, true); without a session the
  // second value is false.
  const jboolean result = env->CallStaticBooleanMethod(
      LiveProfiling::agentClassSession, *method, static_cast<jboolean>(on),
      static_cast<jboolean>(isDynamicInstrumentation()));
  // The exception check comes first, since the result of a call that threw means nothing.
  return !JniUtil::clearException(env) && result == JNI_TRUE;
}

}  // namespace

// False can mean not recording, no environment or a Java exception; the caller cannot tell these
// apart.
bool LiveProfiling::isCallTreeRecording(JNIEnv* env) {
  if (env == nullptr) {
    return false;
  }
  initReferencesSession(env);
  const jboolean result = env->CallStaticBooleanMethod(agentClassSession, isCallTreeRecordingMethod);
  return !JniUtil::clearException(env) && result == JNI_TRUE;
}

void LiveProfiling::updateConfig(JNIEnv* env) {
  if (env == nullptr) {
    return;
  }
  initReferencesSession(env);
  env->CallStaticVoidMethod(agentClassSession, updateConfigMethod);
  // A pending exception would make most later JNI calls on this thread illegal, so it is cleared
  // although there is no result to protect.
  JniUtil::clearException(env);
}

void LiveProfiling::registerConnection(JNIEnv* env, bool connected) {
  if (env == nullptr) {
    return;
  }
  initReferencesSession(env);
  env->CallStaticVoidMethod(agentClassSession, registerConnectionAgentProperty,
                            static_cast<jboolean>(connected));
  JniUtil::clearException(env);
}

void LiveProfiling::enableTriggers(JNIEnv* env, bool enabled) {
  if (env == nullptr) {
    return;
  }
  initReferencesSession(env);
  env->CallStaticVoidMethod(controllerClass, enableTriggersMethod, static_cast<jboolean>(enabled));
  JniUtil::clearException(env);
}

bool LiveProfiling::enableTriggerGroup(bool enabled, const char* group, JNIEnv* env) {
  if (env == nullptr) {
    // True although nothing was switched: false is kept for a name that cannot become a Java
    // string, which handleCmdEnableTriggerGroups reports. An exception thrown by the Java method
    // also ends in true.
    return true;
  }
  initReferencesSession(env);
  jstring name = JniUtil::newString(env, group);
  if (name == nullptr) {
    return false;
  }
  env->CallStaticVoidMethod(controllerClass, enableTriggerGroupMethod,
                            static_cast<jboolean>(enabled), name);
  JniUtil::clearException(env);
  // Released at once because the command handler calls this in a loop, and local references would
  // pile up for as long as the native thread does not return to Java.
  env->DeleteLocalRef(name);
  return true;
}

long long LiveProfiling::getAvailablePermGen(JNIEnv* env) {
  if (env == nullptr) {
    return 0;
  }
  initReferencesSession(env);
  const jlong result = env->CallStaticLongMethod(agentClassSession, getAvailablePermGenMethod);
  return JniUtil::clearException(env) ? 0 : result;
}

bool LiveProfiling::setJavaAllocRecording(JNIEnv* env, bool on) {
  return callAgentBool(env, &LiveProfiling::setAllocRecordingMethod, on);
}

bool LiveProfiling::setJavaCpuRecording(JNIEnv* env, bool on) {
  return callAgentBool(env, &LiveProfiling::setCpuRecordingMethod, on);
}

jstring LiveProfiling::doHprofDump(const char* path, bool flag, JNIEnv* env, bool second) {
  if (env == nullptr) {
    return nullptr;
  }
  initReferencesSession(env);
  // A null path becomes the empty Java string, so the Java method never receives null for the
  // name.
  jstring name = JniUtil::newString(env, path != nullptr ? path : "");
  if (name == nullptr) {
    MessageUtil::refusal("HPROF dump file name is not valid text, ignored.");
    return nullptr;
  }
  jobject result = env->CallStaticObjectMethod(agentClassSession, triggerHprofDumpMethod, name,
                                               static_cast<jboolean>(flag),
                                               static_cast<jboolean>(second));
  // The value of a call that threw must not be used, so it is dropped before the clean-up below.
  if (JniUtil::clearException(env)) {
    result = nullptr;
  }
  env->DeleteLocalRef(name);
  // This is a local reference that the caller has to delete, as handleCmdHprofDump does.
  return static_cast<jstring>(result);
}

char* LiveProfiling::getProperty(JNIEnv* env, const char* name) {
  if (env == nullptr) {
    return nullptr;
  }
  // Bound on first use and kept, apart from initReferencesSession, so a property can be read
  // without binding the agent's own classes.
  if (s_systemClass == nullptr) {
    s_systemClass = JniUtil::findGlobalClass(env, "java/lang/System");
    KELMORANT_ASSERT(s_systemClass != nullptr);
    s_getPropertyMethod =
        env->GetStaticMethodID(s_systemClass, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
    KELMORANT_ASSERT(s_getPropertyMethod != nullptr);
  }
  jstring key = JniUtil::newString(env, name);
  if (key == nullptr) {
    return nullptr;
  }
  jobject value = env->CallStaticObjectMethod(s_systemClass, s_getPropertyMethod, key);
  if (JniUtil::clearException(env)) {
    value = nullptr;
  }
  env->DeleteLocalRef(key);
  // The text is copied out while the local reference still holds the Java string; after that the
  // reference can go.
  char* copy = JniUtil::copyString(env, static_cast<jstring>(value));
  if (value != nullptr) {
    env->DeleteLocalRef(value);
  }
  return copy;
}

// Unlike the calls above, this one needs a real environment: null is not checked for.
jobject LiveProfiling::createThreadObject(JNIEnv* env, const char* name) {
  jclass threadClass = env->FindClass("java/lang/Thread");
  KELMORANT_ASSERT(threadClass != nullptr);
  jmethodID constructor = env->GetMethodID(threadClass, "<init>", "(Ljava/lang/String;)V");
  KELMORANT_ASSERT(constructor != nullptr);
  jstring threadName = JniUtil::newString(env, name);
  jobject thread = env->NewObject(threadClass, constructor, threadName);
  // The exception is cleared before the check below, which then ends the process if no thread
  // object was made.
  JniUtil::clearException(env);
  KELMORANT_ASSERT(thread != nullptr);
  if (threadName != nullptr) {
    env->DeleteLocalRef(threadName);
  }
  env->DeleteLocalRef(threadClass);
  return thread;
}

void LiveProfiling::setThreadProfiling(bool on, JNIEnv* env) {
  if (disableThreadProfiling) {
    return;
  }
  // The sampled status is taken over only when recording starts from nothing. With monitor
  // profiling already on, this step is skipped.
  if (!threadProfiling && on && !monitorProfiling) {
    underThreadMonitor(env, [](LiveCpuProfilingSession* cpu) { cpu->acceptSampledStatus(); });
  }
  threadProfiling = on;
}

void LiveProfiling::setMonitorProfiling(bool on, JNIEnv* env) {
  if (disableThreadProfiling) {
    return;
  }
  // Read before the store, as the switch from off to on could not be recognised afterwards.
  const bool wasOn = monitorProfiling;
  monitorProfiling = on;
  // Switching off clears the states even when monitor profiling was off already.
  if (!on) {
    underThreadMonitor(env, [](LiveCpuProfilingSession* cpu) { cpu->clearMonitorStates(); });
    return;
  }
  // Set on every request to switch on, also a repeated one; the steps further down run only on a
  // real change, so a repeat does not reset the statistics again.
  newMonitorData = true;
  if (wasOn) {
    return;
  }
  if (LiveCpuProfilingSession* cpu = liveCpu()) {
    cpu->resetMonitorStats(env);
  }
  // From both off, the reset and this step run; with thread profiling already on, only the reset
  // does.
  if (!threadProfiling) {
    underThreadMonitor(env, [](LiveCpuProfilingSession* cpu) { cpu->acceptSampledStatus(); });
  }
}

long long LiveProfiling::getVmStartTime() {
  LiveProfilingSession* session = liveProfilingSession;
  return session != nullptr ? session->getVmStartTime() : 0;
}

void LiveProfiling::initTempDir() {
  // Forgets the former directory name first. The directory itself is not removed from disk.
  setScriptDirName(nullptr, false);
  if (TempFile::directory().empty()) {
    MessageUtil::message(
        "Could not get temp file name. Please check your TMP and TMPDIR environment variables.");
    abort();
  }
  std::string path;
  if (!TempFile::createDirectory("kmsd", &path)) {
    MessageUtil::message(
        "Could not create temp directory. Please check your TMP and TMPDIR environment variables.");
    abort();
  }
  // The path is a local string, which is fine because setScriptDirName stores a copy.
  setScriptDirName(path.c_str(), true);
}

void LiveProfiling::checkFatalError(const char* name, int code) {
  // Negative codes count as failures too.
  if (code != 0) {
    MessageUtil::message("Could not initialize %s (code: %d). Aborting", name, code);
    exit(1);
  }
}

void LiveProfiling::handleCmdHprofDump(DataReader* reader, DataWriter* writer) {
  // A request without a name passes the empty name.
  static const char* const NO_NAME = "";
  char* name = reader->readString(NO_NAME);
  const bool flag = reader->readByte(0) != 0;
  JNIEnv* env = writer->getJNIEnv();
  jstring result = doHprofDump(name, flag, env, false);
  // Compared by address, not by content: the default pointer is a literal and must not be freed,
  // while any other result is owned here.
  if (name != NO_NAME) {
    delete[] name;
  }
  char* path = JniUtil::copyString(env, result);
  // Both branches write one byte and one string, so the answer keeps the same layout when the dump
  // failed: 0 and an empty string.
  if (path == nullptr) {
    writer->writeByte(0);
    writer->writeString("");
  } else {
    writer->writeByte(1);
    writer->writeString(path);
    delete[] path;
  }
  // A non-null result implies a non-null environment, since doHprofDump returns null without one.
  if (result != nullptr) {
    env->DeleteLocalRef(result);
  }
}

void LiveProfiling::handleCmdEnableTriggerGroups(DataReader* reader, DataWriter* writer) {
  const bool enable = reader->readByte(0) != 0;
  const int count = reader->readU4(0);
  // A negative count is only reported; the loop below then runs zero times.
  if (count < 0 && !reader->getError()) {
    MessageUtil::refusal("Trigger group count %d is not valid, ignored.", count);
  }
  JNIEnv* env = writer->getJNIEnv();
  // Each name takes at least its two length bytes: a count beyond what the
  // payload holds ends at the first failed read.
  bool allText = true;
  for (int i = 0; i < count && !reader->getError(); ++i) {
    char* group = reader->readString(nullptr);
    // Groups handled before a failed read stay switched. A count of 5 with two names in the
    // payload switches two groups and stops at the third read, without a message.
    if (reader->getError() || group == nullptr) {
      break;
    }
    // The call stands left of && on purpose: the other way round, one bad name would short-circuit
    // the rest. With good, bad, good, the third group is still switched and allText ends false.
    allText = enableTriggerGroup(enable, group, env) && allText;
    delete[] group;
  }
  // One line for the request, however many of its names were skipped.
  if (!allText) {
    MessageUtil::refusal("Trigger group name is not valid text, ignored.");
  }
}

void LiveProfiling::handleCmdGetLoadInfo(DataWriter* writer) {
  LiveProfilingSession* session = liveProfilingSession;
  const char* info = session != nullptr ? session->getInfoString2() : nullptr;
  // Without a session or an info string the answer is still complete: an empty string and the
  // closing zero byte.
  writer->writeString(info != nullptr ? info : "");
  writer->writeByte(0);
}
