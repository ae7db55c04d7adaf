// kelmorant-cli telemetry and bookmarks against the demo: build/bin/simvm
// runs the demo with the built library, its Java sampler every 100 ms and a
// bookmark; the command-line front end sets the parameters, which create
// the sampler part the Java sampler waits for, and prints the table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "simvm/ChildProcess.h"

namespace {

using agentcoretest::eventually;

// Occurrences of a text.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The table lines that follow "rows: N" and its header, as numbers.
std::vector<std::vector<long long>> tableRows(const std::string& output) {
  std::vector<std::vector<long long>> rows;
  const size_t at = output.find("rows: ");
  if (at == std::string::npos) return rows;
  std::istringstream in(output.substr(at));
  std::string line;
  std::getline(in, line);
  const int n = std::stoi(line.substr(6));
  if (n > 0) std::getline(in, line);  // the header
  for (int i = 0; i < n && std::getline(in, line); ++i) {
    std::istringstream fields(line);
    std::vector<long long> values;
    for (long long v; fields >> v;) values.push_back(v);
    rows.push_back(values);
  }
  return rows;
}

TEST(TelemetryCli, TheDemosJavaSamplerRowsAndBookmarksReachTheFrontEnd) {
  const std::string dir = agentcoretest::makeTempDir("telemetry-cli");
  ASSERT_FALSE(dir.empty());
  setenv("TMPDIR", dir.c_str(), 1);  // inherited by the children
  const std::string config = dir + "/config.xml";
  std::ofstream(config) << "<config><session id=\"3\" instrumentationType=\"2\" timeType=\"1\"/></config>";
  const int port = agentcoretest::freePort();
  simvm::ChildProcess vm;
  ASSERT_TRUE(vm.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options",
                        "port=" + std::to_string(port), "--workload", "demo", "--seconds", "5", "--java-sampler",
                        "100", "--bookmark", "1:first mark"}));
  ASSERT_TRUE(eventually([&] { return vm.output().find("Waiting for a connection") != std::string::npos; }))
      << vm.output();
  simvm::ChildProcess cli;
  ASSERT_TRUE(cli.start({KELMORANT_CLI_PATH, "--port", std::to_string(port), "set-parameters", config, "state",
                         "sleep", "2", "telemetry", "threads", "sleep", "2", "bookmarks"}));
  EXPECT_EQ(cli.wait(60000), 0) << cli.output();
  const std::string out = cli.output();
  EXPECT_NE(out.find("descriptions: 2\n  Sampler calls (type 1, value 0)\n  Sampler period ms (type 1, value 100)\n"),
            std::string::npos)
      << out;
  const std::vector<std::vector<long long>> rows = tableRows(out);
  ASSERT_FALSE(rows.empty()) << out;
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 15u) << out;  // time, twelve columns, two custom
    EXPECT_EQ(rows[i][14], 100);
    // The Java sampler counts its calls; the first rows of the table are
    // the calls after the state command cleared the rows.
    if (i > 0) {
      EXPECT_EQ(rows[i][13], rows[i - 1][13] + 1) << out;
      EXPECT_GE(rows[i][0], rows[i - 1][0]);
    }
    EXPECT_GE(rows[i][5], rows[i][6]) << "total memory holds the used memory";
  }
  // Every bookmark goes out once, with whichever answer comes first (22 or
  // the thread descriptions of 11).
  EXPECT_EQ(count(out, "us first mark\n"), 1) << out;
  EXPECT_EQ(vm.wait(60000), 0) << vm.output();
  EXPECT_EQ(vm.output().find("WARNING"), std::string::npos) << vm.output();
}

}  // namespace
