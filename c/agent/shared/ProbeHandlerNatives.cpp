/*
 * Forwards probe calls to the CPU part of the running session, both from Java and from native
 * callers. The three plain functions do the work: they fetch the CPU part, turn the thread handle
 * into a thread and pass the call on. The JNI functions of AnnotationHandler convert strings and
 * arrays around them. Registration bypasses the CPU part and runs under the session's class
 * monitor.
 */
#include "shared/ProbeHandlerNatives.h"

#include <algorithm>
#include <cstdint>

#include "shared/AnnotationInstrumentation.h"
#include "shared/CalleeSession.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveCpuProfilingSession.h"

namespace {

// The plain fillAnnotationInfo gets no length for its out pointer, so a buffer passed to it must
// hold at least this many values.
const int PAYLOAD_VALUES = 7;

}  // namespace

long long enterAnnotationMethod(JNIEnv* env, const char* name, long long threadHandle, unsigned char lookUpOnly) {
  LiveCpuProfilingSession* cpu = calleeCpuPartOrExit();
  if (name == nullptr) return 0;
  MethodDesc* method = cpu->enterAnnotationMethod(env, name, cpu->threadOfHandle(threadHandle), lookUpOnly != 0);
  // Going through the unsigned uintptr_t keeps a 32-bit address positive: 0xF0000000 becomes
  // 4026531840 instead of a negative handle.
  return static_cast<long long>(reinterpret_cast<std::uintptr_t>(method));
}

void fillAnnotationInfo(JNIEnv* env, long long* out, int unused1, bool withCallSite, long long threadHandle,
                        int unused2, jlongArray unusedArray) {
  LiveCpuProfilingSession* cpu = calleeCpuPartOrExit();
  cpu->fillAnnotationInfo(env, out, unused1, withCallSite, cpu->threadOfHandle(threadHandle), unused2, unusedArray);
}

jobject getCallSite(JNIEnv* env, long long threadHandle) {
  LiveCpuProfilingSession* cpu = calleeCpuPartOrExit();
  return cpu->getCallSite(env, cpu->threadOfHandle(threadHandle));
}

extern "C" {

JNIEXPORT jlong JNICALL Java_com_kelmorant_agent_probe_AnnotationHandler_enterAnnotationMethod(JNIEnv* env, jclass,
                                                                                             jstring name,
                                                                                             jlong threadHandle,
                                                                                             jboolean lookUpOnly) {
  // Called for its exit alone, so that a missing session ends the process even when the name is
  // null and the function would return early.
  calleeCpuPartOrExit();
  const char* chars = name != nullptr ? env->GetStringUTFChars(name, nullptr) : nullptr;
  // Covers a null name and a failed GetStringUTFChars alike; in both cases there is nothing to
  // release.
  if (chars == nullptr) return 0;
  const long long handle = enterAnnotationMethod(env, chars, threadHandle, lookUpOnly);
  env->ReleaseStringUTFChars(name, chars);
  return handle;
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_probe_AnnotationHandler_fillAnnotationInfo(
    JNIEnv* env, jclass, jlongArray out, jint unused1, jboolean withCallSite, jlong threadHandle, jint unused2,
    jlongArray unusedArray) {
  long long values[PAYLOAD_VALUES] = {0, 0, 0, 0, 0, 0, 0};
  fillAnnotationInfo(env, values, unused1, withCallSite != JNI_FALSE, threadHandle, unused2, unusedArray);
  // Tested only after the fill, so the CPU part is still called when Java passes no array.
  if (out == nullptr) return;
  // An array of 3 gets the first three values; one of 10 gets seven and keeps its last three
  // elements.
  const jsize fits = std::min<jsize>(env->GetArrayLength(out), PAYLOAD_VALUES);
  // jlong need not be the same type as long long, so the values are converted one by one instead
  // of casting the pointer.
  jlong copied[PAYLOAD_VALUES];
  std::copy(values, values + PAYLOAD_VALUES, copied);
  env->SetLongArrayRegion(out, 0, fits, copied);
}

JNIEXPORT jobject JNICALL Java_com_kelmorant_agent_probe_AnnotationHandler_getCallSite(JNIEnv* env, jclass,
                                                                                     jlong threadHandle) {
  return getCallSite(env, threadHandle);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_registerAnnotationMethods(JNIEnv* env, jclass,
                                                                              jobjectArray methods, jintArray types,
                                                                              jintArray flags, jint id) {
  LiveProfilingSession* session = kelmorant::initializedSession();
  if (session == nullptr) NativeLibraryState::exitAsDifferentInstance();
  // Held across the whole registration; registerMethods has to return normally for the monitor to
  // be left again.
  session->enterMonitor(CLASS_MONITOR, env);
  AnnotationInstrumentation::registerMethods(env, methods, types, flags, id);
  session->exitMonitor(CLASS_MONITOR, env);
}

}  // extern "C"
