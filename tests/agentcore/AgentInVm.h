// The built agent library loaded with dlopen into the simulated VM of this
// test process, started as the VM (JVM_OnLoad) or the Java half
// (JavaAgentManager.init0) would start it, with the Java half's
// communication thread. The agent keeps process-wide state, so one process
// holds one agent: every test case using it runs in a process of its own
// (ctest runs each case alone), and the VM is never destroyed.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "simvm/SimVm.h"

namespace agentcoretest {

class AgentInVm {
 public:
  // Creates the VM and loads the library; false (with the reason) when that
  // fails or an agent was started in this process before.
  bool create(std::string* error);

  simvm::SimVm& vm() { return *vm_; }
  simvm::SimVm* vmOrNull() const { return vm_; }
  JNIEnv* env();  // the calling thread's environment (attached when needed)

  // JVM_OnLoad(vm, options, NULL) on "main"; its result.
  jint onLoad(const std::string& options);
  // "main"'s THREAD_START, then JVM_INIT_DONE on "main", which the agent may hold.
  simvm::Ticket postInitDone();
  // JavaAgentManager.init0(options, monitors) on "main": `monitors` new
  // objects (a negative count passes a null array). False on a Java exception.
  bool javaHalfStartup(const std::string& options, int monitors = 4);
  // The monitor objects of the latest javaHalfStartup (global references).
  const std::vector<jobject>& monitorObjects() const { return monitors_; }

  // The Java half's communication thread "_kelmorant_java_comm", calling
  // Agent.enterCommunication(new JavaCollector(), port); returns once the
  // call is under way. commThreadDone() tells when it returned.
  void startJavaCommunication(int port);
  bool commThreadDone() const;
  // Agent.enterCommunication on "main", returning when the agent's loop ends.
  void enterCommunicationOnMain(int port);

  // A symbol of the library.
  void* symbol(const char* name) const { return vm_->agentSymbol(name); }

  // Sets the static long field Agent.vmIdentifier.
  void setVmIdentifier(long long id);

 private:
  simvm::SimVm* vm_ = nullptr;
  simvm::SimThread* commThread_ = nullptr;
  simvm::Ticket commDone_;
  std::vector<jobject> monitors_;
};

}  // namespace agentcoretest
