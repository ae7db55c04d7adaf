/*
 * Connects Java callers and plain C callers to the class instrumentation: it turns JNI strings and
 * arrays into C buffers, holds the class monitor around registry work, and hands the job to
 * LiveClassProfilingHelper or Instrumenter. Class rewriting returns the new bytes as a fresh Java
 * array, while the component type code travels separately through a result array. The id and name
 * lookups let the Java side translate between a class and the number its hooked methods push. Two
 * scope guards release the monitor and the string characters on every return path.
 */
#include "shared/InstrumentationNatives.h"

#include <cstring>

#include "shared/ClassData.h"
#include "shared/Instrumenter.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/ProfilingSession.h"
#include "shared/StringCopy.h"

namespace {

typedef LiveClassProfilingHelper Helper;

// Holds the class monitor while a class part exists.
class ClassMonitor {
 public:
  // Reads the session pointer once and keeps it, so the destructor leaves the monitor of the same
  // session even if the static pointer changes in between. Without a class part both ends do
  // nothing.
  explicit ClassMonitor(JNIEnv* env) : env(env), part(Helper::liveClassProfilingSession) {
    if (part != nullptr) part->getSession()->enterMonitor(CLASS_MONITOR, env);
  }
  ~ClassMonitor() {
    if (part != nullptr) part->getSession()->exitMonitor(CLASS_MONITOR, env);
  }
  // A copy would leave the monitor a second time for a single enter.
  ClassMonitor(const ClassMonitor&) = delete;
  ClassMonitor& operator=(const ClassMonitor&) = delete;

 private:
  JNIEnv* env;
  LiveClassProfilingSession* part;
};

// The UTF characters of a Java string, released with the scope.
class Utf {
 public:
  // The characters are null both for a null string and when the VM could not supply them, so one
  // test of get() covers both cases.
  Utf(JNIEnv* env, jstring text)
      : env(env), text(text), chars(text != nullptr ? env->GetStringUTFChars(text, nullptr) : nullptr) {}
  ~Utf() {
    if (chars != nullptr) env->ReleaseStringUTFChars(text, chars);
  }
  Utf(const Utf&) = delete;
  Utf& operator=(const Utf&) = delete;
  const char* get() const { return chars; }

 private:
  JNIEnv* env;
  jstring text;
  const char* chars;
};

}  // namespace

