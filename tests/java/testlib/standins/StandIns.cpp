#include "standins/StandIns.h"

#include "standins/Jvm.h"

#include <cstdarg>

namespace standins {
namespace {

constexpr const char* kCallLog = "com/kelmorant/agent/standin/CallLog";
constexpr const char* kAnswers = "com/kelmorant/agent/standin/Answers";
constexpr const char* kStandIns = "com/kelmorant/agent/standin/StandIns";
constexpr const char* kChannel = "com/kelmorant/agent/java/JavaCommunication";

// A static method of a stand-in class, looked up at each use: tests are not hot.
class StaticMethod {
 public:
  // If either lookup fails, id_ stays null and the object tests false, so callers must check it
  // before using cls() or id().
  StaticMethod(JNIEnv* env, const char* cls, const char* name, const char* signature) : env_(env) {
    cls_ = env->FindClass(cls);
    if (failOnException(env, cls) || cls_ == nullptr) {
      cls_ = nullptr;
      return;
    }
    // This lookup also initializes the class if needed, so an exception from its static
    // initializer shows up here as well.
    id_ = env->GetStaticMethodID(cls_, name, signature);
    if (failOnException(env, name)) {
      id_ = nullptr;
    }
  }
  ~StaticMethod() {
    if (cls_ != nullptr) {
      env_->DeleteLocalRef(cls_);
    }
  }
  // A copy would delete the same local reference a second time.
  StaticMethod(const StaticMethod&) = delete;
  StaticMethod& operator=(const StaticMethod&) = delete;

  explicit operator bool() const { return id_ != nullptr; }
  jclass cls() const { return cls_; }
  jmethodID id() const { return id_; }

 private:
  JNIEnv* env_;
  jclass cls_ = nullptr;
  jmethodID id_ = nullptr;
};

// The variadic arguments must match `signature` in number and type, since the compiler cannot
// check them; a jboolean travels as an int, which is what JNI expects for Z.
void callVoid(JNIEnv* env, const char* cls, const char* name, const char* signature, ...) {
  StaticMethod m(env, cls, name, signature);
  if (!m) {
    return;
  }
  va_list args;
  va_start(args, signature);
  env->CallStaticVoidMethodV(m.cls(), m.id(), args);
  va_end(args);
  failOnException(env, name);
}

// The result is a local reference that the caller must delete. Null can mean a failed lookup, an
// exception or a Java null; only the first two also record a test failure.
jobject callObject(JNIEnv* env, const char* cls, const char* name, const char* signature, ...) {
  StaticMethod m(env, cls, name, signature);
  if (!m) {
    return nullptr;
  }
  va_list args;
  va_start(args, signature);
  jobject result = env->CallStaticObjectMethodV(m.cls(), m.id(), args);
  va_end(args);
  return failOnException(env, name) ? nullptr : result;
}

// Consumes the `array` reference, so calls() and takeCalls() can pass the result of callObject()
// straight in; null gives an empty list.
std::vector<std::string> strings(JNIEnv* env, jobject array) {
  std::vector<std::string> result;
  if (array == nullptr) {
    return result;
  }
  auto texts = static_cast<jobjectArray>(array);
  jsize n = env->GetArrayLength(texts);
  for (jsize i = 0; i < n; i++) {
    auto text = static_cast<jstring>(env->GetObjectArrayElement(texts, i));
    const char* chars = env->GetStringUTFChars(text, nullptr);
    result.emplace_back(chars != nullptr ? chars : "");
    env->ReleaseStringUTFChars(text, chars);
    // Freed in each round so that a long log does not pile up local references.
    env->DeleteLocalRef(text);
  }
  env->DeleteLocalRef(array);
  return result;
}

// Unlike strings(), leaves the reference to the caller and needs a non-null array.
std::vector<uint8_t> bytes(JNIEnv* env, jbyteArray array) {
  std::vector<uint8_t> result(static_cast<size_t>(env->GetArrayLength(array)));
  env->GetByteArrayRegion(array, 0, static_cast<jsize>(result.size()), reinterpret_cast<jbyte*>(result.data()));
  return result;
}

jbyteArray newBytes(JNIEnv* env, const std::vector<uint8_t>& data) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(data.size()));
  if (array != nullptr) {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(data.size()), reinterpret_cast<const jbyte*>(data.data()));
  }
  return array;
}

// Runs `call` with a Java string of `key` as its first argument.
template <typename Call>
void withKey(JNIEnv* env, const char* key, Call call) {
  // The string lives only until `call` returns, so `call` must not keep the reference.
  jstring text = env->NewStringUTF(key);
  call(text);
  env->DeleteLocalRef(text);
}

}  // namespace

void reset(JNIEnv* env) { callVoid(env, kStandIns, "reset", "()V"); }

JNIEnv* attachFresh(const JvmOptions& options) {
  JNIEnv* env = attach(options);
  if (env == nullptr) return nullptr;
  reset(env);
  // Drops what the VM printed during startup, earlier tests or the reset, so a later
  // expectNoVmWarnings() judges only the output that follows.
  takeVmOutput();
  return env;
}

