// kelmorant-cli snapshot against the demo: build/bin/simvm runs the demo
// workload with the built library, and the command-line front end saves a
// snapshot of it as a gzip snapshot file that the agent's own loader reads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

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

}  // namespace
}  // namespace snapshottest
