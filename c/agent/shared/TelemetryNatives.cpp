/*
 * Hands the Java sampler's calls and the controller's recording switch on to the live sampler. The
 * natives turn Java arrays and strings into plain pointers, and the plain functions serve native
 * callers as well. A session can exist before its sampler part does, so the sampler pointer is
 * loaded anew on each call and tested for null. Registering descriptions waits for the sampler,
 * while sampling goes on without it.
 */
#include "shared/TelemetryNatives.h"

#include <algorithm>
#include <string>
#include <vector>

#include "shared/JniUtil.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/LiveSamplerSession.h"
#include "shared/NativeLibraryState.h"
#include "shared/kelmorant.h"

namespace {

const int SAMPLER_WAIT_MS = 100;
const char* const UNKNOWN_NAME = "[unknown]";

// The acquire load lets a thread that sees the pointer also see everything written before a
// release store of it.
LiveSamplerSession* liveSampler() { return LiveSamplerHelper::liveSamplerSession.load(std::memory_order_acquire); }

// The modified UTF-8 characters of a Java string, or the unknown name.
std::string nameOf(JNIEnv* env, jstring text) {
  if (text == nullptr) return UNKNOWN_NAME;
  const char* chars = env->GetStringUTFChars(text, nullptr);
  // Null means the JVM could not provide the characters and left an exception pending, which has
  // to be cleared before further JNI calls.
  if (chars == nullptr) {
    JniUtil::clearException(env);
    return UNKNOWN_NAME;
  }
  // Copied before the release below invalidates the characters. Modified UTF-8 writes U+0000 as
  // two bytes, so the copy does not stop early at one.
  std::string name(chars);
  env->ReleaseStringUTFChars(text, chars);
  return name;
}

}  // namespace

void addTelemetryDescriptions(int* types, const char** names, long long* values, int count, JNIEnv* env) {
  LiveProfilingSession* session = kelmorant::initializedSession();
  if (session == nullptr) {
    NativeLibraryState::reportNotInitialized();
    return;
  }
  // The sampler part comes with the first configuration; a VM that shuts
  // down before one arrived never gets it.
  LiveSamplerSession* sampler = liveSampler();
  while (sampler == nullptr && !LiveProfiling::shuttingDown.load(std::memory_order_acquire)) {
    session->sleep(SAMPLER_WAIT_MS, env);
    sampler = liveSampler();
  }
  // Null here means that shutdown ended the wait; the descriptions are then dropped.
  if (sampler != nullptr) sampler->addTelemetryDescriptions(types, names, values, count, env);
}

bool doJavaSampling(long long heapFigure1, long long heapFigure2, int* custom, int count, JNIEnv* env) {
  if (kelmorant::initializedSession() == nullptr) NativeLibraryState::exitAsDifferentInstance();
  LiveSamplerSession* sampler = liveSampler();
  if (sampler == nullptr) return true;
  return sampler->doJavaSampling(heapFigure1, heapFigure2, custom, count, env);
}

void setVMTelemetryRecording(bool on, JNIEnv* env) {
  if (kelmorant::initializedSession() == nullptr) return;
  LiveSamplerHelper::setVMTelemetryRecording(on, env);
}

extern "C" {

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Sampler_doSampling(JNIEnv* env, jclass, jlong heapFigure1,
                                                                  jlong heapFigure2, jintArray custom) {
  jint* values = nullptr;
  jsize count = 0;
  if (custom != nullptr) {
    values = env->GetIntArrayElements(custom, nullptr);
    if (values == nullptr) {
      // The count stays 0, so the row is still sampled, just without custom values.
      JniUtil::clearException(env);
    } else {
      count = env->GetArrayLength(custom);
    }
  }
  if (kelmorant::initializedSession() == nullptr) NativeLibraryState::exitAsDifferentInstance();
  // Does not wait for the sampler: a sample taken before it exists is dropped.
  if (LiveSamplerSession* sampler = liveSampler()) {
    sampler->doJavaSampling(heapFigure1, heapFigure2, reinterpret_cast<int*>(values), count, env);
  }
  // JNI_ABORT frees the elements without copying them back, as the Java array needs no update.
  if (values != nullptr) env->ReleaseIntArrayElements(custom, values, JNI_ABORT);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Sampler_initDescriptions(JNIEnv* env, jclass, jobjectArray names,
                                                                        jintArray types, jlongArray values) {
  if (names == nullptr || types == nullptr || values == nullptr) return;
  // Array lengths of 3, 2 and 4 give 2 columns, so no index runs past the end of an array.
  const jsize count = std::min({env->GetArrayLength(names), env->GetArrayLength(types), env->GetArrayLength(values)});
  jint* typeElements = env->GetIntArrayElements(types, nullptr);
  // The second array is requested only if the first succeeded, because this JNI call is not
  // allowed while an exception is pending.
  jlong* valueElements = typeElements != nullptr ? env->GetLongArrayElements(values, nullptr) : nullptr;
  if (typeElements == nullptr || valueElements == nullptr) {
    JniUtil::clearException(env);
    // Only the types can be held at this point: the values are either the request that failed or
    // were never requested.
    if (typeElements != nullptr) env->ReleaseIntArrayElements(types, typeElements, JNI_ABORT);
    return;
  }
  std::vector<std::string> texts;
  for (jsize i = 0; i < count; ++i) {
    jstring name = static_cast<jstring>(env->GetObjectArrayElement(names, i));
    texts.push_back(nameOf(env, name));
    // Released on every pass, so that a long array does not pile up local references until the
    // native returns.
    if (name != nullptr) env->DeleteLocalRef(name);
  }
  std::vector<const char*> pointers;
  // Collected only once texts is complete: growing that vector can move its strings, which would
  // leave earlier c_str() pointers dangling. The pointers end with texts when this function
  // returns.
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  addTelemetryDescriptions(reinterpret_cast<int*>(typeElements), pointers.data(),
                           reinterpret_cast<long long*>(valueElements), count, env);
  env->ReleaseIntArrayElements(types, typeElements, JNI_ABORT);
  env->ReleaseLongArrayElements(values, valueElements, JNI_ABORT);
}

JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Sampler_initNative(JNIEnv*, jclass) { return JNI_TRUE; }

JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Sampler_shouldSample(JNIEnv*, jclass) {
  if (kelmorant::initializedSession() == nullptr) return JNI_FALSE;
  return LiveSamplerHelper::isVMTelemetryRecording() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startVMTelemetryRecording0(JNIEnv* env, jclass) {
  setVMTelemetryRecording(true, env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopVMTelemetryRecording0(JNIEnv* env, jclass) {
  setVMTelemetryRecording(false, env);
}

}  // extern "C"