extern "C" {

// Takes no monitor itself, unlike the Java entry for the same job.
JNIEXPORT void registerComponentType(const char* className, int type) {
  Helper::registerComponentType(className, type);
}

JNIEXPORT void registerDisplayName(const char* className, const char* displayName, int type) {
  Helper::registerDisplayName(className, displayName, type);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_registerComponentType(JNIEnv* env, jclass cls, jstring className,
                                                                            jint type) {
  (void)cls;
  Utf name(env, className);
  if (name.get() == nullptr) return;
  // Declared after name, so the monitor is left before the characters are released.
  ClassMonitor monitor(env);
  Helper::registerComponentType(name.get(), type);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_registerDisplayName(JNIEnv* env, jclass cls, jstring className,
                                                                          jstring displayName, jint type) {
  (void)cls;
  Utf name(env, className);
  Utf display(env, displayName);
  // If only one of the two strings was obtained, its guard still releases it on this return.
  if (name.get() == nullptr || display.get() == nullptr) return;
  ClassMonitor monitor(env);
  Helper::registerDisplayName(name.get(), display.get(), type);
}

JNIEXPORT void retransform(JNIEnv* env, jclass cls) {
  (void)env;
  (void)cls;
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_retransform(JNIEnv* env, jclass cls) {
  (void)env;
  (void)cls;
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCalleeSimple_registerAllocation0(JNIEnv* env,
                                                                                               jclass cls,
                                                                                               jobject object,
                                                                                               jint dimensions) {
  (void)env;
  (void)cls;
  (void)object;
  (void)dimensions;
}

JNIEXPORT int instrumentClass(JNIEnv* env, unsigned char* bytes, int length, unsigned char** newBytes,
                              int* newLength) {
  if (Helper::liveClassProfilingSession == nullptr || bytes == nullptr || length <= 0) return 0;
  // The three flags are redefinition, transformer mode and accepts; transform0 passes its own
  // values for them, here all are off.
  return Helper::doInstrumentation(env, bytes, length, newBytes, newLength, false, false, false);
}

JNIEXPORT jbyteArray JNICALL Java_com_kelmorant_agent_java_Transformer_transform0(JNIEnv* env, jclass cls,
                                                                                   jobject unused, jclass redefined,
                                                                                   jbyteArray classBytes,
                                                                                   jboolean accepts, jintArray result) {
  (void)cls;
  (void)unused;
  if (Helper::liveClassProfilingSession == nullptr || classBytes == nullptr) return nullptr;
  ClassMonitor monitor(env);
  const jsize length = env->GetArrayLength(classBytes);
  jbyte* bytes = env->GetByteArrayElements(classBytes, nullptr);
  if (bytes == nullptr) return nullptr;
  unsigned char* rewritten = nullptr;
  int rewrittenLength = 0;
  // An empty array skips the driver: code is 0, rewritten stays null and so does the answer.
  const int code =
      length > 0 ? Helper::doInstrumentation(env, reinterpret_cast<unsigned char*>(bytes), length, &rewritten,
                                             &rewrittenLength, redefined != nullptr, true, accepts == JNI_TRUE)
                 : 0;
  // JNI_ABORT frees the elements without copying them back, so the caller's array keeps its
  // content. The new class bytes live in their own buffer and are unaffected.
  env->ReleaseByteArrayElements(classBytes, bytes, JNI_ABORT);
  jbyteArray answer = nullptr;
  if (rewritten != nullptr) {
    // Without memory for the array the VM's OutOfMemoryError stays pending.
    answer = env->NewByteArray(rewrittenLength);
    if (answer != nullptr) {
      env->SetByteArrayRegion(answer, 0, rewrittenLength, reinterpret_cast<const jbyte*>(rewritten));
    }
    // The buffer is owned here and has to come from new[]; the Java array holds its own copy by
    // now.
    delete[] rewritten;
  }
  // The type is reported even when the class itself stays as it is. The exception test comes
  // before the array calls because JNI does not allow them while an exception is pending.
  if (code > 0 && result != nullptr && !env->ExceptionCheck() && env->GetArrayLength(result) > 0) {
    const jint value = code;
    env->SetIntArrayRegion(result, 0, 1, &value);
  }
  return answer;
}

JNIEXPORT jint JNICALL Java_com_kelmorant_agent_java_Transformer_getMethodId0(JNIEnv* env, jclass cls,
                                                                              jstring className) {
  (void)cls;
  if (Instrumenter::liveClassProfilingSession == nullptr) return 0;
  Utf name(env, className);
  if (name.get() == nullptr) return 0;
  // The transformer's hooks key their class by its dotted name.
  char* dotted = copyReplacing(name.get(), '/', '.');
  ClassMonitor monitor(env);
  // Creates the class record on first sight, so an id can be asked for before any method of the
  // class has been hooked.
  ClassData* classData = Instrumenter::getClassData(env, dotted, true);
  delete[] dotted;
  // createCodeInsertions takes its transformer-mode id from this same classMethodDesc, which is
  // what makes the two numbers agree.
  return classData != nullptr ? Instrumenter::getMethodId(classData->classMethodDesc) : 0;
}

JNIEXPORT jstring JNICALL Java_com_kelmorant_agent_java_Transformer_getMethodName0(JNIEnv* env, jclass cls, jint id) {
  (void)cls;
  // 0 is what getMethodId answers for no method, so it is turned away before the lookup.
  if (Instrumenter::liveClassProfilingSession == nullptr || id == 0) return nullptr;
  MethodDesc* methodDesc = Instrumenter::idToMethodDesc->get(id);
  if (methodDesc == nullptr || methodDesc->methodName == nullptr) return nullptr;
  return env->NewStringUTF(methodDesc->methodName);
}

}  // extern "C"
