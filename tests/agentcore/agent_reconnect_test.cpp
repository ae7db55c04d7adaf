// A thousand front ends, one after the other, on one agent in build/bin/simvm,
// as a user reconnecting a front end would try it: clean and abrupt closes,
// frames cut in the middle, bad handshakes and silent clients that the agent
// drops after its handshake time-out; some ask the session state, others
// the invocation tree and the session's queries. Each must leave nothing
// behind: the process's descriptors and threads end where they started, its
// resident memory stays flat once the first half has warmed the allocators,
// and the last connection still gets a whole invocation tree.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "frontend/Client.h"
#include "frontend/Framing.h"
#include "frontend/Socket.h"
#include "frontend/Wire.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/SetParameters.h"
#include "frontend/answers/StateAnswer.h"
#include "simvm/ChildProcess.h"

namespace agentcoretest {
namespace {

const int HALF = 500;                       // connections per half of the run
const char* const SILENT_DROP_MS = "200";   // the agent's handshake time-out for this run
const int SILENT_PER_HALF = 2;              // each blocks the agent for the time-out
const int MAX_GROWTH_PER_CONNECTION = 100;  // bytes of resident memory, on average

// What one front end does before it goes.
enum class Visit { kCleanClose, kQueriesThenClose, kAbruptClose, kCutFrame, kBadHandshake, kSilent };

// The mix of a run, repeated; silent clients take a few of its places.
const Visit kMix[] = {Visit::kCleanClose,       Visit::kAbruptClose, Visit::kCutFrame,    Visit::kCleanClose,
                      Visit::kBadHandshake,     Visit::kCleanClose,  Visit::kAbruptClose, Visit::kCutFrame,
                      Visit::kQueriesThenClose, Visit::kBadHandshake};

// What a front end asks after the tree when it comes back: the VM state, the
// parameters, the threads, the descriptions, the load info and the telemetry.
const uint32_t kQueries[] = {59, 45, 11, 60, 77, 22};

// What a process holds: open descriptors, threads, resident memory.
struct Footprint {
  int descriptors = -1;
  int threads = -1;
  long residentKb = -1;
};

std::ostream& operator<<(std::ostream& out, const Footprint& f) {
  return out << f.descriptors << " descriptors, " << f.threads << " threads, " << f.residentKb << " kB resident";
}

// Whether the agent has closed the connection (rather than kept it silent).
bool closedByAgent(frontend::SocketConnection& connection) {
  uint8_t byte;
  return !connection.readExact(&byte, 1) && connection.error() == "the agent closed the connection";
}

Footprint footprintOf(pid_t pid) {
  Footprint f;
  const std::string proc = "/proc/" + std::to_string(pid);
  f.descriptors = static_cast<int>(listDir(proc + "/fd").size());
  std::ifstream status(proc + "/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "Threads:") fields >> f.threads;
    if (key == "VmRSS:") fields >> f.residentKb;
  }
  return f;
}

class ThousandReconnections : public ::testing::Test {
 protected:
  void SetUp() override {
    tmpDir = makeTempDir("reconnect");
    ASSERT_FALSE(tmpDir.empty());
    setenv("TMPDIR", tmpDir.c_str(), 1);  // inherited by the child, as the settings below
    setenv("KELMORANT_HANDSHAKE_TIMEOUT_MS", SILENT_DROP_MS, 1);
    // Only the interpreter: the compilers' working memory would come and go
    // with the calls into the Java half and blur the resident figures.
    setenv("JAVA_TOOL_OPTIONS", "-Xint", 1);
#ifdef KELMORANT_SANITIZE
    const char* sanitizer = getenv("ASAN_OPTIONS");
    savedSanitizerOptions = sanitizer != nullptr ? sanitizer : "";
    // AddressSanitizer holds freed blocks back to catch late uses, which
    // would count as resident; the child gives them back at once.
    setenv("ASAN_OPTIONS", (savedSanitizerOptions + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(),
           1);
#endif
    port = freePort();
    ASSERT_TRUE(child.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options",
                             "port=" + std::to_string(port), "--workload", "idle"}));
  }

  void TearDown() override {
    unsetenv("KELMORANT_HANDSHAKE_TIMEOUT_MS");
    unsetenv("JAVA_TOOL_OPTIONS");
#ifdef KELMORANT_SANITIZE
    setenv("ASAN_OPTIONS", savedSanitizerOptions.c_str(), 1);
#endif
    if (child.running()) child.signal(SIGTERM);
    child.wait(60000);
  }

  void connect(frontend::Client& client) {
    ASSERT_TRUE(client.connect(static_cast<uint16_t>(port))) << client.error() << "\n" << child.output();
  }

