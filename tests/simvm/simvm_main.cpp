// build/bin/simvm: loads an agent library into the simulated VM and runs a
// workload.
//
//   simvm --agent PATH --options STRING [--workload NAME] [--seconds N]
//         [--java-half-startup] [--no-check-jni] [--fault SPEC]... [--call-log FILE]
//         [--classpath DIR]... [--hold-workload] [--java-sampler MS]
//         [--bookmark SECONDS:TEXT]...
//   simvm --agent PATH --options STRING --program MAIN-CLASS [--classpath DIR]...
//         [--await-cpu-recording] [--seconds N] [--no-check-jni] [--fault SPEC]...
//         [--call-log FILE] [-- ARGS...]
//   simvm --agent PATH --load-snapshot FILE --port N [--heap-dump FILE] [--no-check-jni]
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "simvm/Host.h"

namespace {

std::atomic<int> g_signal{0};

void onSignal(int sig) {
  int expected = 0;
  if (!g_signal.compare_exchange_strong(expected, sig)) _exit(128 + sig);  // a second signal
}

// --hold-workload: SIGUSR1 lets the workload start.
std::atomic<bool> g_workloadReleased{false};

void onRelease(int) { g_workloadReleased.store(true); }

int usage() {
  std::fprintf(stderr,
               "usage: simvm --agent PATH --options STRING [--workload demo|stacks|idle|alloc] [--seconds N]\n"
               "             [--java-half-startup] [--no-check-jni] [--fault SPEC]... [--call-log FILE]\n"
               "             [--classpath DIR]... [--hold-workload] [--java-sampler MS]\n"
               "             [--alloc-objects N] [--plan FILE] [--dump-listing FILE] [--trigger-heap-dump]\n"
               "             [--bookmark SECONDS:TEXT]...\n"
               "       simvm --agent PATH --options STRING --program MAIN-CLASS [--classpath DIR]...\n"
               "             [--await-cpu-recording] [--seconds N] [--no-check-jni] [--fault SPEC]...\n"
               "             [--call-log FILE] [-- ARGS...]\n"
               "       simvm --agent PATH --load-snapshot FILE --port N [--heap-dump FILE] [--no-check-jni]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  simvm::HostOptions o;
  bool haveAgent = false, haveOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--agent" && value(&o.agentPath)) {
      haveAgent = true;
    } else if (arg == "--options" && value(&o.agentOptions)) {
      haveOptions = true;
    } else if (arg == "--workload" && value(&o.workload)) {
    } else if (arg == "--seconds" && value(&v)) {
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end || n < 0 || n > 1000000) return usage();
      o.seconds = static_cast<int>(n);
    } else if (arg == "--alloc-objects" && value(&v)) {
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end || n < 0 || n > 100000000) return usage();
      o.allocObjects = static_cast<int>(n);
    } else if (arg == "--plan" && value(&o.planPath)) {
    } else if (arg == "--dump-listing" && value(&o.dumpListingPath)) {
    } else if (arg == "--trigger-heap-dump") {
      o.triggerHeapDump = true;
    } else if (arg == "--java-half-startup") {
      o.javaHalfStartup = true;
    } else if (arg == "--no-check-jni") {
      o.checkJni = false;
    } else if (arg == "--fault" && value(&v)) {
      o.faults.push_back(v);
    } else if (arg == "--call-log" && value(&o.callLogPath)) {
    } else if (arg == "--classpath" && value(&v)) {
      o.classPath.push_back(v);
    } else if (arg == "--hold-workload") {
      o.workloadReleased = &g_workloadReleased;
    } else if (arg == "--java-sampler" && value(&v)) {
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end || n < 1 || n > 1000000) return usage();
      o.javaSamplerMs = static_cast<int>(n);
    } else if (arg == "--bookmark" && value(&v)) {
      const size_t colon = v.find(':');
      char* end = nullptr;
      long n = colon == std::string::npos ? -1 : std::strtol(v.c_str(), &end, 10);
      if (colon == std::string::npos || colon == 0 || end != v.c_str() + colon || n < 0 || n > 1000000) {
        return usage();
      }
      o.bookmarks.emplace_back(static_cast<int>(n), v.substr(colon + 1));
    } else if (arg == "--program" && value(&o.program)) {
    } else if (arg == "--load-snapshot" && value(&o.loadSnapshot)) {
    } else if (arg == "--port" && value(&v)) {
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end || n < 1 || n > 65535) return usage();
      o.loadPort = static_cast<int>(n);
    } else if (arg == "--heap-dump" && value(&o.heapDump)) {
    } else if (arg == "--await-cpu-recording") {
      o.awaitCpuRecording = true;
    } else if (arg == "--") {
      o.programArgs.assign(argv + i + 1, argv + argc);
      break;
    } else {
      return usage();
    }
  }
  const bool serving = !o.loadSnapshot.empty();
  // A served snapshot needs its port and starts no agent, so it takes no
  // agent options; the port and heap dump belong to it alone.
  if (!haveAgent || haveOptions == serving) return usage();
  if (serving != (o.loadPort > 0) || (!serving && !o.heapDump.empty())) return usage();
  // Program arguments and the wait for CPU recording belong to a program.
  if (o.program.empty() && (o.awaitCpuRecording || !o.programArgs.empty())) return usage();

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Installed before the VM exists, so that a release sent early is kept.
  sa.sa_handler = onRelease;
  sigaction(SIGUSR1, &sa, nullptr);

  int status = simvm::runHost(o, &g_signal);
  std::fflush(nullptr);
  std::exit(status);
}
