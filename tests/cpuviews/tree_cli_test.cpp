// kelmorant-cli tree, threads and sites against a fake agent on 127.0.0.1: the
// thread list asked first for a named thread, the request it sends, and the
// indented text of the tree with names, shares, times and counts.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CliRun.h"
#include "FakeAgent.h"
#include "WorkerDescriptions.h"
#include "frontend/Wire.h"

namespace {

using fake::FakeAgent;
using Bytes = std::vector<uint8_t>;

// Runs the command-line program as a separate process against a scripted agent and checks exit
// status, printed text and the frames the agent received. The helpers build the agent's answers
// byte by byte: a thread list with one thread, and call trees whose nodes enclose the bytes of
// their children. Each script picks its answer by the frame's code, 11 for the thread list, 41 for
// a tree and 79 for sites. The identities below tie the answers together, since trees carry only
// numbers and the names come from the descriptions or the thread list.
const uint64_t kThread = 0x7001;
const uint64_t kClass = 0x5001;
const uint64_t kRun = 0x6001;
const uint64_t kServe = 0x6002;

using fake::CliRun;

CliRun runCli(const std::string& arguments) {
  return fake::runCommand(std::string(KELMORANT_CLI_PATH) + " " + arguments);
}

void putId(Bytes& out, uint64_t id) { fake::putNative8(out, id); }

// A leaf or inner node of a tree update: children, then method, line, time,
// count and (unless without an id part) no ids.
void putNode(Bytes& out, uint64_t method, int64_t time, uint32_t count, const std::vector<Bytes>& children,
             bool more = false, bool idPart = true) {
  fake::putU1(out, 1);
  for (const Bytes& c : children) out.insert(out.end(), c.begin(), c.end());
  // A 2 after the children says that more exist than were sent; the program prints it as three
  // dots.
  if (more) fake::putU1(out, 2);
  fake::putU1(out, 0);
  // The node's own data follows its children, so a reader knows a node's method only after reading
  // everything below it.
  putId(out, method);
  fake::putU2(out, 0);
  fake::putS8(out, time);
  fake::putU4(out, count);
  if (idPart) fake::putU4(out, 0);
}

void putDescriptions(Bytes& out) { fake::putWorkerDescriptions(out, kClass, kRun, kServe); }

Bytes threadsAnswer() {
  Bytes out;
  fake::putU1(out, 1);
  putId(out, kThread);
  fake::putString(out, "worker-1");
  fake::putString(out, "main");
  fake::putString(out, "");
  // From here the record holds the Java id, the start, an end of -1 for a living thread and the
  // last CPU time, then an empty status list, no creator and an empty creation stack.
  fake::putS8(out, 0);
  fake::putS8(out, 100);
  fake::putS8(out, -1);
  fake::putS8(out, -1);
  fake::putU4(out, 0);
  putId(out, 0);
  fake::putU4(out, 0);
  // Ends the list of threads; without it the next byte would be taken as the start of another
  // record.
  fake::putU1(out, 0);
  fake::putU4(out, 0);  // no bookmarks
  fake::putU1(out, 0);
  fake::putU1(out, 0);
  return out;
}

Bytes treeAnswer() {
  Bytes serve, run, out;
  // The tree is built from the inside out, because each node needs the finished bytes of its
  // children.
  putNode(serve, kServe, 3000, 7, {}, true);
  putNode(run, kRun, 4000, 1, {serve});
  putNode(out, 0, 8000, 0, {run});
  fake::putU4(out, 0);
  putId(out, 0);
  fake::putU4(out, 1);
  putDescriptions(out);
  return out;
}

TEST(TreeCli, ANamedThreadIsLookedUpAndItsTreePrintedAsIndentedText) {
  FakeAgent::Script script;
  script.handler = [](const FakeAgent::Frame& frame) {
    if (frame.code == 11) return threadsAnswer();
    if (frame.code == 41) return treeAnswer();
    return Bytes{};
  };
  FakeAgent agent(script);
  const CliRun run =
      runCli("--port " + std::to_string(agent.port()) + " tree --thread worker-1 --level 1 --max-levels 5");
  agent.join();
  EXPECT_EQ(run.status, 0) << run.output;
  // Shares refer to the root's 8000 us, not to the parent: serve has 3000 / 8000 = 37.5%, although
  // it is 75% of run.
  EXPECT_EQ(run.output,
            "all threads  8 ms\n"
            "  demo.Worker.run   50.0%  4.000 ms  1 inv.\n"
            "    demo.Worker.serve   37.5%  3.000 ms  7 inv.  ...\n");
  // The thread list comes first because the tree request needs the identity 0x7001, while the
  // command line gives only a name.
  ASSERT_EQ(agent.codes(), (std::vector<uint32_t>{11, 41, 0}));
  // regenerate, level 1, one thread, no expanded tree, no selection, no
  // call site, mode 1, 5 levels, 0 per mille.
  Bytes expected{1, 0, 0, 0, 1, 0, 1};
  putId(expected, kThread);
  // The last nine bytes are the mode in one byte, then the 5 from --max-levels and the 0 per mille
  // in four bytes each.
  const Bytes rest{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0};
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(agent.frames().at(1).payload, expected);
}

// kelmorant-cli sites: the request with the level and the prefixes, then
// each site's chain below the root under its thread's name.
TEST(TreeCli, SitesPrintEachChainUnderItsThreadAndPrefix) {
  FakeAgent::Script script;
  script.handler = [](const FakeAgent::Frame& frame) {
    if (frame.code == 11) return threadsAnswer();
    if (frame.code != 79) return Bytes{};
    Bytes out;
    // The agent sends one entry per prefix, both with the same chain, so the output differs only
    // in the prefix line.
    for (const char* prefix : {"demo.Worker.s", "demo."}) {
      Bytes serve, run;
      fake::putU1(out, 1);
      putId(out, kThread);
      fake::putString(out, prefix);
      // The chains carry no id part.
      putNode(serve, kServe, 3000, 7, {}, false, false);
      putNode(run, kRun, 4000, 1, {serve}, false, false);
      putNode(out, 0, 8000, 0, {run}, false, false);
    }
    // A 0 in place of the next entry's 1 ends the sites, and the descriptions that name the
    // methods follow.
    fake::putU1(out, 0);
    putDescriptions(out);
    return out;
  };
  FakeAgent agent(script);
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " sites demo.Worker.s demo. --level 1");
  agent.join();
  EXPECT_EQ(run.status, 0) << run.output;
  // The chain's root with its 8000 us is not printed, and no shares are shown.
  EXPECT_EQ(run.output,
            "sites: 2\n"
            "  \"demo.Worker.s\" in thread worker-1\n"
            "    demo.Worker.run  4.000 ms  1 inv.\n"
            "      demo.Worker.serve  3.000 ms  7 inv.\n"
            "  \"demo.\" in thread worker-1\n"
            "    demo.Worker.run  4.000 ms  1 inv.\n"
            "      demo.Worker.serve  3.000 ms  7 inv.\n");
  // Unlike for a tree, the thread list is asked for afterwards: the sites arrive with thread
  // identities, which then need names.
  ASSERT_EQ(agent.codes(), (std::vector<uint32_t>{79, 11, 0}));
  frontend::WireWriter expected;
  expected.u4(1).u4(2).string("demo.Worker.s").string("demo.");
  EXPECT_EQ(agent.frames().at(0).payload, expected.bytes());

