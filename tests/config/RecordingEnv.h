// A JNI environment whose monitor, exception and static-call functions are
// recorded before they reach the real VM, so that tests can see the order in
// which the agent takes Java-object monitors. The functions the agent calls
// around them are forwarded with the real environment; only those may be
// called through it.
#pragma once

#include <jni.h>

#include <mutex>
#include <string>
#include <vector>

namespace configtest {

class RecordingEnv {
 public:
  struct Call {
    std::string name;  // "MonitorEnter", "MonitorExit", "ExceptionClear", "CallStaticVoidMethod"
    jobject object;    // the monitor object, else null
    jlong argument;    // the first argument of a static call, else 0
  };

  // One at a time: the functions find their recorder through a static.
  explicit RecordingEnv(JNIEnv* real);
  ~RecordingEnv();
  RecordingEnv(const RecordingEnv&) = delete;
  RecordingEnv& operator=(const RecordingEnv&) = delete;

  JNIEnv* env() { return &fake_; }
  std::vector<Call> calls();
  void clear();
  // The next n MonitorEnter (MonitorExit) calls fail without reaching the VM.
  void failEnters(int n) { failEnters_ = n; }
  void failExits(int n) { failExits_ = n; }

 private:
  static jint JNICALL monitorEnter(JNIEnv* env, jobject object);
  static jint JNICALL monitorExit(JNIEnv* env, jobject object);
  static void JNICALL exceptionClear(JNIEnv* env);
  static void JNICALL callStaticVoidMethodV(JNIEnv* env, jclass cls, jmethodID method,
                                            va_list args);
  static jboolean JNICALL exceptionCheck(JNIEnv* env);
  static jclass JNICALL findClass(JNIEnv* env, const char* name);
  static jobject JNICALL newGlobalRef(JNIEnv* env, jobject object);
  static void JNICALL deleteLocalRef(JNIEnv* env, jobject object);
  static jmethodID JNICALL getStaticMethodID(JNIEnv* env, jclass cls, const char* name,
                                             const char* signature);
  void record(const char* name, jobject object, jlong argument);

  static RecordingEnv* current_;
  JNIEnv* real_;
  JNINativeInterface_ table_;
  JNIEnv fake_;
  std::mutex mutex_;
  std::vector<Call> calls_;
  int failEnters_ = 0;
  int failExits_ = 0;
};

}  // namespace configtest
