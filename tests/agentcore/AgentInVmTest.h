// A test case with the built library in the simulated VM (AgentInVm): the
// agent's log captured from before it starts, its JVMPI start-up up to where
// it waits for the front end, and the checks every such case ends with.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "AgentInVm.h"
#include "FrontEndSteps.h"
#include "TestSupport.h"
#include "frontend/Client.h"
#include "simvm/SimVm.h"

namespace agentcoretest {

class AgentInVmTest : public ::testing::Test {
 protected:
  // No problem the VM noticed, no warning of the real VM.
  void TearDown() override;

  // Creates the VM and loads the library.
  void createAgent();
  // JVM_OnLoad with "port=<port>" followed by the further options as given,
  // the Java half's communication thread, and JVM_INIT_DONE, which the agent
  // holds for the front end (initDone); returns once the agent waits for a
  // connection. A free port is picked unless one was set.
  void startListening(const std::string& moreOptions = "");
  void connect(frontend::Client& client) { connect(client, port); }
  void connect(frontend::Client& client, int at) { connectWhenListening(client, at); }

  LogCapture log;
  AgentInVm agent;
  int port = 0;
  simvm::Ticket initDone;
};

}  // namespace agentcoretest