std::vector<std::string> calls(JNIEnv* env) {
  return strings(env, callObject(env, kCallLog, "calls", "()[Ljava/lang/String;"));
}

std::vector<std::string> takeCalls(JNIEnv* env) {
  return strings(env, callObject(env, kCallLog, "take", "()[Ljava/lang/String;"));
}

void clearCalls(JNIEnv* env) { callVoid(env, kCallLog, "clear", "()V"); }

// Returns -1 when the lookup or the call fails, which keeps a failure apart from a true count of
// 0.
int countCalls(JNIEnv* env, const std::string& prefix) {
  StaticMethod m(env, kCallLog, "count", "(Ljava/lang/String;)I");
  if (!m) {
    return -1;
  }
  jint n = -1;
  withKey(env, prefix.c_str(), [&](jstring text) { n = env->CallStaticIntMethod(m.cls(), m.id(), text); });
  return failOnException(env, "CallLog.count") ? -1 : n;
}

// The caller owns the returned local reference, as byteArgument() shows by deleting it.
jobject callArgument(JNIEnv* env, int call, int index) {
  return callObject(env, kCallLog, "argument", "(II)Ljava/lang/Object;", static_cast<jint>(call),
                    static_cast<jint>(index));
}

// A null argument, one that is not a byte[] and an empty byte[] all give an empty vector, so a
// test that must tell them apart should use callArgument().
std::vector<uint8_t> byteArgument(JNIEnv* env, int call, int index) {
  jobject arg = callArgument(env, call, index);
  std::vector<uint8_t> result;
  if (arg == nullptr) {
    return result;
  }
  jclass byteArrayClass = env->FindClass("[B");
  if (env->IsInstanceOf(arg, byteArrayClass)) {
    result = bytes(env, static_cast<jbyteArray>(arg));
  }
  env->DeleteLocalRef(byteArrayClass);
  env->DeleteLocalRef(arg);
  return result;
}

void setAnswerBool(JNIEnv* env, const char* key, bool value) {
  withKey(env, key, [&](jstring k) {
    callVoid(env, kAnswers, "setBoolean", "(Ljava/lang/String;Z)V", k, static_cast<jboolean>(value));
  });
}

void setAnswerInt(JNIEnv* env, const char* key, int32_t value) {
  withKey(env, key, [&](jstring k) {
    callVoid(env, kAnswers, "setInt", "(Ljava/lang/String;I)V", k, static_cast<jint>(value));
  });
}

void setAnswerLong(JNIEnv* env, const char* key, int64_t value) {
  withKey(env, key, [&](jstring k) {
    // The J in the signature makes JNI read a 64-bit jlong from the variadic list, so the argument
    // has to be passed at that width.
    callVoid(env, kAnswers, "setLong", "(Ljava/lang/String;J)V", k, static_cast<jlong>(value));
  });
}

void setAnswerObject(JNIEnv* env, const char* key, jobject value) {
  withKey(env, key, [&](jstring k) { callVoid(env, kAnswers, "set", "(Ljava/lang/String;Ljava/lang/Object;)V", k, value); });
}

void setAnswerString(JNIEnv* env, const char* key, const char* value) {
  // A null `value` is stored as a Java null, distinct from the empty string.
  jstring text = value != nullptr ? env->NewStringUTF(value) : nullptr;
  setAnswerObject(env, key, text);
  if (text != nullptr) {
    env->DeleteLocalRef(text);
  }
}

void setAnswerBytes(JNIEnv* env, const char* key, const std::vector<uint8_t>& value) {
  jbyteArray array = newBytes(env, value);
  setAnswerObject(env, key, array);
  // setAnswerObject() does not release the value it is given, so the local reference is dropped
  // here.
  env->DeleteLocalRef(array);
}

void clearAnswers(JNIEnv* env) { callVoid(env, kAnswers, "clear", "()V"); }

void queueFrame(JNIEnv* env, const std::vector<uint8_t>& frame) {
  jbyteArray array = newBytes(env, frame);
  callVoid(env, kChannel, "queueFrame", "([B)V", array);
  env->DeleteLocalRef(array);
}

void setFramesBlocking(JNIEnv* env, bool blocking) {
  callVoid(env, kChannel, "setBlocking", "(Z)V", static_cast<jboolean>(blocking));
}

void closeFrames(JNIEnv* env) { callVoid(env, kChannel, "close", "()V"); }

std::vector<uint8_t> takeWritten(JNIEnv* env) {
  jobject array = callObject(env, kChannel, "takeWritten", "()[B");
  // Stays empty when the Java method returns null as well as when it returns an empty array.
  std::vector<uint8_t> result;
  if (array != nullptr) {
    result = bytes(env, static_cast<jbyteArray>(array));
    env->DeleteLocalRef(array);
  }
  return result;
}

}  // namespace standins
