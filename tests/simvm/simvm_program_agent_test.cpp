// The real library under simvm --program: a front end (kelmorant-cli) sets
// full instrumentation and switches CPU recording on, the program starts only
// then, runs to its end, and the call tree of the real program's threads is
// read after the VM has shut down.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "simvm/ChildProcess.h"

namespace simvm {
namespace {

int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (s >= 0) close(s);
  return port;
}

// The invocation counts of the tree lines naming the method.
std::vector<unsigned long> invocationsOf(const std::string& tree, const std::string& method) {
  std::vector<unsigned long> out;
  std::istringstream in(tree);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, method.size() + 1, method + " ") != 0) continue;
    size_t inv = line.rfind(" inv.");
    size_t start = line.rfind(' ', inv - 1);
    if (inv != std::string::npos && start != std::string::npos)
      out.push_back(std::stoul(line.substr(start + 1, inv - start - 1)));
  }
  return out;
}

// The indentation of the first tree line naming the method; npos when none does.
size_t depthOf(const std::string& tree, const std::string& method) {
  std::istringstream in(tree);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find_first_not_of(' ');
    if (at != std::string::npos && line.compare(at, method.size() + 1, method + " ") == 0) return at;
  }
  return std::string::npos;
}

struct Recorded {
  int cliStatus = -1;
  int vmStatus = -1;
  std::string tree;  // what kelmorant-cli printed
  std::string log;   // what the VM printed
};

// Runs a program under the real library with full instrumentation, recorded
// from its first call, and reads the tree once the VM has shut down.
Recorded recordProgram(const std::string& mainClass, const std::vector<std::string>& args) {
  Recorded r;
  int port = freePort();
  std::string config = testing::TempDir() + "simvm_program_config_" + std::to_string(getpid()) + ".xml";
  {
    std::ofstream out(config);
    out << "<config><session id=\"1\" instrumentationType=\"2\" timeType=\"1\"/></config>\n";
  }
  std::vector<std::string> argv = {SIMVM_HOST_PATH, "--agent",     KELMORANT_LIBRARY_PATH, "--options",
                                   "port=" + std::to_string(port), "--program", mainClass, "--classpath",
                                   SIMVM_PROGRAMS_DIR, "--await-cpu-recording", "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess vm;
  ChildProcess cli;
  if (port > 0 && vm.start(argv) &&
      cli.start({KELMORANT_CLI_PATH, "--port", std::to_string(port), "--retry", "60", "set-parameters", config,
                 "record-cpu", "on", "wait-exit", "120", "tree"})) {
    r.cliStatus = cli.wait(200000);
    r.vmStatus = vm.wait(60000);
  }
  std::remove(config.c_str());
  r.tree = cli.output();
  r.log = vm.output();
  return r;
}

struct EndCase {
  const char* name;
  std::vector<std::string> args;
  int status;
};

class SimVmProgramAgent : public testing::TestWithParam<EndCase> {};

TEST_P(SimVmProgramAgent, FullInstrumentationTreeOfARealProgramIsReadAfterItsEnd) {
  const EndCase& c = GetParam();
  Recorded r = recordProgram("simvmprog.Hello", c.args);
  const std::string& tree = r.tree;
  const std::string& log = r.log;
  ASSERT_EQ(r.cliStatus, 0) << tree << log;
  EXPECT_EQ(r.vmStatus, c.status) << log;
  EXPECT_NE(log.find("simvm> holding simvmprog.Hello until CPU recording is on"), std::string::npos) << log;
  EXPECT_NE(log.find("worker 610\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("problem"), std::string::npos) << log;
  EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
  EXPECT_NE(tree.find("vm state: shut down"), std::string::npos) << tree;
  // main runs once; the worker's lambda calls Fib.of(15) once, which recurses.
  EXPECT_EQ(invocationsOf(tree, "simvmprog.Hello.main"), std::vector<unsigned long>{1}) << tree;
  std::vector<unsigned long> fib = invocationsOf(tree, "simvmprog.Fib.of");
  ASSERT_GE(fib.size(), 2u) << tree;
  EXPECT_EQ(fib[0], 1u) << tree;
  EXPECT_EQ(fib[1], 2u) << tree;  // of(14) and of(13)
}

TEST(SimVmProgramAgentTree, CallsAfterACaughtExceptionHangUnderTheCatcher) {
  Recorded r = recordProgram("simvmprog.Throws", {});
  ASSERT_EQ(r.cliStatus, 0) << r.tree << r.log;
  EXPECT_EQ(r.vmStatus, 0) << r.log;
  EXPECT_NE(r.log.find("caught deep\nfib 2\n"), std::string::npos) << r.log;
  for (const char* m : {"simvmprog.Throws.main", "simvmprog.Throws.a", "simvmprog.Throws.b", "simvmprog.Throws.c"})
    EXPECT_EQ(invocationsOf(r.tree, m), std::vector<unsigned long>{1}) << m << "\n" << r.tree;
  // Every frame the exception popped had its exit: Fib.of is main's child, as a() is.
  size_t main = depthOf(r.tree, "simvmprog.Throws.main");
  ASSERT_NE(main, std::string::npos) << r.tree;
  EXPECT_EQ(depthOf(r.tree, "simvmprog.Throws.a"), main + 2) << r.tree;
  EXPECT_EQ(depthOf(r.tree, "simvmprog.Fib.of"), main + 2) << r.tree;
  EXPECT_EQ(invocationsOf(r.tree, "simvmprog.Fib.of"), (std::vector<unsigned long>{1, 2, 2})) << r.tree;
}

// However the program ends, the recording stays readable until the front end leaves.
INSTANTIATE_TEST_SUITE_P(Ends, SimVmProgramAgent,
                         testing::Values(EndCase{"MainReturns", {"a", "b"}, 0},
                                         EndCase{"UncaughtException", {"throw"}, 1},
                                         EndCase{"SystemExit", {"exit", "3"}, 3}),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simvm
