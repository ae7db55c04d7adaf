/*
 * Brings the agent up in two steps, createAgent and then startListening, and checks the VM at the
 * end if one was created.
 */
#include "AgentInVmTest.h"

#include "simvm/VmChecks.h"

namespace agentcoretest {

void AgentInVmTest::TearDown() {
  if (agent.vmOrNull() != nullptr) simvm::expectNoProblemsOrWarnings(agent.vm());
}

void AgentInVmTest::createAgent() {
  std::string error;
  ASSERT_TRUE(agent.create(&error)) << error;
}

void AgentInVmTest::startListening(const std::string& moreOptions) {
  if (port == 0) port = freePort();
  ASSERT_EQ(agent.onLoad("port=" + std::to_string(port) + moreOptions), 0);
  agent.startJavaCommunication(port);
  // The ticket is kept, not waited for: main stays held until a front end connects.
  initDone = agent.postInitDone();
  ASSERT_TRUE(log.waitFor("Waiting for a connection from the Kelmorant GUI ..."));
}

}  // namespace agentcoretest
