// The stand-in Java sampler's natives called through JNI as the Java half
// calls them; failures of the calls are test failures.
#pragma once

#include <jni.h>

#include <vector>

#include "standins/StandIns.h"

namespace telemetrytest {

// The stand-in Java sampler's natives, called as the Java half calls them.
class JavaSampler {
 public:
  // Keeps the env and a local reference to the class, so the object belongs to the thread that
  // made it and must be gone before that thread detaches.
  explicit JavaSampler(JNIEnv* env) : env_(env) {
    cls_ = env->FindClass("com/kelmorant/agent/Sampler");
    standins::failOnException(env, "Sampler");
  }
  ~JavaSampler() {
    // Null when the class was not found; the constructor has reported that already.
    if (cls_ != nullptr) env_->DeleteLocalRef(cls_);
  }
  // Names may be null elements; `nullArray` passes a null types array.
  void initDescriptions(const std::vector<const char*>& names, const std::vector<jint>& types,
                        const std::vector<jlong>& values, bool nullArray = false) {
    jclass stringClass = env_->FindClass("java/lang/String");
    // The slots start as null, so a null name is simply skipped below and stays null for Java.
    jobjectArray nameArray = env_->NewObjectArray(static_cast<jsize>(names.size()), stringClass, nullptr);
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == nullptr) continue;
      jstring name = env_->NewStringUTF(names[i]);
      env_->SetObjectArrayElement(nameArray, static_cast<jsize>(i), name);
      // Freed inside the loop, so the number of names does not decide how many local references
      // are held.
      env_->DeleteLocalRef(name);
    }
    jintArray typeArray = nullptr;
    if (!nullArray) {
      // Each array takes its length from its own vector, so a test can pass arrays of different
      // lengths.
      typeArray = env_->NewIntArray(static_cast<jsize>(types.size()));
      env_->SetIntArrayRegion(typeArray, 0, static_cast<jsize>(types.size()), types.data());
    }
    jlongArray valueArray = env_->NewLongArray(static_cast<jsize>(values.size()));
    env_->SetLongArrayRegion(valueArray, 0, static_cast<jsize>(values.size()), values.data());
    jmethodID method =
        env_->GetStaticMethodID(cls_, "initDescriptions", "([Ljava/lang/String;[I[J)V");
    env_->CallStaticVoidMethod(cls_, method, nameArray, typeArray, valueArray);
    standins::failOnException(env_, "Sampler.initDescriptions");
    // The casts give the list a single element type. The types array is null when nullArray was
    // set, hence the check.
    for (jobject local : {static_cast<jobject>(nameArray), static_cast<jobject>(typeArray),
                          static_cast<jobject>(valueArray), static_cast<jobject>(stringClass)}) {
      if (local != nullptr) env_->DeleteLocalRef(local);
    }
  }
  // An empty vector reaches Java as an array of length 0, not as null.
  void doSampling(jlong total, jlong used, const std::vector<jint>& custom) {
    jintArray values = env_->NewIntArray(static_cast<jsize>(custom.size()));
    env_->SetIntArrayRegion(values, 0, static_cast<jsize>(custom.size()), custom.data());
    jmethodID method = env_->GetStaticMethodID(cls_, "doSampling", "(JJ[I)V");
    env_->CallStaticVoidMethod(cls_, method, total, used, values);
    standins::failOnException(env_, "Sampler.doSampling");
    env_->DeleteLocalRef(values);
  }
  bool shouldSample() { return booleanCall("shouldSample"); }
  bool initNative() { return booleanCall("initNative"); }

 private:
  // Serves the static natives without arguments that return a boolean; the name doubles as the
  // label of a reported failure.
  bool booleanCall(const char* name) {
    jmethodID method = env_->GetStaticMethodID(cls_, name, "()Z");
    const jboolean answer = env_->CallStaticBooleanMethod(cls_, method);
    // The exception is looked at before the answer is used, because a call that threw has no
    // meaningful result.
    standins::failOnException(env_, name);
    return answer == JNI_TRUE;
  }
  JNIEnv* env_;
  jclass cls_ = nullptr;
};

}  // namespace telemetrytest
