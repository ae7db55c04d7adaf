#include "FrontEndSteps.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "TestSupport.h"
#include "frontend/answers/SetParameters.h"

namespace agentcoretest {

void connectWhenListening(frontend::Client& client, int port) {
  ASSERT_TRUE(eventually([&] { return client.connect(static_cast<uint16_t>(port)); })) << client.error();
}

void applyConfiguration(frontend::Client& client, const std::string& configXml) {
  frontend::SetParametersRequest request;
  request.configuration = frontend::SessionConfiguration{7, configXml};
  auto answer = client.ask<frontend::SetParametersAnswer>(*request.encode());
  ASSERT_TRUE(answer && answer->accepted()) << client.error();
}

}  // namespace agentcoretest
