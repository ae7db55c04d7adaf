// kelmorant-cli's views against the live agent and against its saved
// snapshot: build/bin/simvm runs the demo with CPU and monitor recording on
// from the workload's first call, recording is switched off (the demo runs
// on, but no view changes any more), a snapshot is saved, and every view is
// printed on that connection; then `simvm --load-snapshot` serves the file
// and the same views are printed again. The texts must be the same once
// sibling lines are put in one order: a tree read back from a stream lists
// its children in reverse, and rows kept in maps keyed by address (monitors,
// hot spots of equal time) come in another order. In the sanitizer build the
// same run is the demo under AddressSanitizer and UndefinedBehaviorSanitizer:
// no process may report.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "simvm/ChildProcess.h"

namespace {

// Every view, as one command line; `monitors current` is left out: the live
// agent takes a fresh monitor dump of the running demo.
const std::vector<std::string> kViews = {
    "hotspots", "hotspots", "--all", "--backtraces", "hotspots", "--level", "1", "--filtered",
    "hotspots", "--thread", "worker-1", "--mode", "2", "--backtraces",
    "graph", "graph", "demo.Shop.serve", "graph", "demo.Pricing.fib", "--mode", "4",
    "sites", "demo.", "sites", "", "--level", "1",
    "monitors", "history", "monitors", "stats", "--by", "monitors", "monitors", "stats", "--by", "threads",
    "monitors", "stats", "--by", "classes", "monitors", "id", "1", "monitors", "id", "2",
    "tree", "tree", "--level", "2", "tree", "--thread", "worker-2",
    "telemetry", "traces", "method-stats"};

// An indented line with the lines indented below it.
struct Line {
  std::string text;
  std::vector<Line> below;
};

std::string render(const Line& line) {
  std::vector<std::string> children;
  for (const Line& child : line.below) children.push_back(render(child));
  std::sort(children.begin(), children.end());
  std::string out = line.text + "\n";
  for (const std::string& child : children) out += child;
  return out;
}

size_t indentOf(const std::string& line) {
  const size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? 0 : first;
}

// The text with every line's indented lines sorted; lines at the margin (one
// per view and its heading lines) keep their order.
std::string oneOrder(const std::string& text) {
  std::vector<Line> top;
  std::vector<std::pair<size_t, Line*>> open;  // (indent, line) from the margin inwards
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t indent = indentOf(line);
    while (!open.empty() && open.back().first >= indent) open.pop_back();
    std::vector<Line>& siblings = open.empty() ? top : open.back().second->below;
    siblings.push_back(Line{line, {}});
    // Pointers into `siblings` stay valid: only the innermost list grows.
    open.emplace_back(indent, &siblings.back());
  }
  std::string out;
  for (const Line& line : top) out += render(line);
  return out;
}

// The views' part of an output: from the first view's heading on.
std::string views(const std::string& output) {
  const size_t at = output.find("\nhot spots: ");
  return at == std::string::npos ? "" : output.substr(at + 1);
}

std::vector<std::string> cli(int port, std::vector<std::string> commands) {
  std::vector<std::string> argv = {KELMORANT_BINARY_DIR "/bin/kelmorant-cli", "--port", std::to_string(port),
                                   "--retry", "60"};
  argv.insert(argv.end(), commands.begin(), commands.end());
  return argv;
}

TEST(LiveAndLoadedCli, EveryViewPrintsTheSameTextForTheFrozenDemoAndItsSnapshot) {
  const std::string dir = agentcoretest::makeTempDir("liveloaded");
  ASSERT_FALSE(dir.empty());
  setenv("TMPDIR", dir.c_str(), 1);  // inherited by the children
  const std::string config = dir + "/config.xml";
  std::ofstream(config) << "<config><session id=\"1\" instrumentationType=\"2\" timeType=\"1\"/></config>";
  const std::string library = KELMORANT_BINARY_DIR "/libkelmorant.jnilib";
  const std::string host = KELMORANT_BINARY_DIR "/bin/simvm";
  const int livePort = agentcoretest::freePort();
  simvm::ChildProcess vm;
  ASSERT_TRUE(vm.start({host, "--agent", library, "--options", "port=" + std::to_string(livePort), "--workload",
                        "demo", "--hold-workload"}));
  const std::string path = dir + "/demo.kms";
  // Frozen before the save: CPU, monitor and thread-state recording off.
  std::vector<std::string> live = {"set-parameters", config, "record-monitors", "on", "record-cpu", "on",
                                   "sleep", "2", "record-cpu", "off", "record-monitors", "off",
                                   "thread-profiling", "off", "snapshot", path};
  live.insert(live.end(), kViews.begin(), kViews.end());
  simvm::ChildProcess liveCli;
  ASSERT_TRUE(liveCli.start(cli(livePort, live)));
  ASSERT_TRUE(liveCli.waitForOutput("CPU recording on\n", 60000)) << liveCli.output();
  vm.signal(SIGUSR1);  // the workload starts once recording is on
  ASSERT_EQ(liveCli.wait(120000), 0) << liveCli.output();
  vm.signal(SIGTERM);
  EXPECT_EQ(vm.wait(60000), 128 + SIGTERM) << vm.output();

  const int port = agentcoretest::freePort();
  simvm::ChildProcess served;
  ASSERT_TRUE(served.start({host, "--agent", library, "--load-snapshot", path, "--port", std::to_string(port)}));
  std::vector<std::string> loaded = {"load-data"};
  loaded.insert(loaded.end(), kViews.begin(), kViews.end());
  simvm::ChildProcess loadedCli;
  ASSERT_TRUE(loadedCli.start(cli(port, loaded)));
  ASSERT_EQ(loadedCli.wait(120000), 0) << loadedCli.output();
  EXPECT_EQ(served.wait(60000), 0) << served.output();

  const std::string shownLive = views(liveCli.output());
  // What the demo always gives: the recursion, the workers' contention on
  // the inventory lock.
  EXPECT_NE(shownLive.find("demo.Pricing.fib"), std::string::npos) << shownLive;
  EXPECT_NE(shownLive.find("blocked  monitor #"), std::string::npos) << shownLive;
  EXPECT_EQ(oneOrder(views(loadedCli.output())), oneOrder(shownLive));
  // Built with the sanitizers, every process stops at its first report; its
  // text is looked for as well, so that a report never passes unseen.
  for (simvm::ChildProcess* p : {&vm, &liveCli, &served, &loadedCli}) {
    EXPECT_EQ(p->output().find("Sanitizer"), std::string::npos) << p->output();
    EXPECT_EQ(p->output().find("runtime error:"), std::string::npos) << p->output();
  }
}

}  // namespace
