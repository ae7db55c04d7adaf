// The README's demo on this build: tools/demo-run.sh runs the simulated VM
// with the demo workload and kelmorant-cli, which sets full instrumentation,
// records for a second and prints the invocation tree of the workload.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"

namespace {

TEST(Demo, PrintsTheInvocationTreeOfTheDemoWorkloadAndEndsCleanly) {
  const std::string command = "KELMORANT_DEMO_PORT=" + std::to_string(agentcoretest::freePort()) +
                              " KELMORANT_DEMO_RECORD_SECONDS=1 " KELMORANT_SOURCE_DIR "/tools/demo-run.sh "
                              KELMORANT_BINARY_DIR " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  for (const char* line : {"parameters: accepted\n", "CPU recording on\n", "all threads  ", "\n  demo.Worker.run  ",
                           "\n    demo.Shop.serve  ", "\n          demo.Pricing.fib  ", "\n  demo.Main.main  ",
                           "The simulated VM ended with status 0.\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
}

}  // namespace
