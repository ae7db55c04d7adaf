/*
 * Runs two loops on daemon threads of the simulated VM: one asks a Java class at intervals whether
 * to sample, the other hands bookmark texts to the agent at their times. start() creates the
 * thread and posts a lambda that does the JNI work with that thread's own environment; the ticket
 * it gets back stands for the end of that work. stop() sets the atomic flag the loops look at
 * while sleeping, then waits on the ticket. The flag is not set back here, so an object serves one
 * run, and it must outlive the posted lambda, which holds `this`.
 */
#include "simvm/JavaHalfThreads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace simvm {

namespace {

const char* const kSamplerClass = "com/kelmorant/agent/Sampler";
const int kSleepStepMs = 10;  // how quickly a stop request is seen

// Most JNI calls are not allowed while an exception is pending, so callers run this after a call
// into Java and before the next one. The description has to be printed before the clear, which
// discards the exception.
bool describeAndClear(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return false;
  std::fprintf(stderr, "simvm> %s failed\n", what);
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// Sleeps `ms` in small steps; false when asked to stop meanwhile.
bool sleepUnlessStopped(const std::atomic<bool>& stop, long long ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // A stop request is seen after about one step, and the sleep may overshoot by one: 25 ms takes
  // three steps, about 30 ms.
  while (std::chrono::steady_clock::now() < end) {
    if (stop.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSleepStepMs));
  }
  // Reached at once when `ms` is zero or negative, so the flag is still looked at once per call.
  return !stop.load();
}

SimThread& daemon(SimVm& vm, const char* name) {
  ThreadSpec decl;
  decl.name = name;
  decl.daemon = true;
  return vm.startThread(decl);
}

// The three arrays run in parallel: index 0 stands for the number of calls and index 1 for the
// period, the same order as the two values later given to doSampling. Failure here is reported and
// cleared, and sampling goes on without it.
void registerDescriptions(JNIEnv* env, jclass sampler, int periodMs) {
  jmethodID init = env->GetStaticMethodID(sampler, "initDescriptions", "([Ljava/lang/String;[I[J)V");
  if (describeAndClear(env, "Sampler.initDescriptions") || init == nullptr) return;
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray names = env->NewObjectArray(2, stringClass, nullptr);
  const char* texts[] = {"Sampler calls", "Sampler period ms"};
  for (jsize i = 0; i < 2; ++i) {
    jstring text = env->NewStringUTF(texts[i]);
    env->SetObjectArrayElement(names, i, text);
    env->DeleteLocalRef(text);
  }
  const jint typeValues[] = {1, 1};
  const jlong values[] = {0, periodMs};
  jintArray types = env->NewIntArray(2);
  env->SetIntArrayRegion(types, 0, 2, typeValues);
  jlongArray longs = env->NewLongArray(2);
  env->SetLongArrayRegion(longs, 0, 2, values);
  env->CallStaticVoidMethod(sampler, init, names, types, longs);
  describeAndClear(env, "Sampler.initDescriptions");
  env->DeleteLocalRef(longs);
  env->DeleteLocalRef(types);
  env->DeleteLocalRef(names);
  env->DeleteLocalRef(stringClass);
}

}  // namespace

