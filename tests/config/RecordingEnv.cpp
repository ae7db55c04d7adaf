/*
 * Hands out a JNI environment with its own copy of the function table, in which nine entries lead
 * to static functions here. Those for monitors, exception clearing and static void calls note the
 * call under a mutex and then forward it to the real environment; the others only forward. JNI
 * passes no user data, so the functions reach their object through one static pointer, set by the
 * constructor and cleared by the destructor.
 */
#include "RecordingEnv.h"

#include <cstdarg>

namespace configtest {

RecordingEnv* RecordingEnv::current_ = nullptr;

// The table is copied by value, so replacing entries leaves the VM's own table untouched.
RecordingEnv::RecordingEnv(JNIEnv* real) : real_(real), table_(*real->functions) {
  table_.MonitorEnter = monitorEnter;
  table_.MonitorExit = monitorExit;
  table_.ExceptionClear = exceptionClear;
  table_.CallStaticVoidMethodV = callStaticVoidMethodV;
  table_.ExceptionCheck = exceptionCheck;
  table_.FindClass = findClass;
  table_.NewGlobalRef = newGlobalRef;
  table_.DeleteLocalRef = deleteLocalRef;
  table_.GetStaticMethodID = getStaticMethodID;
  fake_.functions = &table_;
  current_ = this;
}

RecordingEnv::~RecordingEnv() { current_ = nullptr; }

// Returns a copy, so the caller can walk it while other threads go on recording.
std::vector<RecordingEnv::Call> RecordingEnv::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void RecordingEnv::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void RecordingEnv::record(const char* name, jobject object, jlong argument) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(Call{name, object, argument});
}

jint JNICALL RecordingEnv::monitorEnter(JNIEnv*, jobject object) {
  RecordingEnv* self = current_;
  self->record("MonitorEnter", object, 0);
  // The attempt is already recorded here, so a test sees failed enters in the sequence too. After
  // failEnters(2), two calls return JNI_ERR and the third reaches the VM.
  if (self->failEnters_ > 0) {
    --self->failEnters_;
    return JNI_ERR;
  }
  return self->real_->MonitorEnter(object);
}

jint JNICALL RecordingEnv::monitorExit(JNIEnv*, jobject object) {
  RecordingEnv* self = current_;
  self->record("MonitorExit", object, 0);
  if (self->failExits_ > 0) {
    --self->failExits_;
    return JNI_ERR;
  }
  return self->real_->MonitorExit(object);
}

void JNICALL RecordingEnv::exceptionClear(JNIEnv*) {
  RecordingEnv* self = current_;
  self->record("ExceptionClear", nullptr, 0);
  self->real_->ExceptionClear();
}

void JNICALL RecordingEnv::callStaticVoidMethodV(JNIEnv*, jclass cls, jmethodID method,
                                                va_list args) {
  RecordingEnv* self = current_;
  // Reading an argument advances a va_list, so the first one is taken from a copy and the VM still
  // receives the full list. The method called must have a jlong as its first parameter, since
  // va_arg reads it as that type.
  va_list copy;
  va_copy(copy, args);
  const jlong first = va_arg(copy, jlong);
  va_end(copy);
  self->record("CallStaticVoidMethod", nullptr, first);
  self->real_->CallStaticVoidMethodV(cls, method, args);
}

jboolean JNICALL RecordingEnv::exceptionCheck(JNIEnv*) { return current_->real_->ExceptionCheck(); }

jclass JNICALL RecordingEnv::findClass(JNIEnv*, const char* name) {
  return current_->real_->FindClass(name);
}

jobject JNICALL RecordingEnv::newGlobalRef(JNIEnv*, jobject object) {
  return current_->real_->NewGlobalRef(object);
}

void JNICALL RecordingEnv::deleteLocalRef(JNIEnv*, jobject object) {
  current_->real_->DeleteLocalRef(object);
}

jmethodID JNICALL RecordingEnv::getStaticMethodID(JNIEnv*, jclass cls, const char* name,
                                                 const char* signature) {
  return current_->real_->GetStaticMethodID(cls, name, signature);
}

}  // namespace configtest
