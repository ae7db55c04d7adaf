// build/bin/simvm: loads an agent library into the simulated VM and runs a
// workload.
//
//   simvm --agent PATH --options STRING [--workload NAME] [--seconds N]
//         [--java-half-startup] [--no-check-jni] [--fault SPEC]... [--call-log FILE]
//         [--classpath DIR]... [--hold-workload]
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
               "usage: simvm --agent PATH --options STRING [--workload demo|idle|alloc] [--seconds N]\n"
               "             [--java-half-startup] [--no-check-jni] [--fault SPEC]... [--call-log FILE]\n"
               "             [--classpath DIR]... [--hold-workload] [--alloc-objects N] [--plan FILE]\n");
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
    } else {
      return usage();
    }
  }
  if (!haveAgent || !haveOptions) return usage();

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
