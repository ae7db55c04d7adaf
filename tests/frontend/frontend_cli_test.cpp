// kelmorant-cli as a user runs it, against a fake agent on 127.0.0.1.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "FakeAgent.h"
#include "frontend/Wire.h"
#include "frontend/answers/SetParameters.h"

namespace {

using fake::FakeAgent;
using Bytes = std::vector<uint8_t>;

using fake::CliRun;

// The arguments are joined to the program's path with one space and nothing is quoted here, so a
// test puts options, commands and file names into the string exactly as they should appear on the
// command line.
CliRun runCli(const std::string& arguments) {
  return fake::runCommand(std::string(KELMORANT_CLI_PATH) + " " + arguments);
}

// Answers state and set-parameters as the agent does.
FakeAgent::Script agentScript() {
  FakeAgent::Script script;
  // The handler maps a frame's code to the body of the reply. Tests that need another answer to
  // one code replace it and keep the rest by calling the old handler.
  script.handler = [](const FakeAgent::Frame& frame) {
    if (frame.code == 44) {
      return fake::StateReply().encode();
    }
    // The reply to set-parameters, for which the program prints "parameters: accepted".
    if (frame.code == 1) {
      return Bytes{0, 0, 0, 0, 0, 1, 1};
    }
    // Other codes get an empty body.
    return Bytes{};
  };
  return script;
}

// Creates a fresh file with the given content and returns its name. The caller removes it after
// the run.
std::string writeTempFile(const std::string& content) {
  std::string name = ::testing::TempDir() + "kelmorant-cli-testXXXXXX";
  // mkstemp writes the chosen letters over the six X in place, so it needs the string's own
  // writable buffer. It also creates the file, which keeps two runs from picking the same name.
  const int fd = mkstemp(&name[0]);
  if (fd >= 0) {
    ::close(fd);
  }
  // The stream is a temporary that is destroyed at the end of this statement. That flushes and
  // closes the file, so the content is there before the program starts.
  std::ofstream(name, std::ios::binary) << content;
  return name;
}

// Decodes a recorded set-parameters payload with the front end's own reader, so tests can compare
// fields instead of bytes. The index counts frames from 0 in the order received, and at() throws
// if the agent got fewer.
frontend::SetParametersRequest sentParameters(const FakeAgent& agent, size_t frame) {
  const Bytes& payload = agent.frames().at(frame).payload;
  frontend::BufferSource source(payload);
  frontend::WireReader in(source);
  auto request = frontend::SetParametersRequest::read(in);
  EXPECT_TRUE(request && request->configuration);
  return request ? *request : frontend::SetParametersRequest{};
}

// The expected lines come from the default values of fake::StateReply: state 2, collection method
// 3 and the version text 1.4.
TEST(FrontendCli, StatePrintsTheDecodedAnswer) {
  FakeAgent agent(agentScript());
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " state");
  agent.join();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("state: 2\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("collection method: 3 (sampling)\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("info: \"\" \"1.4\"\n"), std::string::npos) << run.output;
  // The frame that closes the connection is not among frames(), although codes() lists it as a
  // final 0. One command therefore leaves one frame.
  ASSERT_EQ(agent.frames().size(), 1u);
  // The single payload byte is 0 because no temporary file was asked for; with --temp-file it is
  // 1.
  EXPECT_EQ(agent.frames()[0].payload, (Bytes{0}));
  EXPECT_TRUE(agent.endedByCloseCode());
}

// The warning that closing the connection lets a waiting VM run unconfigured:
// only for a live agent without configuration, and only when the command line
// sends none.
TEST(FrontendCli, AStateWithoutConfigurationWarnsOnlyWhenNoneIsSent) {
  const std::string file = writeTempFile("<config><session id=\"4\"/></config>");
  struct Case {
    const char* name;
    uint32_t state;
    int64_t snapshotTime;
    std::string commands;
    bool warns;
  };
  // The first row warns: state 1 and snapshot time 0. The next two change one of these values
  // each. The last repeats the first row's answer but has set-parameters after state, so the
  // program must look ahead on its command line before it decides to warn.
  const Case cases[] = {
      {"live agent without configuration", 1, 0, "state", true},
      {"configured agent", 2, 0, "state", false},
      {"loaded snapshot", 1, 1700000000123, "state", false},
      {"parameters later on the same command line", 1, 0, "state set-parameters " + file, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent::Script script = agentScript();
    // The old handler is copied before script.handler is overwritten, and the lambda holds the
    // copy by value. Calling script.handler from inside the lambda instead would refer to the
    // replacement.
    const FakeAgent::Handler plain = script.handler;
    script.handler = [&c, plain](const FakeAgent::Frame& frame) {
      if (frame.code != 44) return plain(frame);
      fake::StateReply reply;
      reply.state = c.state;
      reply.snapshotTime = c.snapshotTime;
      return reply.encode();
    };
    FakeAgent agent(script);
    const CliRun run = runCli("--port " + std::to_string(agent.port()) + " " + c.commands);
    agent.join();
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t warning = run.output.find("kelmorant-cli: warning: the agent has no configuration yet");
    // Comparing the two booleans checks both directions: a missing warning fails as well as an
    // unwanted one.
    EXPECT_EQ(warning != std::string::npos, c.warns) << run.output;
    if (warning != std::string::npos) {
      // The search resumes one character after the first hit, so a second warning of any kind
      // fails the test.
      EXPECT_EQ(run.output.find("kelmorant-cli: warning:", warning + 1), std::string::npos) << run.output;
    }
  }
  std::remove(file.c_str());
}

TEST(FrontendCli, StateCanAskForATemporaryFile) {
  FakeAgent agent(agentScript());
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " state --temp-file");
  agent.join();
  EXPECT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(agent.frames().size(), 1u);
  EXPECT_EQ(agent.frames()[0].payload, (Bytes{1}));
}

