// The agent linked into the test and started in the simulated VM of this
// process through its own JVM_OnLoad, with the Java half's communication
// thread and the test front end over TCP on 127.0.0.1. The recording
// clock is the test's: it stands still until the test moves it, so the
// times booked from the scripted threads' events are exact. The test reads
// what was recorded straight from the CPU part.
//
// The agent keeps process-wide state, so one process holds one agent: each
// test case runs in a process of its own (ctest runs every case alone).
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "frontend/Client.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "simvm/SimVm.h"

namespace cputest {

// A native method of a Java stand-in class ("com/kelmorant/agent/Agent") and
// the agent's function behind it.
struct Native {
  const char* cls;
  const char* name;
  const char* signature;
  void* function;
};

class AgentVmTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Starts the agent, "main" and JVM_INIT_DONE; the front end connects and
  // sets the collection method (method, or collectionMethod when 0: 2 full
  // instrumentation, 3 sampling, 1 dynamic instrumentation) with
  // elapsed time, plus the session element's further attributes and body;
  // returns once the VM's start-up went on. agentOptions follow "port=N" in
  // the agent's option string (",stack=5").
  void start(const std::string& attributes = "", const std::string& body = "", const std::string& agentOptions = "",
             int method = 0);
  // Command 38 with the tracking values; command 73 (monitor recording with
  // thresholds); command 61 (thread-state profiling).
  void recordCpu(bool on, const std::vector<uint32_t>& tracking = {});
  void recordMonitors(bool on, int blockThreshold = 0, int waitThreshold = 0);

  // A class of the simulated VM ("demo/Shop") with methods of signature ()V.
  simvm::SimClass* declare(const std::string& name, const std::vector<std::string>& methods);
  // "demo/Shop.serve"
  const simvm::SimMethod& method(const std::string& qualified);
  // Method events on a thread: each runs as one step of the thread.
  void enter(simvm::SimThread& thread, const std::string& qualified, jobjectID receiver = nullptr);
  void exit(simvm::SimThread& thread);
  // A METHOD_EXIT of the method, whatever the thread's stack holds.
  void strayExit(simvm::SimThread& thread, const std::string& qualified);
  // The recording clock, microseconds.
  void advance(long long micros);
  long long now() const;

  LiveCpuProfilingSession* cpu() const;
  // The live thread's record as the thread list holds it (null when none).
  LiveThreadManager* recorder(const simvm::SimThread& thread) const;
  // "Class.method(count,time)[children]" from the record's root, children
  // sorted; with lines ":line" after the name.
  std::string tree(const ThreadManager* record, bool withLines = false) const;
  // The thread's tree as command 41 answers it (all levels), rendered as
  // tree() renders the record's.
  std::string invocationTree(const ThreadManager* record, bool withLines = false);
  // The node below the root along "Class.method" names; null when missing.
  CallStackTree* node(const ThreadManager* record, const std::vector<std::string>& path) const;
  // Whether the record is in the CPU part's thread list, and how often.
  int timesListed(const ThreadManager* record) const;

  // The calling thread's environment in the real VM, for the stand-ins.
  JNIEnv* env();
  // The instrumentation's id of a ()V method "pkg/Class.method" whose code
  // carries entry and exit calls, handed out as the class-load driver does.
  int instrumentedId(const std::string& qualified);
  // Binds each native to its stand-in class in the real VM.
  void bindNatives(const Native* natives, size_t count);
  template <size_t N>
  void bindNatives(const Native (&natives)[N]) {
    bindNatives(natives, N);
  }

  // The body of the VM state (command 59) that start asked for: it carried
  // the first descriptions of the connection.
  std::vector<uint8_t> startupState;
  // The configuration's instrumentationType that start sends.
  int collectionMethod = 2;
  simvm::SimVm* vm = nullptr;
  frontend::Client client;
  agentcoretest::LogCapture log;
  int port = 0;
};

}  // namespace cputest
