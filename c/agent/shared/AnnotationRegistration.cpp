// The Java half's registration of probe methods into the hook table.
#include <algorithm>

#include "shared/AnnotationInstrumentation.h"
#include "shared/JniUtil.h"

namespace {

// Index 0 is the class, 1 the method name and 2 the descriptor.
const jsize METHOD_PARTS = 3;

// The three strings of one probe method, held for the scope; a part that is
// neither a string nor null marks the method as of the wrong shape.
class MethodStrings {
 public:
  MethodStrings(JNIEnv* env, jobjectArray parts, jclass stringClass) : env(env) {
    for (jsize i = 0; i < METHOD_PARTS; ++i) {
      jobject part = env->GetObjectArrayElement(parts, i);
      if (part != nullptr && !env->IsInstanceOf(part, stringClass)) {
        env->DeleteLocalRef(part);
        wrongShape = true;
        // The loop goes on after a misfit; its slot stays null, so the destructor releases just
        // the parts that were really taken.
        continue;
      }
      strings[i] = static_cast<jstring>(part);
      if (part != nullptr) chars[i] = env->GetStringUTFChars(strings[i], nullptr);
    }
  }
  ~MethodStrings() {
    for (jsize i = 0; i < METHOD_PARTS; ++i) {
      // The characters go back before the local reference is deleted, since the release call still
      // needs the string.
      if (chars[i] != nullptr) env->ReleaseStringUTFChars(strings[i], chars[i]);
      if (strings[i] != nullptr) env->DeleteLocalRef(strings[i]);
    }
  }
  // A copy would release the same characters and references a second time.
  MethodStrings(const MethodStrings&) = delete;
  MethodStrings& operator=(const MethodStrings&) = delete;

  // The class may be null, which leaves the hook open to any class; name and descriptor are
  // required because they form the table's key.
  bool usable() const { return !wrongShape && chars[1] != nullptr && chars[2] != nullptr; }
  const char* get(int i) const { return chars[i]; }

 private:
  JNIEnv* env;
  jstring strings[METHOD_PARTS] = {nullptr, nullptr, nullptr};
  const char* chars[METHOD_PARTS] = {nullptr, nullptr, nullptr};
  bool wrongShape = false;
};

void registerElement(JNIEnv* env, jobject element, jclass arrayClass, jclass stringClass, int id, int flags,
                     int type) {
  // A String[] passes as well, since Java arrays of references are instances of Object[]; an int[]
  // does not.
  if (element == nullptr || !env->IsInstanceOf(element, arrayClass)) return;
  jobjectArray parts = static_cast<jobjectArray>(element);
  if (env->GetArrayLength(parts) != METHOD_PARTS) return;
  MethodStrings strings(env, parts, stringClass);
  if (!strings.usable()) return;
  // The strings are released when this function returns, which is fine because the table keeps its
  // own copies of them.
  AnnotationInstrumentation::addAnnotationMethod(strings.get(0), strings.get(1), strings.get(2), id, flags, type);
}

}  // namespace

void AnnotationInstrumentation::registerMethods(JNIEnv* env, jobjectArray methods, jintArray types,
                                                jintArray flags, int id) {
  if (id == 0 || methods == nullptr || types == nullptr || flags == nullptr) return;
  jclass arrayClass = env->FindClass("[Ljava/lang/Object;");
  jclass stringClass = env->FindClass("java/lang/String");
  if (arrayClass == nullptr || stringClass == nullptr) {
    // A failed FindClass leaves a Java exception pending, which must be cleared before further JNI
    // work and before returning to the caller.
    JniUtil::clearException(env);
    if (arrayClass != nullptr) env->DeleteLocalRef(arrayClass);
    if (stringClass != nullptr) env->DeleteLocalRef(stringClass);
    return;
  }
  // The shortest array sets the limit: 5 methods with 4 types and 3 flags register at most the
  // first 3.
  const jsize count =
      std::min({env->GetArrayLength(methods), env->GetArrayLength(types), env->GetArrayLength(flags)});
  jint* typeValues = env->GetIntArrayElements(types, nullptr);
  jint* flagValues = env->GetIntArrayElements(flags, nullptr);
  // If either int array could not be pinned or copied, no element is registered, yet the releases
  // below still run for the one that was obtained.
  for (jsize i = 0; typeValues != nullptr && flagValues != nullptr && i < count; ++i) {
    jobject element = env->GetObjectArrayElement(methods, i);
    registerElement(env, element, arrayClass, stringClass, id, flagValues[i], typeValues[i]);
    // Dropped in each round so that a long list does not pile up local references until the native
    // method returns.
    if (element != nullptr) env->DeleteLocalRef(element);
  }
  // The values were only read, so JNI_ABORT frees the buffer without copying anything back.
  if (typeValues != nullptr) env->ReleaseIntArrayElements(types, typeValues, JNI_ABORT);
  if (flagValues != nullptr) env->ReleaseIntArrayElements(flags, flagValues, JNI_ABORT);
  env->DeleteLocalRef(arrayClass);
  env->DeleteLocalRef(stringClass);
}
