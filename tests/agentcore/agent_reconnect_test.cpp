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
#include <sstream>

#include <gtest/gtest.h>

#include "FrontEndVisits.h"
#include "TestSupport.h"
#include "frontend/Client.h"
#include "frontend/Wire.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/SetParameters.h"
#include "simvm/ChildProcess.h"

namespace agentcoretest {
namespace {

const int HALF = 500;                       // connections per half of the run
const char* const SILENT_DROP_MS = "200";   // the agent's handshake time-out for this run
const int SILENT_PER_HALF = 2;              // each blocks the agent for the time-out
const int MAX_GROWTH_PER_CONNECTION = 100;  // bytes of resident memory, on average

// What a process holds: open descriptors, threads, resident memory.
struct Footprint {
  int descriptors = -1;
  int threads = -1;
  long residentKb = -1;
};

std::ostream& operator<<(std::ostream& out, const Footprint& f) {
  return out << f.descriptors << " descriptors, " << f.threads << " threads, " << f.residentKb << " kB resident";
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

  simvm::ChildProcess child;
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
  FrontEndVisits visits(port);
  ASSERT_NO_FATAL_FAILURE(visits.badHandshake());
  const Footprint start = footprintOf(child.pid());

  ASSERT_NO_FATAL_FAILURE(visits.run(HALF, SILENT_PER_HALF));
  const Footprint warm = footprintOf(child.pid());
  ASSERT_NO_FATAL_FAILURE(visits.run(HALF, SILENT_PER_HALF));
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
