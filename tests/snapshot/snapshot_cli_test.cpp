// kelmorant-cli snapshot against the demo: build/bin/simvm runs the demo
// workload with the built library, and the command-line front end saves a
// snapshot of it as a gzip snapshot file that the agent's own loader reads;
// `simvm --load-snapshot` serves such a file to the command-line front end
// as a front end's own process does, without an agent.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "StreamBuilder.h"
#include "TestSupport.h"
#include "frontend/Snapshot.h"
#include "shared/InflatedFileDataReader.h"
#include "shared/SnapshotProfilingSession.h"
#include "simvm/ChildProcess.h"

namespace snapshottest {
namespace {

using agentcoretest::eventually;

TEST(SnapshotCli, SavesASnapshotOfTheDemo) {
  const std::string dir = agentcoretest::makeTempDir("cli");
  ASSERT_FALSE(dir.empty());
  setenv("TMPDIR", dir.c_str(), 1);  // inherited by the children
  const std::string config = dir + "/config.xml";
  const std::string xml = "<config><session id=\"3\" instrumentationType=\"3\"/></config>";
  std::ofstream(config) << xml;
  const int port = agentcoretest::freePort();
  simvm::ChildProcess vm;
  ASSERT_TRUE(vm.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options",
                        "port=" + std::to_string(port), "--workload", "demo", "--seconds", "3"}));
  ASSERT_TRUE(eventually([&] { return vm.output().find("Waiting for a connection") != std::string::npos; }))
      << vm.output();
  const std::string path = dir + "/demo.kms";
  simvm::ChildProcess cli;
  ASSERT_TRUE(cli.start({KELMORANT_CLI_PATH, "--port", std::to_string(port), "set-parameters", config, "state",
                         "snapshot", path}));
  EXPECT_EQ(cli.wait(60000), 0) << cli.output();
  EXPECT_NE(cli.output().find("saved: " + path + "\n"), std::string::npos) << cli.output();
  EXPECT_NE(cli.output().find("snapshot version 37, identifier width 8, collection method 3"), std::string::npos)
      << cli.output();
  EXPECT_EQ(vm.wait(60000), 0) << vm.output();
  EXPECT_EQ(vm.output().find("WARNING"), std::string::npos) << vm.output();

  EXPECT_TRUE(gzipTestPasses(path));
  std::string error;
  std::optional<frontend::Snapshot> s = frontend::readSnapshotFile(path, error);
  ASSERT_TRUE(s) << error;
  ASSERT_TRUE(s->verify(error)) << error;
  EXPECT_EQ(s->streamOrder(), (std::vector<int>{1, 2, 3, 0, 4, 5, 6}));
  auto tail = frontend::SavedSnapshotTail::parse(s->tail());
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->marker, 1);
  EXPECT_EQ(tail->configuration.sessionId, 3);
  EXPECT_EQ(tail->configuration.xml, xml);
  // The loader reads what the front end saved.
  SnapshotProfilingSession session;
  InflatedFileDataReader reader(path.c_str());
  EXPECT_EQ(session.read(&reader, 2, nullptr), 37);
}

// `simvm --load-snapshot FILE --port N` for one front end; true once the
// host has started.
bool serve(simvm::ChildProcess& host, const std::string& file, int port) {
  return host.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--load-snapshot", file, "--port",
                     std::to_string(port)});
}

// The CLI's commands against a served snapshot, with the retries a loader
// that is still reading the file needs.
bool ask(simvm::ChildProcess& cli, int port, const std::vector<std::string>& commands) {
  std::vector<std::string> argv = {KELMORANT_CLI_PATH, "--port", std::to_string(port), "--retry", "60"};
  argv.insert(argv.end(), commands.begin(), commands.end());
  return cli.start(argv);
}