  // The missing prefix is reported by name, so this run needs no agent on the port.
  const CliRun none = runCli("--port 1 sites --level 1");
  EXPECT_NE(none.status, 0);
  EXPECT_NE(none.output.find("sites: needs at least one PREFIX"), std::string::npos) << none.output;
  const CliRun badLevel = runCli("--port 1 sites jdbc --level 4");
  EXPECT_NE(badLevel.status, 0);
}

TEST(TreeCli, UnknownThreadsAndNoCpuData) {
  FakeAgent::Script script;
  script.handler = [](const FakeAgent::Frame& frame) {
    if (frame.code == 11) return threadsAnswer();
    // The first byte is 0 where treeAnswer has the 1 that opens the root node, so this answer
    // holds no tree.
    if (frame.code == 41) return Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0};
    return Bytes{};
  };
  {
    FakeAgent agent(script);
    const CliRun run = runCli("--port " + std::to_string(agent.port()) + " tree --thread nobody");
    agent.join();
    // A name that is not in the list ends the run with status 1 and a message.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("no thread named nobody"), std::string::npos) << run.output;
  }
  {
    FakeAgent agent(script);
    // Two commands in one run: the thread list is printed first, then the result of the tree.
    const CliRun run = runCli("--port " + std::to_string(agent.port()) + " threads tree");
    agent.join();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("0x7001 \"worker-1\" group \"main\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("no CPU data\n"), std::string::npos) << run.output;
  }
  // Status 2 marks a bad argument and 1 a failure while running. A failed connection to port 1
  // would give 1, so these arguments are rejected before any attempt to connect.
  EXPECT_EQ(runCli("--port 1 tree --level 4").status, 2);
  EXPECT_EQ(runCli("--port 1 record-cpu maybe").status, 2);
}

TEST(TreeCli, RetryBoundsTheWaitForAnAgentAndSleepKeepsTheConnection) {
  const auto start = std::chrono::steady_clock::now();
  const CliRun refused = runCli("--port 1 --retry 1 threads");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("cannot connect"), std::string::npos) << refused.output;
  // The lower bound lies a little under the one second of --retry 1 to allow for timing, and the
  // upper one is wide enough for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(runCli("--port 1 --retry soon threads").status, 2);

  FakeAgent::Script script;
  script.handler = [](const FakeAgent::Frame& frame) { return frame.code == 11 ? threadsAnswer() : Bytes{}; };
  FakeAgent agent(script);
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " --retry 5 record-cpu on sleep 1 threads");
  agent.join();
  EXPECT_EQ(run.status, 0) << run.output;
  // sleep sends no frame of its own, and the commands on both sides of it reach the same agent.
  EXPECT_EQ(agent.codes(), (std::vector<uint32_t>{38, 11, 0}));
  EXPECT_EQ(agent.frames().at(0).payload, (Bytes{1, 0, 0, 0, 0}));
}

}  // namespace
