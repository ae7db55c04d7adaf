// kelmorant-cli's hot-spot, method-graph and monitor commands against the
// agent in the simulated VM with the demo workload: two workers serving
// orders with nested and recursive calls and contending for the inventory
// lock, recorded for two seconds with monitor recording on. The texts are
// checked for what the workload's calls and contention always give.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"

namespace {

// The section of the output from a line starting with `from` up to the
// next line starting with `to` (or the end).
std::string section(const std::string& output, const std::string& from, const std::string& to) {
  const size_t begin = output.find("\n" + from);
  if (begin == std::string::npos) return "";
  const size_t end = to.empty() ? std::string::npos : output.find("\n" + to, begin + 1);
  return output.substr(begin + 1, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(ViewsCli, HotspotsGraphAndMonitorsOfTheDemo) {
  const std::string port = std::to_string(agentcoretest::freePort());
  const std::string bin = KELMORANT_BINARY_DIR "/bin/";
  const std::string script =
      "cfg=$(mktemp) && echo '<config><session id=\"1\" instrumentationType=\"2\" timeType=\"1\"/></config>' >$cfg && "
      "{ " + bin + "simvm --agent " KELMORANT_BINARY_DIR "/libkelmorant.jnilib --options port=" + port +
      " --workload demo --seconds 5 >/dev/null 2>&1 & vm=$!; } && " + bin + "kelmorant-cli --port " + port +
      " --retry 20 set-parameters $cfg record-cpu on record-monitors on sleep 2"
      " hotspots hotspots --all --backtraces --filtered graph graph demo.Shop.serve --mode 4"
      " monitors history monitors current monitors stats --by monitors monitors stats --by threads"
      " monitors stats monitors id 1; status=$?; wait $vm; rm -f $cfg; exit $status";
  FILE* pipe = popen(("sh -c '" + [&] {
                        std::string quoted;
                        for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
                        return quoted;
                      }() + "' 2>&1")
                         .c_str(),
                     "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  ASSERT_EQ(WEXITSTATUS(status), 0) << output;

  const std::string sorted = section(output, "hot spots: ", "hot spots: ");
  EXPECT_NE(sorted.find("  demo.Pricing.fib  "), std::string::npos) << output;
  EXPECT_EQ(sorted.find("<- "), std::string::npos) << sorted;  // no backtraces asked
  const std::string all = section(output.substr(output.find(sorted) + sorted.size() - 1), "hot spots: ", "methods: ");
  // The recursion's callers include itself; Shop.serve is called from Worker.run.
  EXPECT_NE(all.find("    <- demo.Pricing.fib  "), std::string::npos) << all;
  EXPECT_NE(all.find("    <- demo.Worker.run  "), std::string::npos) << all;
  const std::string methods = section(output, "methods: ", "demo.Shop.serve  total");
  EXPECT_NE(methods.find("  demo.Worker.run  total "), std::string::npos) << output;
  const std::string serve = section(output, "demo.Shop.serve  total", "ended periods: ");
  EXPECT_NE(serve.find("callers:\n  demo.Worker.run  "), std::string::npos) << serve;
  EXPECT_NE(serve.find("callees:\n"), std::string::npos) << serve;
  // The workers contend for the inventory lock while recording is on.
  EXPECT_NE(output.find("ended periods: "), std::string::npos) << output;
  EXPECT_NE(output.find("  blocked  monitor #"), std::string::npos) << output;
  EXPECT_NE(output.find("  worker-1 [main]  blocked "), std::string::npos) << output;
  EXPECT_NE(output.find("thresholds: blocked 0 us, waiting 0 us"), std::string::npos) << output;
  EXPECT_TRUE(output.find("no Java monitor #1\n") != std::string::npos ||
              output.find("monitor #1: object 0x") != std::string::npos)
      << output;
  EXPECT_EQ(output.find("warning"), std::string::npos) << output;
}

}  // namespace
