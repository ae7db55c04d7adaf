// kelmorant-cli's heap commands against build/bin/simvm running the demo:
// allocation recording switched on before the workload is released, then
// the rows per class, the allocation tree at two levels, a class filter and
// the hot spots with their backtraces, printed as text.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "simvm/ChildProcess.h"

namespace {

TEST(HeapCommandLine, TheDemosAllocationsShowInEveryHeapView) {
  const std::string dir = agentcoretest::makeTempDir("heapcli");
  ASSERT_FALSE(dir.empty());
  const std::string config = dir + "/config.xml";
  FILE* file = fopen(config.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\"/></config>", file);
  fclose(file);
  const int port = agentcoretest::freePort();
  simvm::ChildProcess vm;
  ASSERT_TRUE(vm.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options",
                        "port=" + std::to_string(port), "--workload", "demo", "--seconds", "3", "--hold-workload"}));
  simvm::ChildProcess cli;
  ASSERT_TRUE(cli.start({KELMORANT_CLI_PATH, "--port", std::to_string(port), "--retry", "20", "set-parameters", config,
                         "record-alloc", "on", "record-cpu", "on", "sleep", "1", "heap-classes", "alloc-tree",
                         "alloc-tree", "--kind", "both", "--level", "1", "alloc-tree", "--class", "byte[]",
                         "alloc-hotspots", "--backtraces"}));
  ASSERT_TRUE(cli.waitForOutput("CPU recording on\n", 60000)) << cli.output();
  vm.signal(SIGUSR1);
  ASSERT_EQ(cli.wait(60000), 0) << cli.output();
  const std::string out = cli.output();
  EXPECT_NE(out.find("allocation recording on\n"), std::string::npos) << out;
  EXPECT_NE(out.find("live\n"), std::string::npos) << out;
  EXPECT_NE(out.find("collected\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  byte[]  "), std::string::npos) << out;      // a row of an array type
  EXPECT_NE(out.find("demo.Worker.run  "), std::string::npos) << out;  // a method node
  EXPECT_NE(out.find("demo.Worker  "), std::string::npos) << out;      // its class at level 1
  const size_t total = out.find("total  ");
  ASSERT_NE(total, std::string::npos) << out;
  EXPECT_NE(out.compare(total, 9, "total  0 "), 0) << out;
  EXPECT_EQ(vm.wait(60000), 0) << vm.output();
}

}  // namespace
