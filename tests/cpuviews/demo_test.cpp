// The README's demo on this build: tools/demo-run.sh runs the simulated VM
// with the demo workload and kelmorant-cli, which sets full instrumentation,
// records for a second and prints the invocation tree of the workload, its
// allocation hot spots, the telemetry, the thread states and a thread dump. The
// workload starts only once recording is on, so the counts of the methods
// entered once per thread are exact in every run, however loaded the machine.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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
  for (const char* line : {"parameters: accepted\n", "CPU recording on\n", "all threads  ",
                           "\n    demo.Shop.serve  ", "\n          demo.Pricing.fib  ",
                           "simvm> holding the workload demo until SIGUSR1\n",
                           "descriptions: 2\n  Sampler calls (type 1, value 0)\n", "thread history: 6 threads, ",
                           "thread dumps: 6 threads, ", "\n    demo.Worker.run:",
                           "The simulated VM ended with status 0.\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  // "main" enters Main.main once, each of the two workers Worker.run once.
  EXPECT_EQ(agentcoretest::topLevelInvocations(output, "demo.Main.main"), std::vector<unsigned long>{1}) << output;
  EXPECT_EQ(agentcoretest::topLevelInvocations(output, "demo.Worker.run"), std::vector<unsigned long>{2}) << output;
  EXPECT_EQ(output.find(" 0 inv."), std::string::npos) << output;
  // Allocation recording is on as well: the allocation hot spots follow the
  // tree and count the workers' allocations.
  EXPECT_NE(output.find("allocation recording on\n"), std::string::npos) << output;
  const size_t total = output.find("\ntotal  ", output.find("all threads  "));
  ASSERT_NE(total, std::string::npos) << output;
  EXPECT_NE(output.compare(total, 10, "\ntotal  0 "), 0) << output;
  EXPECT_EQ(output.find("warning"), std::string::npos) << output;
}

}  // namespace