void JavaSamplerThread::start(SimVm& vm, int periodMs) {
  thread_ = &daemon(vm, "_kelmorant_java_sampler");
  done_ = thread_->post([this, periodMs](SimThread& t) {
    JNIEnv* env = t.env();
    jclass sampler = env->FindClass(kSamplerClass);
    // Looked up only when the first class was found, since a failed FindClass leaves an exception
    // pending.
    jclass runtimeClass = sampler ? env->FindClass("java/lang/Runtime") : nullptr;
    if (describeAndClear(env, "the Java sampler's classes") || !sampler || !runtimeClass) return;
    jmethodID getRuntime = env->GetStaticMethodID(runtimeClass, "getRuntime", "()Ljava/lang/Runtime;");
    jmethodID totalMemory = env->GetMethodID(runtimeClass, "totalMemory", "()J");
    jmethodID freeMemory = env->GetMethodID(runtimeClass, "freeMemory", "()J");
    jmethodID shouldSample = env->GetStaticMethodID(sampler, "shouldSample", "()Z");
    jmethodID doSampling = env->GetStaticMethodID(sampler, "doSampling", "(JJ[I)V");
    if (describeAndClear(env, "the Java sampler's methods")) return;
    jobject runtime = env->CallStaticObjectMethod(runtimeClass, getRuntime);
    if (describeAndClear(env, "Runtime.getRuntime") || runtime == nullptr) return;
    registerDescriptions(env, sampler, periodMs);
    jintArray custom = env->NewIntArray(2);
    jint calls = 0;
    while (sleepUnlessStopped(stop_, periodMs)) {
      const jboolean wanted = env->CallStaticBooleanMethod(sampler, shouldSample);
      // A failed or negative answer skips this round only, and the loop sleeps and asks again. A
      // failure in one of the later calls ends the loop.
      if (describeAndClear(env, "Sampler.shouldSample") || !wanted) continue;
      const jlong total = env->CallLongMethod(runtime, totalMemory);
      if (describeAndClear(env, "Runtime.totalMemory")) break;
      const jlong free = env->CallLongMethod(runtime, freeMemory);
      if (describeAndClear(env, "Runtime.freeMemory")) break;
      const jint values[] = {++calls, periodMs};
      env->SetIntArrayRegion(custom, 0, 2, values);
      // The second argument is used memory: a total of 64 MB with 24 MB free gives 40 MB.
      env->CallStaticVoidMethod(sampler, doSampling, total, total - free, custom);
      if (describeAndClear(env, "Sampler.doSampling")) break;
    }
    env->DeleteLocalRef(custom);
    env->DeleteLocalRef(runtime);
  });
}

void JavaSamplerThread::stop(Millis timeout) {
  stop_ = true;
  if (thread_ != nullptr && !done_.wait(timeout)) std::fprintf(stderr, "simvm> the Java sampler did not end\n");
}

void BookmarkThread::start(SimVm& vm, const std::vector<std::pair<int, std::string>>& bookmarks) {
  thread_ = &daemon(vm, "_kelmorant_bookmarks");
  // Taken here and not in the lambda, so the times count from start() even if the thread gets to
  // its work later.
  const auto begin = std::chrono::steady_clock::now();
  done_ = thread_->post([this, bookmarks, begin](SimThread& t) {
    JNIEnv* env = t.env();
    jclass agent = env->FindClass("com/kelmorant/agent/Agent");
    jmethodID add = agent ? env->GetStaticMethodID(agent, "addBookmark", "(Ljava/lang/String;)V") : nullptr;
    if (describeAndClear(env, "Agent.addBookmark") || add == nullptr) return;
    std::vector<std::pair<int, std::string>> ordered = bookmarks;
    // Stable, so bookmarks of the same second keep their given order: (5, b), (2, a), (5, c) go
    // out as a, b, c.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& bookmark : ordered) {
      // Each time is measured from `begin`, so delays do not add up: if the bookmark for second 5
      // is reached after 2.1 s, the wait is 2900 ms. An overdue one goes out at once.
      const auto at = begin + std::chrono::seconds(bookmark.first);
      const long long wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(at - std::chrono::steady_clock::now()).count();
      if (wait > 0 && !sleepUnlessStopped(stop_, wait)) return;
      jstring text = env->NewStringUTF(bookmark.second.c_str());
      env->CallStaticVoidMethod(agent, add, text);
      describeAndClear(env, "Agent.addBookmark");
      env->DeleteLocalRef(text);
    }
  });
}

void BookmarkThread::stop(Millis timeout) {
  stop_ = true;
  if (thread_ != nullptr && !done_.wait(timeout)) std::fprintf(stderr, "simvm> the bookmark thread did not end\n");
}

}  // namespace simvm