  void askState(frontend::Client& client) {
    ASSERT_TRUE(client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false))) << client.error();
  }

  // The whole invocation tree, decoded up to the trailer; none recorded
  // since the last disconnect is the no-data answer.
  std::optional<frontend::InvocationTreeAnswer> askWholeTree(frontend::Client& client) {
    frontend::InvocationTreeRequest whole;
    whole.maxLevels = 10000;
    auto tree = client.ask<frontend::InvocationTreeAnswer>(whole.encode());
    EXPECT_TRUE(tree) << client.error();
    return tree;
  }

  // One front end's visit. A silent client stays open in `silent` while the
  // next visit waits for the agent to drop it.
  void visit(Visit kind) {
    frontend::Client client;
    switch (kind) {
      case Visit::kCleanClose:
        connect(client);
        askState(client);
        ASSERT_TRUE(client.close()) << client.error();
        break;
      case Visit::kQueriesThenClose:
        connect(client);
        ASSERT_TRUE(askWholeTree(client));
        for (uint32_t code : kQueries) ASSERT_TRUE(client.request(code)) << "code " << code << ": " << client.error();
        ASSERT_TRUE(client.close()) << client.error();
        break;
      case Visit::kAbruptClose:
        connect(client);
        askState(client);
        client.connection().close();
        break;
      case Visit::kCutFrame: {
        connect(client);
        const std::vector<uint8_t> head = frontend::RequestFrame::make(44, client.takeRequestId(), {0}).head();
        ASSERT_TRUE(client.connection().writeAll(head.data(), head.size() / 2));
        client.connection().close();
        break;
      }
      case Visit::kBadHandshake:
        ASSERT_NO_FATAL_FAILURE(badHandshake());
        break;
      case Visit::kSilent:
        checkSilentDropped();
        silent.reset(new frontend::SocketConnection());
        ASSERT_TRUE(silent->connect("127.0.0.1", static_cast<uint16_t>(port), 10000)) << silent->error();
        break;
    }
  }

  // The opening words of another protocol: the agent closes the connection
  // without a word. Once it has, it has also cleaned up every connection before.
  void badHandshake() {
    frontend::SocketConnection raw;
    ASSERT_TRUE(raw.connect("127.0.0.1", static_cast<uint16_t>(port), 10000)) << raw.error();
    frontend::WireWriter words;
    words.u4(31).u4(1);
    ASSERT_TRUE(raw.writeAll(words.bytes().data(), words.bytes().size())) << raw.error();
    EXPECT_TRUE(closedByAgent(raw)) << raw.error();
  }

  void checkSilentDropped() {
    if (!silent) return;
    EXPECT_TRUE(closedByAgent(*silent)) << "a client that said nothing: " << silent->error();
    silent.reset();
  }

  // HALF visits of the mix, the silent clients spread among them; returns
  // once the agent has cleaned up after the last one.
  void half() {
    const int mixSize = static_cast<int>(sizeof kMix / sizeof kMix[0]);
    const int silentEvery = HALF / SILENT_PER_HALF;
    for (int i = 0; i < HALF; ++i) {
      const Visit kind = i % silentEvery == silentEvery / 2 ? Visit::kSilent : kMix[i % mixSize];
      ASSERT_NO_FATAL_FAILURE(visit(kind)) << "visit " << i;
    }
    ASSERT_NO_FATAL_FAILURE(badHandshake());
    checkSilentDropped();
  }

  simvm::ChildProcess child;
  std::unique_ptr<frontend::SocketConnection> silent;
  std::string tmpDir;
  std::string savedSanitizerOptions;
  int port = 0;
};

TEST_F(ThousandReconnections, LeaveNoDescriptorThreadOrMemoryBehindAndTheLastGetsAWholeTree) {
  {  // The first front end configures sampling and leaves; the Java thread serves from then on.
    frontend::Client first;
    const bool connected = eventually([&] { return first.connect(static_cast<uint16_t>(port)); }, 20000);
    ASSERT_TRUE(connected) << first.error() << "\n" << child.output();
    frontend::SetParametersRequest request;
    request.configuration = frontend::SessionConfiguration{
        7, "<config><session id=\"7\" instrumentationType=\"3\" samplingFrequency=\"5\"/></config>"};
    auto answer = first.ask<frontend::SetParametersAnswer>(*request.encode());
    ASSERT_TRUE(answer && answer->accepted()) << first.error();
    ASSERT_TRUE(first.close());
  }
  ASSERT_NO_FATAL_FAILURE(badHandshake());
  const Footprint start = footprintOf(child.pid());

  ASSERT_NO_FATAL_FAILURE(half());
  const Footprint warm = footprintOf(child.pid());
  ASSERT_NO_FATAL_FAILURE(half());
  const Footprint end = footprintOf(child.pid());

  EXPECT_EQ(end.descriptors, start.descriptors) << "start: " << start << "; end: " << end;
  EXPECT_EQ(end.threads, start.threads) << "start: " << start << "; end: " << end;
  EXPECT_LT((end.residentKb - warm.residentKb) * 1024, static_cast<long>(MAX_GROWTH_PER_CONNECTION) * HALF)
      << "start: " << start << "; after the first half: " << warm << "; end: " << end;

  frontend::Client last;
  connect(last);
  frontend::WireWriter recordCpu;
  recordCpu.u1(1).u4(0);
  ASSERT_TRUE(last.request(38, recordCpu.bytes())) << last.error();
  auto tree = askWholeTree(last);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->tree.has_value());
  EXPECT_FALSE(tree->isNoData());
  EXPECT_TRUE(last.close());
  // With -Xcheck:jni the VM warns of local references piling up on the
  // communication thread, which never returns to Java.
  EXPECT_EQ(child.output().find("WARNING"), std::string::npos) << child.output();
}

}  // namespace
}  // namespace agentcoretest
