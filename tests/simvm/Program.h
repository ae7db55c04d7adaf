// A javac program run as the `java` launcher runs it: main(ARGS) of the main
// class on the simulated VM's "main" thread, an uncaught exception handed to
// the thread's handler (which prints "Exception in thread "main" ..."), the
// VM's exit waiting for the other non-daemon threads, then the shut-down hooks.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace simvm {

class SimVm;
class JvmtiBridge;

class Program {
 public:
  // mainClass in either form: "demo.Main" or "demo/Main".
  Program(SimVm& vm, const std::string& mainClass, std::vector<std::string> args);

  // Posts main(ARGS) to "main" and returns at once.
  void start();
  // main has returned or thrown, and no other non-daemon Java thread is left.
  bool finished(JvmtiBridge& jvmti) const;
  // 0, or 1 once main threw or its class could not be loaded.
  int status() const { return status_.load(); }
  // The shut-down hooks, on "main", as the VM runs them after the last
  // non-daemon thread; System.out and System.err are flushed.
  void runShutdownHooks();

 private:
  void runMain();

  SimVm& vm_;
  std::string mainClass_;
  std::vector<std::string> args_;
  std::atomic<bool> mainDone_{false};
  std::atomic<int> status_{0};
};

// Whether the stand-in Agent.setCpuRecording(true, ...) has been called
// (its call log shows it), asked on the calling thread.
bool cpuRecordingStarted(SimVm& vm);

}  // namespace simvm
