#include "simvm/RealJvm.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace simvm {

namespace {

std::mutex g_mutex;
JavaVM* g_vm = nullptr;
bool g_tried = false;
std::string g_error;
bool g_echo = true;

std::mutex g_outputMutex;
std::string* g_output = new std::string();  // never freed: VM threads print until exit

jint JNICALL captureOutput(FILE* stream, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[1024];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return n;
  std::string text;
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, n);
  } else {
    text.resize(n + 1);
    std::vsnprintf(&text[0], n + 1, format, args);
    text.resize(n);
  }
  {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    g_output->append(text);
  }
  if (g_echo) {
    std::fputs(text.c_str(), stream == stdout ? stdout : stderr);
    std::fflush(stream == stdout ? stdout : stderr);
  }
  return n;
}

}  // namespace

JavaVM* RealJvm::obtain(const Config& config, std::string* error) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_tried) {
    if (!g_vm && error) *error = g_error;
    return g_vm;
  }
  g_tried = true;
  g_echo = config.echoOutput;

  std::string classPath = "-Djava.class.path=";
  for (size_t i = 0; i < config.classPath.size(); ++i)
    classPath += (i ? ":" : "") + config.classPath[i];
  // -Xrs leaves SIGINT and SIGTERM to the host, which turns them into
  // JVM_SHUT_DOWN as a VM's own shut-down would. The process leaves with
  // _exit, so the VM would never remove what it keeps in /tmp: no
  // performance data (hsperfdata_<user>/<pid>) and no attach socket
  // (.java_pid<pid>, made at start-up under -Xrs).
  std::vector<std::string> texts = {classPath, "-Xrs", "-XX:-UsePerfData", "-XX:+DisableAttachMechanism",
                                    "-XX:+UseSerialGC", "-Xmx256m"};
  if (config.checkJni) texts.push_back("-Xcheck:jni");
  texts.insert(texts.end(), config.options.begin(), config.options.end());

  std::vector<JavaVMOption> options(texts.size() + 1);
  for (size_t i = 0; i < texts.size(); ++i) options[i].optionString = &texts[i][0];
  options.back().optionString = const_cast<char*>("vfprintf");
  options.back().extraInfo = reinterpret_cast<void*>(&captureOutput);

  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  args.ignoreUnrecognized = JNI_FALSE;
  JNIEnv* env = nullptr;
  jint rc = JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&env), &args);
  if (rc != JNI_OK) {
    g_vm = nullptr;
    g_error = "JNI_CreateJavaVM failed with " + std::to_string(rc);
    if (error) *error = g_error;
  }
  return g_vm;
}

JavaVM* RealJvm::vm() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_vm;
}

JNIEnv* RealJvm::currentEnv() {
  JavaVM* vm = g_vm;
  if (!vm) return nullptr;
  void* env = nullptr;
  if (vm->GetEnv(&env, JNI_VERSION_1_8) != JNI_OK) return nullptr;
  return static_cast<JNIEnv*>(env);
}

std::string RealJvm::output() {
  std::lock_guard<std::mutex> lock(g_outputMutex);
  return *g_output;
}

void RealJvm::clearOutput() {
  std::lock_guard<std::mutex> lock(g_outputMutex);
  g_output->clear();
}

}  // namespace simvm
