/*
 * Carries annotation ids from native call trees to static methods of the Java probe handler. Both
 * entry points bind the handler's class and method IDs on first use, pack the ids into Java long
 * arrays and clear an exception the call leaves behind. One appends the returned bytes to the
 * writer and answers whether it wrote any, so that the tree update can put four zero bytes there
 * instead; the other reports nothing back.
 */
#include "shared/CallTreeHelper.h"

#include "shared/DataWriter.h"
#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"

namespace {

jclass s_annotationHandlerClass = nullptr;
jmethodID s_getBytesMethod = nullptr;
jmethodID s_moveAnnotationsMethod = nullptr;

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
  s_moveAnnotationsMethod = env->GetStaticMethodID(s_annotationHandlerClass, "moveAnnotations", "([J[JZ)V");
  KELMORANT_ASSERT(s_moveAnnotationsMethod);
}

// A new Java long array of the values; null (no exception left) when the VM
// cannot make it.
jlongArray newLongArray(JNIEnv* env, const std::vector<jlong>& values) {
  const jsize count = static_cast<jsize>(values.size());
  jlongArray array = env->NewLongArray(count);
  if (array == nullptr) {
    JniUtil::clearException(env);
    return nullptr;
  }
  // An empty list still yields an array of length 0, so null means failure alone.
  if (count > 0) env->SetLongArrayRegion(array, 0, count, values.data());
  return array;
}

}  // namespace

bool CallTreeHelper::writeAnnotations(DataWriter* writer, const std::vector<long long>& ids) {
  JNIEnv* env = writer->getJNIEnv();
  if (env == nullptr) return false;
  bindGetBytes(env);
  // The copy converts the element type, since jlong and long long can be distinct types of equal
  // width.
  jlongArray array = newLongArray(env, std::vector<jlong>(ids.begin(), ids.end()));
  if (array == nullptr) return false;
  jbyteArray bytes = static_cast<jbyteArray>(
      env->CallStaticObjectMethod(s_annotationHandlerClass, s_getBytesMethod, writer->getJavaObject(), array));
  // Released at once because a tree update comes here per node, and local references would
  // otherwise pile up; JNI allows this call with an exception pending.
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
      // The bytes were only read, so JNI_ABORT frees them without copying back.
      env->ReleaseByteArrayElements(bytes, data, JNI_ABORT);
      written = true;
    } else {
      JniUtil::clearException(env);
    }
  }
  env->DeleteLocalRef(bytes);
  return written;
}

void CallTreeHelper::moveAnnotations(JNIEnv* env, const std::vector<AnnotationIdPair>& pairs, bool merged) {
  if (env == nullptr || pairs.empty()) return;
  bindGetBytes(env);
  std::vector<jlong> from;
  std::vector<jlong> to;
  // Equal indexes form a pair: 5 to 9 and 6 to 9 become {5, 6} and {9, 9}.
  for (const AnnotationIdPair& pair : pairs) {
    from.push_back(pair.oldId);
    to.push_back(pair.newId);
  }
  jlongArray fromArray = newLongArray(env, from);
  jlongArray toArray = fromArray != nullptr ? newLongArray(env, to) : nullptr;
  // A non-null second array implies the first exists too.
  if (toArray != nullptr) {
    env->CallStaticVoidMethod(s_annotationHandlerClass, s_moveAnnotationsMethod, fromArray, toArray,
                              static_cast<jboolean>(merged));
    JniUtil::clearException(env);
    env->DeleteLocalRef(toArray);
  }
  if (fromArray != nullptr) env->DeleteLocalRef(fromArray);
}
