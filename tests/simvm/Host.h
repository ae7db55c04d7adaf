// The simulated VM as a process: what build/bin/simvm does, callable from
// tests too. It loads the agent, plays the VM's start-up (or the Java half's
// start-up), runs a workload, shuts the VM down and waits for the agent's
// clean-up as the Java half that keeps a VM alive would.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "simvm/SimVm.h"

namespace simvm {

struct HostOptions {
  std::string agentPath;
  std::string agentOptions;
  std::string workload = "demo";
  int allocObjects = 1000;  // the "alloc" workload's population
  std::string planPath;     // where the "alloc" workload writes its plan
  std::string dumpListingPath;  // SimVm::setDumpListing, when not empty
  // Once the workload has settled, main calls ControllerImpl.triggerHeapDump0
  // through JNI twice: level 1, then level 2 (primitive data).
  bool triggerHeapDump = false;
  int seconds = -1;              // -1: until a signal or the agent ends the process
  bool javaHalfStartup = false;  // JavaAgentManager.init0 in place of JVM_OnLoad, no JVMPI events
  bool checkJni = true;
  std::vector<std::string> faults;    // Faults::apply texts
  std::string callLogPath;            // written when the process ends
  std::vector<std::string> classPath; // added in front of the default class path; a program's class path
  // --program: main(programArgs) of this class in place of the workload; the
  // stand-ins move to the boot class path and the real VM's threads and
  // classes reach the agent (JvmtiBridge.h).
  std::string program;
  std::vector<std::string> programArgs;
  bool awaitCpuRecording = false;
  // --load-snapshot: a saved snapshot served to one front end on loadPort
  // by the library's loader, the agent never started (SnapshotHost.h); with
  // heapDump the heap dump file is read too.
  std::string loadSnapshot;
  int loadPort = 0;
  std::string heapDump;  // main starts once Agent.setCpuRecording(true, ...) was called
  int javaSamplerMs = 0;              // above 0: the Java sampler thread's period
  std::vector<std::pair<int, std::string>> bookmarks;  // (seconds after start-up, text)
  // When set, the workload waits after the start-up until this turns true
  // (simvm's --hold-workload: SIGUSR1 from a front end that has switched its
  // recording on), so that the recording sees the workload from its first call.
  const std::atomic<bool>* workloadReleased = nullptr;
  // The Java half's classes the host calls.
  std::string agentClass = "com/kelmorant/agent/Agent";
  std::string collectorClass = "com/kelmorant/agent/probe/JavaCollector";
  std::string managerClass = "com/kelmorant/agent/java/JavaAgentManager";
};

// Runs the host and answers its exit status: 0 after a normal end, 128 +
// the signal after SIGINT or SIGTERM (set in *signal by the caller's
// handler), 1 when the agent or the VM cannot be started. A program's own
// status: 1 after an uncaught exception in main, N for System.exit(N), 124
// when the seconds ran out first. Lines about what
// it does go to stderr, prefixed "simvm> ".
int runHost(const HostOptions& options, const std::atomic<int>* signal);

// Declares the JDK classes a VM announces at start-up (java/lang/Object,
// String, Class, Thread), backed by the real classes and with their real
// class-file bytes for CLASS_LOAD_HOOK; returns them in load order.
std::vector<SimClass*> declareSystemClasses(SimVm& vm);

// The front-end port the Java half passes to enterCommunication: the last
// "port=N" with N above 0 in the agent options, else 8849.
int portOf(const std::string& agentOptions);

}  // namespace simvm