TEST(FrontendCli, SetParametersSendsTheFileWithItsFirstSessionId) {
  // The newline at the end is part of the check: the text compared below must arrive byte for
  // byte, without trimming.
  const std::string xml = "<config><sessions><session id=\"42\" instrumentationType=\"3\"/></sessions></config>\n";
  const std::string file = writeTempFile(xml);
  FakeAgent agent(agentScript());
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " set-parameters " + file + " state");
  agent.join();
  std::remove(file.c_str());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("session: 42\nparameters: accepted\n"), std::string::npos) << run.output;
  // Both commands travel over one connection in command-line order, 1 before 44, and then the
  // close code 0.
  EXPECT_EQ(agent.codes(), (std::vector<uint32_t>{1, 44, 0}));
  const frontend::SetParametersRequest sent = sentParameters(agent, 0);
  EXPECT_EQ(sent.configuration->sessionId, 42);
  EXPECT_EQ(sent.configuration->xml, xml);
  EXPECT_TRUE(sent.scripts.empty());
}

// Without the option the first id, 1, would be sent, so asking for 2 shows that --session takes
// precedence.
TEST(FrontendCli, SetParametersTakesTheSessionIdGiven) {
  const std::string file = writeTempFile("<config><session id=\"1\"/><session id=\"2\"/></config>");
  FakeAgent agent(agentScript());
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " set-parameters " + file + " --session 2");
  agent.join();
  std::remove(file.c_str());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(sentParameters(agent, 0).configuration->sessionId, 2);
}

// No agent is started, since these cases must fail without one. Status 2 stands for a command line
// that cannot be used; status 1 is for a well-formed one whose execution fails, such as a host
// that is not an address.
TEST(FrontendCli, FailuresAndUsageErrorsHaveTheirExitStatus) {
  struct Case {
    std::string arguments;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"state", 2, "--port is required"},
      {"--port 1", 2, "no command given"},
      {"--port 70000 state", 2, "--port needs a number"},
      {"--port 1 frobnicate", 2, "unknown command"},
      {"--port 1 set-parameters", 2, "needs a configuration file"},
      {"--port 1 --host not-an-address state", 1, "not an IPv4 address"},
  };
  for (const Case& c : cases) {
    const CliRun run = runCli(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << ": " << run.output;
  }
}

// The command line itself is valid, so the status is 1 and not 2. The empty frame list shows that
// no request went out before the file was found to be unreadable.
TEST(FrontendCli, UnreadableConfigurationFileFailsBeforeSending) {
  FakeAgent agent(agentScript());
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " set-parameters /nonexistent/config.xml");
  agent.join();
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("cannot read /nonexistent/config.xml"), std::string::npos) << run.output;
  EXPECT_TRUE(agent.frames().empty());
}

TEST(FrontendCli, AgentThatBreaksTheProtocolIsReported) {
  FakeAgent::Script script = agentScript();
  // The right magic, a two-byte length of 2 and the text 36. The version is thus the sole reason
  // for refusal, as the front end expects 37.
  script.handshakeAnswer = {0xCA, 0xFE, 0xD0, 0x0D, 0x00, 0x02, '3', '6'};
  FakeAgent agent(script);
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " state");
  agent.join();
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("protocol version 36"), std::string::npos) << run.output;
}

}  // namespace

