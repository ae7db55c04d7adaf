/*
 * Finds or starts the process's one Java VM and gives each calling thread its JNIEnv. attach()
 * goes through jvm(), which under g_vmMutex returns the cached VM, adopts one that already exists
 * or calls createVm(). A VM made by createVm() prints through collectVmOutput(), which gathers the
 * text in g_output for vmOutput(), takeVmOutput() and expectNoVmWarnings(). An adopted VM was
 * started without that hook, so its messages do not reach g_output.
 */
#include "standins/Jvm.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace standins {
namespace {

std::mutex g_vmMutex;
JavaVM* g_vm = nullptr;

std::mutex g_outputMutex;
std::string g_output;

thread_local bool t_attachedHere = false;

// The VM's output hook: keeps a copy of every line so that tests can assert that
// -Xcheck:jni stayed silent.
jint JNICALL collectVmOutput(FILE* stream, const char* format, va_list args) {
  // The first vsnprintf uses up `args`, so the second pass for a long message needs its own copy.
  va_list again;
  va_copy(again, args);
  char small[1024];
  int n = vsnprintf(small, sizeof small, format, args);
  std::string text;
  // `n` leaves out the terminating null: 1023 characters still fit in `small`, while 1024 take the
  // second pass with a 1025-byte string that is then cut back to 1024.
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    g_output += text;
  }
  fwrite(text.data(), 1, text.size(), stream != nullptr ? stream : stderr);
  return n;
}

JavaVM* createVm(const JvmOptions& options) {
  std::string path = std::string("-Djava.class.path=") + classPath();
  for (const std::string& entry : options.classPath) {
    path += ":" + entry;
  }
  // The test process leaves with _exit, so the VM would never remove what it
  // keeps in /tmp: its performance data and its attach socket.
  std::vector<std::string> texts{path, "-XX:-UsePerfData", "-XX:+DisableAttachMechanism"};
  if (!options.agentLibrary.empty()) {
    texts.push_back("-Dkelmorant.library=" + options.agentLibrary);
  }
  if (options.checkJni) {
    texts.push_back("-Xcheck:jni");
  }
  texts.insert(texts.end(), options.options.begin(), options.options.end());

  std::vector<JavaVMOption> vmOptions;
  // The options point into the strings of `texts`, so `texts` must not grow or change from here
  // until JNI_CreateJavaVM returns.
  for (std::string& text : texts) {
    vmOptions.push_back(JavaVMOption{&text[0], nullptr});
  }
  static char hookName[] = "vfprintf";
  vmOptions.push_back(JavaVMOption{hookName, reinterpret_cast<void*>(&collectVmOutput)});

  JavaVMInitArgs args{};
  args.version = JNI_VERSION_10;
  args.nOptions = static_cast<jint>(vmOptions.size());
  args.options = vmOptions.data();
  // An option the VM does not know makes its creation fail instead of being dropped silently.
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jint rc = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
  if (rc != JNI_OK) {
    ADD_FAILURE() << "JNI_CreateJavaVM failed with " << rc;
    return nullptr;
  }
  return vm;
}

}  // namespace

const char* classPath() { return KELMORANT_STANDINS_DIR; }

JavaVM* jvm(const JvmOptions& options) {
  std::lock_guard<std::mutex> lock(g_vmMutex);
  if (g_vm != nullptr) {
    return g_vm;
  }
  // Another part of the test (a simulated VM, for one) may have made the VM already.
  JavaVM* existing = nullptr;
  jsize count = 0;
  if (JNI_GetCreatedJavaVMs(&existing, 1, &count) == JNI_OK && count > 0) {
    g_vm = existing;
  } else {
    // A failed creation leaves g_vm null, so the next call tries again with its own options.
    g_vm = createVm(options);
  }
  return g_vm;
}

JNIEnv* attach(const JvmOptions& options) {
  JavaVM* vm = jvm(options);
  if (vm == nullptr) {
    return nullptr;
  }
  JNIEnv* env = nullptr;
  // The thread that created the VM is already attached and gets JNI_OK here; t_attachedHere stays
  // false for it, so detach() leaves it alone.
  jint rc = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_10);
  if (rc == JNI_OK) {
    return env;
  }
  if (rc == JNI_EDETACHED &&
      vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) == JNI_OK) {
    t_attachedHere = true;
    return env;
  }
  ADD_FAILURE() << "cannot attach the thread to the VM (" << rc << ")";
  return nullptr;
}

void detach() {
  if (t_attachedHere && g_vm != nullptr) {
    g_vm->DetachCurrentThread();
    t_attachedHere = false;
  }
}

std::string vmOutput() {
  std::lock_guard<std::mutex> lock(g_outputMutex);
  return g_output;
}

std::string takeVmOutput() {
  std::lock_guard<std::mutex> lock(g_outputMutex);
  std::string text;
  text.swap(g_output);
  return text;
}

void expectNoVmWarnings() {
  const std::string output = takeVmOutput();
  EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

bool failOnException(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) {
    return false;
  }
  // Describing has to come before clearing, which discards the exception; until it is cleared,
  // most JNI calls are not allowed.
  env->ExceptionDescribe();
  env->ExceptionClear();
  ADD_FAILURE() << "Java exception in " << what;
  return true;
}

}  // namespace standins
