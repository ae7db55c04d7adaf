#include "StandInCalls.h"

#include <gtest/gtest.h>

#include "standins/Jvm.h"

namespace snapshottest {

namespace {

// The length counts the terminator that c_str() guarantees, so "a.gz" becomes 5 bytes, the last
// one zero. The caller owns the returned local reference.
jbyteArray nameBytes(JNIEnv* env, const std::string& name) {
  const jsize length = static_cast<jsize>(name.size() + 1);
  jbyteArray bytes = env->NewByteArray(length);
  env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte*>(name.c_str()));
  return bytes;
}

// A missing class is recorded as a test failure without stopping, so the caller still gets the
// null class back.
jclass standIn(JNIEnv* env, const char* name) {
  jclass cls = env->FindClass(name);
  EXPECT_NE(cls, nullptr) << name;
  standins::failOnException(env, name);
  return cls;
}

}  // namespace

void addBookmark(JNIEnv* env, const std::string& text) {
  jclass agent = standIn(env, "com/kelmorant/agent/Agent");
  jmethodID add = env->GetStaticMethodID(agent, "addBookmark", "(Ljava/lang/String;)V");
  // ASSERT_NE returns from this function only; the calling test runs on unless it checks for the
  // failure itself.
  ASSERT_NE(add, nullptr);
  jstring chars = env->NewStringUTF(text.c_str());
  env->CallStaticVoidMethod(agent, add, chars);
  standins::failOnException(env, "addBookmark");
  env->DeleteLocalRef(chars);
  env->DeleteLocalRef(agent);
}

void saveSnapshot(JNIEnv* env, const std::string& path) {
  jclass controller = standIn(env, "com/kelmorant/agent/ControllerImpl");
  jmethodID save = env->GetStaticMethodID(controller, "saveSnapshot0", "([BLjava/lang/Object;Z)V");
  ASSERT_NE(save, nullptr);
  jbyteArray name = nameBytes(env, path);
  env->CallStaticVoidMethod(controller, save, name, nullptr, JNI_FALSE);
  standins::failOnException(env, "saveSnapshot0");
  env->DeleteLocalRef(name);
  env->DeleteLocalRef(controller);
}

bool createVedraskSnapshot(JNIEnv* env, const std::string& path, bool savePayloads,
                           const std::vector<std::string>& payloadNames) {
  jclass recorder = standIn(env, "com/kelmorant/agent/java/VedraskRecorder");
  jmethodID create =
      env->GetStaticMethodID(recorder, "createVedraskSnapshot", "([BLjava/lang/Object;Z[Ljava/lang/String;)Z");
  // ASSERT_NE needs a void function, so here the failure is recorded and false returned by hand.
  EXPECT_NE(create, nullptr);
  if (create == nullptr) return false;
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray names = env->NewObjectArray(static_cast<jsize>(payloadNames.size()), stringClass, nullptr);
  for (size_t i = 0; i < payloadNames.size(); ++i) {
    jstring text = env->NewStringUTF(payloadNames[i].c_str());
    env->SetObjectArrayElement(names, static_cast<jsize>(i), text);
    // Dropped inside the loop because the array keeps its own reference; the number of live local
    // references then does not grow with payloadNames.
    env->DeleteLocalRef(text);
  }
  jbyteArray name = nameBytes(env, path);
  const bool saved = env->CallStaticBooleanMethod(recorder, create, name, nullptr,
                                                  savePayloads ? JNI_TRUE : JNI_FALSE, names) == JNI_TRUE;
  standins::failOnException(env, "createVedraskSnapshot");
  env->DeleteLocalRef(name);
  env->DeleteLocalRef(names);
  env->DeleteLocalRef(stringClass);
  env->DeleteLocalRef(recorder);
  return saved;
}

int loadSnapshot(JNIEnv* env, const std::string& path, int port, int mask, const std::string* heapDump) {
  jclass loader = standIn(env, "com/kelmorant/core/comm/internal/LoadPerformer");
  jmethodID load = env->GetStaticMethodID(loader, "loadSnapshot", "([BIILjava/lang/Object;[B)B");
  EXPECT_NE(load, nullptr);
  // -1 reports a failed lookup; otherwise the native's signed byte is widened to int.
  if (load == nullptr) return -1;
  jbyteArray name = nameBytes(env, path);
  // No heap dump is passed on as a Java null, not as an empty name.
  jbyteArray dump = heapDump != nullptr ? nameBytes(env, *heapDump) : nullptr;
  const jbyte result = env->CallStaticByteMethod(loader, load, name, static_cast<jint>(port),
                                                 static_cast<jint>(mask), nullptr, dump);
  standins::failOnException(env, "loadSnapshot");
  env->DeleteLocalRef(name);
  if (dump != nullptr) env->DeleteLocalRef(dump);
  env->DeleteLocalRef(loader);
  return result;
}

}  // namespace snapshottest