namespace {

// A telemetry answer: one custom description, one row, one bookmark.
Bytes telemetryFixture() {
  frontend::WireWriter w;
  // One custom description: type 2, name Queue, value 9.
  w.u4(1).u4(2).string("Queue").s8(9);
  // The row's time is in microseconds and is printed in milliseconds, so 1230000 shows up as 1230.
  w.u4(1).u4(1).s8(1230000);
  // Twelve distinct values, 10 to 120, fill the built-in columns from classes to created, so a
  // swapped or skipped column shows in the table.
  for (int32_t v = 1; v <= 12; ++v) w.s4(v * 10);
  // The value for the custom Queue column, negative to check that it is read as signed.
  w.s4(-4);
  w.u4(1).s8(500).string("deploy");
  return w.bytes();
}

// Both commands send code 22 and get the same answer. The first prints all three sections, the
// second the bookmarks alone, which is why that section appears twice. The output is compared
// whole, so column widths count too.
TEST(FrontendCli, TelemetryPrintsDescriptionsRowsAsATableAndBookmarks) {
  FakeAgent::Script script;
  script.handler = [](const FakeAgent::Frame& frame) { return frame.code == 22 ? telemetryFixture() : Bytes{}; };
  FakeAgent agent(script);
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " telemetry bookmarks");
  agent.join();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(agent.codes(), (std::vector<uint32_t>{22, 22, 0}));
  EXPECT_EQ(run.output,
            "descriptions: 1\n"
            "  Queue (type 2, value 9)\n"
            "rows: 1\n"
            "     time ms   classes  filtered   objects    arrays   heap1KB   heap2KB  runnable   waiting   blocked"
            "     netIO     freed   created     Queue\n"
            "        1230        10        20        30        40        50        60        70        80        90"
            "       100       110       120        -4\n"
            "bookmarks: 1\n"
            "  500us deploy\n"
            "bookmarks: 1\n"
            "  500us deploy\n");
}

// A VM-state answer (command 59): the state word, the thirteen flags, no probe
// recording, no auto-tuned methods, the two times and no new descriptions.
Bytes vmStateReply(uint32_t state) {
  Bytes out;
  fake::putU4(out, state);
  // The state word takes bytes 0 to 3 and the flags bytes 4 to 16, which puts the probe recording
  // byte at offset 17. A test below patches that byte by its offset, so the layout here must not
  // shift.
  for (int i = 0; i < 13; i++) fake::putU1(out, 0);
  fake::putU1(out, 0);  // probe recording
  fake::putU1(out, 0);  // auto-tuned methods
  fake::putS8(out, 5000000);
  fake::putS8(out, 1700000000);
  fake::putU1(out, 0);  // method descriptions
  fake::putU1(out, 0);  // class descriptions
  return out;
}

TEST(FrontendCli, WaitExitPollsTheVmStateUntilTheVmHasShutDown) {
  FakeAgent::Script script;
  // Captured by reference in the handler, so it is declared before the agent and outlives it.
  int asked = 0;
  script.handler = [&asked](const FakeAgent::Frame& frame) {
    if (frame.code == 44) return fake::StateReply().encode();
    if (frame.code != 59) return Bytes{};
    // The counter rises before the comparison: polls one and two report state 1, the third reports
    // state 2.
    return vmStateReply(++asked < 3 ? 1 : 2);
  };
  FakeAgent agent(script);
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " wait-exit 30 state");
  agent.join();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("vm state: shut down, waiting for the front end (2)\n"), std::string::npos) << run.output;
  // Three polls, then the state command on the same connection: a finished wait lets the next
  // command run.
  EXPECT_EQ(agent.codes(), (std::vector<uint32_t>{59, 59, 59, 44, 0}));
}

// The VM stays in state 1, so the one-second limit has to end the wait. The number of polls
// depends on timing and is not checked.
TEST(FrontendCli, WaitExitFailsWhenTheVmKeepsRunning) {
  FakeAgent::Script script;
  script.handler = [](const FakeAgent::Frame& frame) { return frame.code == 59 ? vmStateReply(1) : Bytes{}; };
  FakeAgent agent(script);
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " wait-exit 1");
  agent.join();
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("wait-exit: the VM has not shut down within 1 seconds"), std::string::npos) << run.output;
}

TEST(FrontendCli, WaitExitRefusesAVmStateItCannotRead) {
  FakeAgent::Script script;
  script.handler = [](const FakeAgent::Frame& frame) {
    // State 2 would end the wait successfully, so reading just the first word is not enough: the
    // byte set next has to make the command fail.
    Bytes reply = vmStateReply(2);
    reply[4 + 13] = 1;  // a probe recording, whose length no one can know
    return frame.code == 59 ? reply : Bytes{};
  };
  FakeAgent agent(script);
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " wait-exit 5");
  agent.join();
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("wait-exit"), std::string::npos) << run.output;
}

}  // namespace
