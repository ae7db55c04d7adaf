/*
 * Runs a Java main class on the simulated VM's main thread through JNI. start() posts the work and
 * returns, and the posted task stores the exit status before it raises the done flag, so another
 * thread can poll finished() and then read status(). finished() joins that flag with the bridge's
 * count of non-daemon threads. runShutdownHooks() is meant to follow once finished() is true, and
 * uses the same main thread.
 */
#include "simvm/Program.h"

#include <cstdio>

#include "simvm/JvmtiBridge.h"
#include "simvm/RealJvm.h"
#include "simvm/SimVm.h"

namespace simvm {

namespace {

std::string slashed(std::string name) {
  for (char& c : name)
    if (c == '.') c = '/';
  return name;
}

std::string dotted(std::string name) {
  for (char& c : name)
    if (c == '/') c = '.';
  return name;
}

// Calls a static void method without arguments; a failure is cleared.
void callStatic(JNIEnv* env, const char* cls, const char* name) {
  jclass c = env->FindClass(cls);
  jmethodID m = c ? env->GetStaticMethodID(c, name, "()V") : nullptr;
  if (m) env->CallStaticVoidMethod(c, m);
  if (env->ExceptionCheck()) env->ExceptionClear();
  env->DeleteLocalRef(c);
}

void flushStream(JNIEnv* env, const char* field) {
  jclass system = env->FindClass("java/lang/System");
  jfieldID f = system ? env->GetStaticFieldID(system, field, "Ljava/io/PrintStream;") : nullptr;
  jobject stream = f ? env->GetStaticObjectField(system, f) : nullptr;
  if (stream) {
    jclass streamClass = env->GetObjectClass(stream);
    jmethodID flush = env->GetMethodID(streamClass, "flush", "()V");
    if (flush) env->CallVoidMethod(stream, flush);
    env->DeleteLocalRef(streamClass);
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
  env->DeleteLocalRef(stream);
  env->DeleteLocalRef(system);
}

}  // namespace

Program::Program(SimVm& vm, const std::string& mainClass, std::vector<std::string> args)
    : vm_(vm), mainClass_(slashed(mainClass)), args_(std::move(args)) {}

void Program::start() {
  // The task captures this, so the Program must outlive it.
  vm_.mainThread().post([this](SimThread&) {
    runMain();
    mainDone_ = true;
  });
}

void Program::runMain() {
  JNIEnv* env = vm_.mainThread().env();
  jclass main = env->FindClass(mainClass_.c_str());
  jmethodID entry = main ? env->GetStaticMethodID(main, "main", "([Ljava/lang/String;)V") : nullptr;
  // A missing class and a class without a matching main both end here with the same message. The
  // caller still sets mainDone_, so finished() does not wait forever.
  if (!entry) {
    env->ExceptionClear();
    std::fprintf(stderr, "Error: Could not find or load main class %s\n", dotted(mainClass_).c_str());
    std::fflush(stderr);
    status_ = 1;
    return;
  }
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray args = env->NewObjectArray(static_cast<jsize>(args_.size()), stringClass, nullptr);
  // If the array could not be allocated, the loop is skipped and the pending exception keeps main
  // from being called below.
  for (size_t i = 0; args && i < args_.size(); ++i) {
    jstring s = env->NewStringUTF(args_[i].c_str());
    env->SetObjectArrayElement(args, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  if (!env->ExceptionCheck()) env->CallStaticVoidMethod(main, entry, args);
  if (jthrowable thrown = env->ExceptionOccurred()) {
    // Cleared first because the lookups below may not run with an exception pending; thrown still
    // holds the object.
    env->ExceptionClear();
    status_ = 1;
    // As a thread ends with an exception: its handler prints it.
    jclass threadClass = env->FindClass("java/lang/Thread");
    // This method of Thread is not public, but JNI lookups ignore Java access rules.
    jmethodID dispatch =
        env->GetMethodID(threadClass, "dispatchUncaughtException", "(Ljava/lang/Throwable;)V");
    jobject self = vm_.mainThread().threadObject();
    if (dispatch && self) env->CallVoidMethod(self, dispatch, thrown);
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->DeleteLocalRef(threadClass);
    env->DeleteLocalRef(thrown);
  }
  env->DeleteLocalRef(args);
  env->DeleteLocalRef(stringClass);
  env->DeleteLocalRef(main);
}

bool Program::finished(JvmtiBridge& jvmti) const {
  if (!mainDone_.load()) return false;
  JNIEnv* env = RealJvm::currentEnv();
  return env && jvmti.nonDaemonThreads(env) == 0;
}

void Program::runShutdownHooks() {
  vm_.mainThread().run([](SimThread& t) {
    JNIEnv* env = t.env();
    // Runs the hooks without halting the process, unlike System.exit. The flushes come after it
    // because hooks may still print.
    callStatic(env, "java/lang/Shutdown", "shutdown");
    flushStream(env, "out");
    flushStream(env, "err");
  });
}

bool cpuRecordingStarted(SimVm&) {
  JNIEnv* env = RealJvm::currentEnv();
  if (!env) return false;
  jclass log = env->FindClass("com/kelmorant/agent/standin/CallLog");
  jmethodID count = log ? env->GetStaticMethodID(log, "count", "(Ljava/lang/String;)I") : nullptr;
  jstring prefix = env->NewStringUTF("Agent.setCpuRecording(true");
  jint n = count && prefix ? env->CallStaticIntMethod(log, count, prefix) : 0;
  // The result of a call that threw means nothing, so it counts as not started.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    n = 0;
  }
  env->DeleteLocalRef(prefix);
  env->DeleteLocalRef(log);
  return n > 0;
}

}  // namespace simvm
