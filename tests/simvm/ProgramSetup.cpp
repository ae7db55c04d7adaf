#include "simvm/ProgramSetup.h"

#include <cstdlib>

namespace simvm {

namespace {

// Clears the exception as well as printing it, so a second call about the same failure returns
// false.
bool failed(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// The flag must agree with the signature, since the variadic call passes the argument unconverted:
// true goes with a (Z) factory and false with a (J) one.
jobject boxed(JNIEnv* env, const char* cls, const char* factory, const char* signature, jlong value, bool flag) {
  jclass c = env->FindClass(cls);
  if (c == nullptr) return nullptr;
  jmethodID m = env->GetStaticMethodID(c, factory, signature);
  jobject result = nullptr;
  if (m != nullptr) {
    result = flag ? env->CallStaticObjectMethod(c, m, static_cast<jboolean>(value != 0))
                  : env->CallStaticObjectMethod(c, m, value);
  }
  if (failed(env)) result = nullptr;
  env->DeleteLocalRef(c);
  return result;
}

}  // namespace

bool registerProbes(JNIEnv* env, const std::vector<ProbeLine>& lines) {
  jclass agent = env->FindClass("com/kelmorant/agent/Agent");
  jclass objectClass = env->FindClass("java/lang/Object");
  jclass stringClass = env->FindClass("java/lang/String");
  jmethodID registerMethods =
      agent != nullptr ? env->GetStaticMethodID(agent, "registerAnnotationMethods", "([Ljava/lang/Object;[I[II)V")
                       : nullptr;
  bool ok = registerMethods != nullptr && objectClass != nullptr && stringClass != nullptr && !failed(env);
  // Stops at the first failure; probes registered before it stay registered.
  for (size_t i = 0; ok && i < lines.size(); ++i) {
    const ProbeLine& p = lines[i];
    jobjectArray method = env->NewObjectArray(3, stringClass, nullptr);
    const std::string* parts[3] = {&p.className, &p.name, &p.descriptor};
    for (int k = 0; k < 3; ++k) {
      // An empty class name leaves slot 0 null instead of storing an empty string.
      if (k == 0 && p.className.empty()) continue;
      jstring s = env->NewStringUTF(parts[k]->c_str());
      env->SetObjectArrayElement(method, k, s);
      env->DeleteLocalRef(s);
    }
    // The method array is the initial element, so no separate store is needed. The Java method
    // takes parallel arrays with one id for the call, so one-element arrays let each probe have
    // its own id: three probes make three calls.
    jobjectArray methods = env->NewObjectArray(1, objectClass, method);
    jintArray types = env->NewIntArray(1);
    jintArray flags = env->NewIntArray(1);
    env->SetIntArrayRegion(types, 0, 1, &p.type);
    env->SetIntArrayRegion(flags, 0, 1, &p.flags);
    env->CallStaticVoidMethod(agent, registerMethods, methods, types, flags, static_cast<jint>(p.id));
    ok = !failed(env);
    for (jobject local : {static_cast<jobject>(method), static_cast<jobject>(methods), static_cast<jobject>(types),
                          static_cast<jobject>(flags)}) {
      env->DeleteLocalRef(local);
    }
  }
  for (jclass c : {agent, objectClass, stringClass}) {
    if (c != nullptr) env->DeleteLocalRef(c);
  }
  return ok;
}

bool setAnswer(JNIEnv* env, const std::string& assignment) {
  // Splits at the first equals sign: "a=b=c" gives key "a" and value "b=c", and "a=" gives an
  // empty value. "a" and "=b" are refused.
  const size_t equals = assignment.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  const std::string key = assignment.substr(0, equals);
  const std::string value = assignment.substr(equals + 1);
  jobject boxedValue = nullptr;
  char* end = nullptr;
  // The number counts only if parsing reached the end of the value: "12" becomes a Long, while
  // "12ms" stops at "m" and stays a string. An empty value also leaves end at the terminator,
  // hence the separate empty test below.
  const long long number = std::strtoll(value.c_str(), &end, 10);
  if (value == "true" || value == "false") {
    boxedValue = boxed(env, "java/lang/Boolean", "valueOf", "(Z)Ljava/lang/Boolean;", value == "true", true);
  } else if (!value.empty() && *end == '\0') {
    boxedValue = boxed(env, "java/lang/Long", "valueOf", "(J)Ljava/lang/Long;", number, false);
  } else {
    boxedValue = env->NewStringUTF(value.c_str());
  }
  jclass answers = env->FindClass("com/kelmorant/agent/standin/Answers");
  jmethodID set =
      answers != nullptr ? env->GetStaticMethodID(answers, "set", "(Ljava/lang/String;Ljava/lang/Object;)V") : nullptr;
  jstring keyString = env->NewStringUTF(key.c_str());
  if (set != nullptr && !failed(env)) env->CallStaticVoidMethod(answers, set, keyString, boxedValue);
  const bool ok = set != nullptr && !failed(env);
  env->DeleteLocalRef(keyString);
  if (boxedValue != nullptr) env->DeleteLocalRef(boxedValue);
  if (answers != nullptr) env->DeleteLocalRef(answers);
  return ok;
}

}  // namespace simvm
