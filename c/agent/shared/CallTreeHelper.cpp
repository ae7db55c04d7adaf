#include "shared/CallTreeHelper.h"

#include "shared/DataWriter.h"
#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"

namespace {

jclass s_annotationHandlerClass = nullptr;
jmethodID s_getBytesMethod = nullptr;

// The probe handler and its getBytes, bound once; a missing one is a broken
// invariant of the Java half.
void bindGetBytes(JNIEnv* env) {
  if (s_getBytesMethod != nullptr) return;
  s_annotationHandlerClass =
      JniUtil::findGlobalClass(env, "com/kelmorant/agent/probe/AnnotationHandler");
  KELMORANT_ASSERT(s_annotationHandlerClass);
  s_getBytesMethod = env->GetStaticMethodID(s_annotationHandlerClass, "getBytes",
                                            "(Lcom/kelmorant/agent/probe/JavaCollector;[J)[B");
  KELMORANT_ASSERT(s_getBytesMethod);
}

}  // namespace

bool CallTreeHelper::writeAnnotations(DataWriter* writer, const std::vector<long long>& ids) {
  JNIEnv* env = writer->getJNIEnv();
  if (env == nullptr) return false;
  bindGetBytes(env);
  const jsize count = static_cast<jsize>(ids.size());
  jlongArray array = env->NewLongArray(count);
  if (array == nullptr) {
    JniUtil::clearException(env);
    return false;
  }
  if (count > 0) {
    const std::vector<jlong> values(ids.begin(), ids.end());
    env->SetLongArrayRegion(array, 0, count, values.data());
  }
  jbyteArray bytes = static_cast<jbyteArray>(
      env->CallStaticObjectMethod(s_annotationHandlerClass, s_getBytesMethod, writer->getJavaObject(), array));
  env->DeleteLocalRef(array);
  if (JniUtil::clearException(env) || bytes == nullptr) {
    if (bytes != nullptr) env->DeleteLocalRef(bytes);
    return false;
  }
  const jsize length = env->GetArrayLength(bytes);
  bool written = false;
  if (length > 0) {
    jbyte* data = env->GetByteArrayElements(bytes, nullptr);
    if (data != nullptr) {
      writer->writeBuffered(data, length);
      env->ReleaseByteArrayElements(bytes, data, JNI_ABORT);
      written = true;
    } else {
      JniUtil::clearException(env);
    }
  }
  env->DeleteLocalRef(bytes);
  return written;
}