TEST(SnapshotCli, TheHostServesASavedSnapshotToOneFrontEndAndEnds) {
  const std::string dir = agentcoretest::makeTempDir("cliload");
  ASSERT_FALSE(dir.empty());
  setenv("TMPDIR", dir.c_str(), 1);
  const std::string config = dir + "/config.xml";
  // Full instrumentation with the workload held until recording is on: the
  // tree holds the workers' calls however busy the machine is.
  std::ofstream(config) << "<config><session id=\"3\" instrumentationType=\"2\" timeType=\"1\"/></config>";
  const int livePort = agentcoretest::freePort();
  simvm::ChildProcess vm;
  ASSERT_TRUE(vm.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options",
                        "port=" + std::to_string(livePort), "--workload", "demo", "--seconds", "3",
                        "--hold-workload"}));
  const std::string path = dir + "/demo.kms";
  simvm::ChildProcess save;
  ASSERT_TRUE(ask(save, livePort, {"set-parameters", config, "record-cpu", "on", "sleep", "1", "snapshot", path}));
  ASSERT_TRUE(save.waitForOutput("CPU recording on\n", 60000)) << save.output();
  vm.signal(SIGUSR1);
  ASSERT_EQ(save.wait(60000), 0) << save.output();
  EXPECT_EQ(vm.wait(60000), 0) << vm.output();

  const int port = agentcoretest::freePort();
  simvm::ChildProcess host;
  ASSERT_TRUE(serve(host, path, port));
  simvm::ChildProcess cli;
  ASSERT_TRUE(ask(cli, port, {"load-data", "tree"}));
  EXPECT_EQ(cli.wait(60000), 0) << cli.output();
  EXPECT_NE(cli.output().find("load result: 37\n"), std::string::npos) << cli.output();
  // The descriptions of command 33 name the loaded tree's methods.
  EXPECT_NE(cli.output().find("demo.Shop.serve"), std::string::npos) << cli.output();
  // Served once: the host ends when its front end has gone, the rest file
  // of command 33 taken by the front end.
  EXPECT_EQ(host.wait(30000), 0) << host.output();
  EXPECT_NE(host.output().find("loadSnapshot answered 1"), std::string::npos) << host.output();
  for (const std::string& name : agentcoretest::listDir(dir)) EXPECT_NE(name.rfind("kmv", 0), 0u) << name;
}

TEST(SnapshotCli, AFileThatCannotBeReadIsServedAsAFailedLoad) {
  const std::string dir = agentcoretest::makeTempDir("cliload");
  ASSERT_FALSE(dir.empty());
  setenv("TMPDIR", dir.c_str(), 1);
  const std::string path = dir + "/not-a-snapshot.kms";
  std::ofstream(path) << "no snapshot here";
  const int port = agentcoretest::freePort();
  simvm::ChildProcess host;
  ASSERT_TRUE(serve(host, path, port));
  simvm::ChildProcess cli;
  ASSERT_TRUE(ask(cli, port, {"load-data"}));
  EXPECT_EQ(cli.wait(60000), 1) << cli.output();
  EXPECT_NE(cli.output().find("(failed)"), std::string::npos) << cli.output();
  EXPECT_EQ(host.wait(30000), 0) << host.output();
}

TEST(SnapshotCli, TheHostRefusesAServedSnapshotWithoutItsPortOrWithAgentOptions) {
  const std::vector<std::vector<std::string>> lines = {
      {"--load-snapshot", "x.kms"},
      {"--load-snapshot", "x.kms", "--port", "0"},
      {"--load-snapshot", "x.kms", "--port", "4000", "--options", "port=4000"},
      {"--options", "port=4000", "--port", "4000"},
      {"--options", "port=4000", "--heap-dump", "h.hprof"},
  };
  for (const auto& line : lines) {
    std::vector<std::string> argv = {SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH};
    argv.insert(argv.end(), line.begin(), line.end());
    simvm::ChildProcess host;
    ASSERT_TRUE(host.start(argv));
    EXPECT_EQ(host.wait(30000), 2) << line[0] << " " << line[1] << ": " << host.output();
  }
}

}  // namespace
}  // namespace snapshottest
