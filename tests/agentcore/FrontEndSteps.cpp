/*
 * Sends the first requests of a front end and asserts each answer. A failed assertion ends only
 * the step itself, so a caller that must stop as well has to check for it.
 */
#include "FrontEndSteps.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "frontend/Wire.h"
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

void setCpuRecording(frontend::Client& client, bool on, const std::vector<uint32_t>& tracking) {
  frontend::WireWriter payload;
  // A flag byte, a four-byte count, then four bytes per value: two tracking values make 1 + 4 + 8
  // = 13 bytes.
  payload.u1(on ? 1 : 0).u4(static_cast<uint32_t>(tracking.size()));
  for (uint32_t value : tracking) payload.u4(value);
  auto reply = client.request(38, payload.bytes());
  ASSERT_TRUE(reply) << client.error();
  EXPECT_TRUE(reply->body.empty());
}

}  // namespace agentcoretest
