// kelmorant-cli's heap views of the settled "alloc" workload in
// build/bin/simvm, printed by the live agent just before the snapshot is
// saved, against the same views of that snapshot served by
// `simvm --load-snapshot`: the printed text is the same byte for byte.
// Identities differ between the two sessions and a loaded tree lists its
// siblings in reverse, which the printed text does not show.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "simvm/ChildProcess.h"

namespace {

struct TypeCase {
  const char* name;
  int type;  // allocTreeRecordingType
};

// Several kinds, levels and filters of the three heap views.
const std::vector<std::string> kViews = {
    "heap-classes",
    "alloc-tree",
    "alloc-tree", "--kind", "both", "--level", "1",
    "alloc-tree", "--kind", "collected", "--level", "2",
    "alloc-tree", "--level", "3", "--package", "alloc",
    "alloc-tree", "--kind", "both", "--class", "alloc.Circle", "--class", "int[]",
    "alloc-tree", "--class", "java.lang.Object[]", "--max-levels", "1",
    "alloc-hotspots", "--backtraces",
    "alloc-hotspots", "--kind", "both", "--level", "1", "--backtraces",
    "alloc-hotspots", "--kind", "collected", "--class", "alloc.Square", "--class", "byte[]",
};

// The text between the line that ends with `after` and the first line that
// starts with `before` (or the end).
std::string between(const std::string& out, const std::string& after, const std::string& before) {
  const size_t from = out.find(after);
  if (from == std::string::npos) return "";
  const size_t start = out.find('\n', from) + 1;
  const size_t end = before.empty() ? std::string::npos : out.find("\n" + before, start);
  return out.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

std::vector<std::string> cli(int port, std::vector<std::string> commands) {
  std::vector<std::string> argv = {KELMORANT_CLI_PATH, "--port", std::to_string(port), "--retry", "60"};
  argv.insert(argv.end(), commands.begin(), commands.end());
  return argv;
}

class LoadedHeapViews : public ::testing::TestWithParam<TypeCase> {};

TEST_P(LoadedHeapViews, PrintAsTheLiveAgentPrintedThemBeforeTheSave) {
  const std::string dir = agentcoretest::makeTempDir("heaploaded");
  ASSERT_FALSE(dir.empty());
  setenv("TMPDIR", dir.c_str(), 1);
  const std::string config = dir + "/config.xml";
  std::ofstream(config) << "<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\" "
                        << "allocTreeRecordingType=\"" << GetParam().type << "\"/></config>";
  const std::string path = dir + "/alloc.kms";

  const int livePort = agentcoretest::freePort();
  simvm::ChildProcess vm;
  ASSERT_TRUE(vm.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options",
                        "port=" + std::to_string(livePort), "--workload", "alloc", "--alloc-objects", "600"}));
  // The views wait on the open connection until the workload has settled.
  std::vector<std::string> live = {"set-parameters", config, "record-alloc", "on", "await-signal", "120"};
  live.insert(live.end(), kViews.begin(), kViews.end());
  live.insert(live.end(), {"snapshot", path});
  simvm::ChildProcess saver;
  ASSERT_TRUE(saver.start(cli(livePort, live)));
  ASSERT_TRUE(saver.waitForOutput("allocation recording on\n", 60000)) << saver.output();
  ASSERT_TRUE(vm.waitForOutput("simvm> alloc workload settled\n", 120000)) << vm.output();
  saver.signal(SIGUSR1);
  ASSERT_EQ(saver.wait(60000), 0) << saver.output();
  // Shut down cleanly (a sanitizer report would change the status), and
  // -Xcheck:jni silent.
  vm.signal(SIGTERM);
  EXPECT_EQ(vm.wait(60000), 128 + SIGTERM) << vm.output();
  EXPECT_EQ(vm.output().find("WARNING"), std::string::npos) << vm.output();

  const int port = agentcoretest::freePort();
  simvm::ChildProcess host;
  ASSERT_TRUE(host.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--load-snapshot", path, "--port",
                          std::to_string(port)}));
  std::vector<std::string> loaded = {"load-data"};
  loaded.insert(loaded.end(), kViews.begin(), kViews.end());
  simvm::ChildProcess reader;
  ASSERT_TRUE(reader.start(cli(port, loaded)));
  ASSERT_EQ(reader.wait(60000), 0) << reader.output();
  EXPECT_EQ(host.wait(30000), 0) << host.output();
  EXPECT_EQ(host.output().find("WARNING"), std::string::npos) << host.output();

  const std::string liveText = between(saver.output(), "released", "saved: ");
  const std::string loadedText = between(reader.output(), "new classes: ", "");
  // Live objects and both kinds of rows, so that the comparison has a subject.
  EXPECT_NE(liveText.find("alloc.Circle"), std::string::npos) << liveText;
  EXPECT_NE(liveText.find("int[]"), std::string::npos) << liveText;
  EXPECT_NE(liveText.find("alloc.Site.site"), std::string::npos) << liveText;
  EXPECT_EQ(loadedText, liveText);
}

INSTANTIATE_TEST_SUITE_P(Types, LoadedHeapViews,
                         ::testing::Values(TypeCase{"OnDemand", 1}, TypeCase{"Incremental", 2},
                                           TypeCase{"PerClass", 3}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

}  // namespace
