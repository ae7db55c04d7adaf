// The agent as a process: build/bin/simvm with the built library (fatal
// start-up failures, offline and no-wait modes, the kill and interrupt
// commands, the Java-half start-up, the demo with kelmorant-cli, the demo
// past the frame stack's cap) and a real JDK 17 loading it with -Xrun.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "frontend/Client.h"
#include "frontend/answers/SetParameters.h"
#include "frontend/answers/StateAnswer.h"
#include "simvm/ChildProcess.h"

namespace agentcoretest {
namespace {

using Lines = std::vector<std::string>;

// The agent's options travel as one argument with their commas; arguments for the host itself go
// into more.
std::vector<std::string> host(const std::string& options, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options", options};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The temporary stream is closed at the end of its statement, so the file is complete before a
// child is started on it.
std::string writeFile(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << text;
  return path;
}

// One child process per test, with its own port and temporary directory. The configuration lives
// in a second directory, so a listing of tmpDir shows what the child put there and not the test's
// own input.
class AgentProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    tmpDir = makeTempDir("proc");
    configDir = makeTempDir("config");
    ASSERT_FALSE(tmpDir.empty() || configDir.empty());
    setenv("TMPDIR", tmpDir.c_str(), 1);  // inherited by the children
    port = freePort();
  }

  // The child needs time to open its port, so refused connections are retried for up to 20
  // seconds.
  bool connect(frontend::Client& client) {
    return eventually([&] { return client.connect(static_cast<uint16_t>(port)); }, 20000);
  }

  // The session id must match the id=7 that the tests pass in the agent's options.
  std::string config(const std::string& attributes = "") {
    return writeFile(configDir, "config.xml", "<config><session id=\"7\" " + attributes + "/></config>");
  }

  simvm::ChildProcess child;
  std::string tmpDir;
  std::string configDir;
  int port = 0;
};

// The wait reports death by a signal as 128 plus its number, so SIGABRT (6) gives 134. The message
// must be the agent's last line, with nothing logged between it and the abort.
TEST_F(AgentProcess, AnEventThatCannotBeEnabledAborts) {
  ASSERT_TRUE(child.start(host("port=" + std::to_string(port), {"--fault", "enable-event=5", "--seconds", "0"})));
  EXPECT_EQ(child.wait(60000), 128 + SIGABRT) << child.output();
  const Lines lines = agentLinesOf(child.output());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Error enabling events. Aborting.");
}

// The whole list is compared, so one more agent line on this path would fail the test.
TEST_F(AgentProcess, WithoutJvmpiTheAgentExitsWithStatusOne) {
  ASSERT_TRUE(child.start(host("port=" + std::to_string(port), {"--fault", "no-jvmpi", "--seconds", "0"})));
  EXPECT_EQ(child.wait(60000), 1) << child.output();
  EXPECT_EQ(agentLinesOf(child.output()),
            (Lines{"Protocol version 37", "Using JVMPI",
                   "The Java Virtual Machine Profiling Interface (JVMPI) is not present. Exiting."}));
}

// A real JDK as a second oracle: -Xrun loads libkelmorant.so and calls JVM_OnLoad.
TEST_F(AgentProcess, ARealJdkWithoutJvmpiEndsWithStatusOne) {
  // -Xrunkelmorant makes the VM look for a file named libkelmorant.so; the link provides that name
  // whatever the built library is called, and LD_LIBRARY_PATH leads the VM to it.
  const std::string libDir = makeTempDir("lib");
  ASSERT_EQ(symlink(KELMORANT_LIBRARY_PATH, (libDir + "/libkelmorant.so").c_str()), 0);
  setenv("LD_LIBRARY_PATH", libDir.c_str(), 1);
  if (*KELMORANT_JAVA_PRELOAD != '\0') setenv("LD_PRELOAD", KELMORANT_JAVA_PRELOAD, 1);
  // The agent ends the VM with exit(1), before the VM could remove its
  // performance data from /tmp, so the VM keeps none.
  ASSERT_TRUE(child.start(
      {KELMORANT_JAVA, "-XX:-UsePerfData", "-Xrunkelmorant:port=" + std::to_string(port), "-version"}));
  EXPECT_EQ(child.wait(60000), 1) << child.output();
  // The JDK may write lines of its own, so the agent's lines are searched for one by one instead
  // of comparing the whole output.
  const std::string out = child.output();
  EXPECT_NE(out.find("Kelmorant> Protocol version 37\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Kelmorant> Using JVMPI\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Kelmorant> The Java Virtual Machine Profiling Interface (JVMPI) is not present. Exiting.\n"),
            std::string::npos)
      << out;
}

TEST_F(AgentProcess, KillAnswersThenEndsTheProcessWithStatusZeroAndNoTempFile) {
  const std::string file = config();
  ASSERT_TRUE(child.start(host("port=" + std::to_string(port) + ",nowait,config=" + file + ",id=7")));
  frontend::Client client;
  ASSERT_TRUE(connect(client)) << child.output();
  // An answered request shows that the agent is serving before the directory is inspected.
  ASSERT_TRUE(client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false))) << client.error();
  Lines copies;
  // The copy must be seen while the agent lives; otherwise the empty directory at the end would
  // not prove that the agent removed it.
  for (const std::string& name : listDir(tmpDir))
    if (name.rfind("kmc", 0) == 0) copies.push_back(name);
  EXPECT_EQ(copies.size(), 1u);  // the configuration's temporary copy
  // The reply has to arrive whole although the process ends right after it, so the agent must send
  // it before exiting.
  auto reply = client.request(46);
  ASSERT_TRUE(reply) << client.error();  // complete, trailer included
  EXPECT_TRUE(reply->body.empty());
  EXPECT_EQ(child.wait(60000), 0) << child.output();
  EXPECT_NE(child.output().find("Kelmorant> Killing process\n"), std::string::npos);
  // The directory must be entirely empty, not just free of names starting with kmc.
  EXPECT_EQ(listDir(tmpDir), Lines{});
}

// The reply must come through before the signal takes effect. SIGINT is 2, so the expected status
// is 130, which tells a death by signal from an ordinary exit.
TEST_F(AgentProcess, InterruptAnswersThenRaisesSigint) {
  ASSERT_TRUE(child.start(host("port=" + std::to_string(port))));
  frontend::Client client;
  ASSERT_TRUE(connect(client)) << child.output();
  auto reply = client.request(48);
  ASSERT_TRUE(reply) << client.error();
  EXPECT_EQ(child.wait(60000), 128 + SIGINT) << child.output();
}

// No front end sends parameters here, so the 15 ms in the log can only come from samplingFrequency
// in the file.
TEST_F(AgentProcess, OfflineModeAppliesTheConfigurationAtStartUpAndServesOffline) {
  const std::string file = config("instrumentationType=\"3\" samplingFrequency=\"15\"");
  ASSERT_TRUE(child.start(host("offline,port=" + std::to_string(port) + ",config=" + file + ",id=7",
                               {"--seconds", "30"})));
  ASSERT_TRUE(eventually([&] { return child.output().find("Using sampling (15 ms)") != std::string::npos; }))
      << child.output();
  frontend::Client client;
  ASSERT_TRUE(connect(client)) << child.output();
  // The state turns 2 right after the configuration's lines, when the sampler exists.
  EXPECT_TRUE(eventually([&] {
    // Each poll is a new request on the same connection.
    auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false));
    return state && state->state == 2u;
  })) << client.error();
  auto version = client.probeVersion();
  ASSERT_TRUE(version) << client.error();
  EXPECT_EQ(version->info, "1.4");
  // The missing line shows that the start-up was not held for a front end; it is checked after a
  // connection was served, when the line would have been logged.
  EXPECT_EQ(child.output().find("Waiting for a connection"), std::string::npos);
  client.close();
  // Ends the VM well before its 30 seconds are over; SIGTERM is 15, so the status is 143.
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(60000), 128 + SIGTERM) << child.output();
}

TEST_F(AgentProcess, NoWaitModeServesAtOnceWithItsConfiguration) {
  const std::string file = config("instrumentationType=\"1\"");
  ASSERT_TRUE(child.start(host("nowait,port=" + std::to_string(port) + ",config=" + file + ",id=7",
                               {"--seconds", "30"})));
  ASSERT_TRUE(eventually([&] { return child.output().find("Using dynamic instrumentation") != std::string::npos; }))
      << child.output();
  frontend::Client client;
  ASSERT_TRUE(connect(client)) << child.output();
  auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false));
  ASSERT_TRUE(state) << client.error();
  // Type 1 in the file comes back as collection method 1. This is checked before the request below
  // sends a configuration that names no type.
  EXPECT_EQ(state->collectionMethod, 1u);
  auto answer = client.ask<frontend::SetParametersAnswer>(
      *frontend::SetParametersRequest{frontend::SessionConfiguration{7, "<config><session id=\"7\"/></config>"}, {}}
           .encode());
  ASSERT_TRUE(answer && answer->accepted()) << client.error();
  // Still served after the parameters, on the same connection.
  EXPECT_TRUE(client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false))) << client.error();
  EXPECT_EQ(child.output().find("Waiting for a connection"), std::string::npos);
  // With the parameters set, the VM's shut-down waits for the front end to go.
  child.signal(SIGTERM);
  EXPECT_TRUE(eventually([&] { return child.output().find("waiting for the front end") != std::string::npos; }))
      << child.output();
  // The client is still connected, so the process must survive the signal for now; closing the
  // client is what lets it end with the signal's status.
  EXPECT_TRUE(child.running());
  client.close();
  EXPECT_EQ(child.wait(60000), 128 + SIGTERM) << child.output();
}

// The agent gets an empty option string. The exact list leaves no room for a "Using JVMPI" line,
// and the sampling interval shown is the one used when no configuration is given.
TEST_F(AgentProcess, TheJavaHalfStartUpRunsWithoutJvmpi) {
  ASSERT_TRUE(child.start(host("", {"--java-half-startup", "--seconds", "1", "--workload", "idle"})));
  EXPECT_EQ(child.wait(60000), 0) << child.output();
  EXPECT_EQ(agentLinesOf(child.output()), (Lines{"Initializing Vedrask", "Using sampling (5 ms)",
                                                 "Time measurement: elapsed time", "CPU profiling enabled"}));
  EXPECT_EQ(child.output().find("WARNING"), std::string::npos) << child.output();
}

// kelmorant-cli against the demo VM, standard output and error apart.
class CommandLineOnTheDemo : public AgentProcess {
 protected:
  // The status stays -1 when the shell could not be started, so a test that expects 0 fails
  // instead of passing on empty output.
  struct Run {
    int status = -1;
    std::string out;
    Lines errLines;
  };

  // Returns once the agent says that it is waiting, because cli() passes no --retry and would
  // otherwise come too early. A failed ASSERT leaves only this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void startDemo(int seconds) {
    ASSERT_TRUE(child.start(host("port=" + std::to_string(port), {"--workload", "demo", "--seconds", std::to_string(seconds)})));
    ASSERT_TRUE(eventually([&] { return child.output().find("Waiting for a connection") != std::string::npos; }))
        << child.output();
  }

  // Goes through a shell so that standard output and standard error land in separate files. Each
  // command is put in single quotes, which keeps blanks inside a path together; a command must
  // therefore not contain a single quote itself.
  Run cli(const std::vector<std::string>& commands) {
    const std::string outPath = tmpDir + "/cli.out", errPath = tmpDir + "/cli.err";
    std::string line = std::string(KELMORANT_CLI_PATH) + " --port " + std::to_string(port);
    for (const std::string& c : commands) line += " '" + c + "'";
    line += " >" + outPath + " 2>" + errPath;
    simvm::ChildProcess process;
    Run run;
    if (!process.start({"/bin/sh", "-c", line})) return run;
    run.status = process.wait(60000);
    // Both files are read only after the wait, when the command has finished writing, and before
    // they are removed.
    run.out = readText(outPath);
    std::istringstream err(readText(errPath));
    for (std::string l; std::getline(err, l);) run.errLines.push_back(l);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
  }

  static std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// Compared as one complete line, so a change of the program's wording has to be repeated here.
const char* const kUnconfiguredWarning =
    "kelmorant-cli: warning: the agent has no configuration yet and this command line sends none "
    "(set-parameters FILE); a VM that waits for its front end runs unconfigured once this connection closes";

// The command line closes its connection after one request, and that alone must release the
// waiting VM. The demo then ends by itself after its 3 seconds, hence status 0 without a signal.
TEST_F(CommandLineOnTheDemo, AStateWithoutParametersWarnsThatClosingLetsTheVmRunUnconfigured) {
  ASSERT_NO_FATAL_FAILURE(startDemo(3));
  const Run run = cli({"state"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("state: 1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("collection method: 3 (sampling)"), std::string::npos) << run.out;
  EXPECT_EQ(run.errLines, Lines{kUnconfiguredWarning});
  // As warned: the VM ran its workload with the default configuration.
  EXPECT_EQ(child.wait(60000), 0) << child.output();
  EXPECT_NE(child.output().find("simvm> running the workload demo"), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("WARNING"), std::string::npos) << child.output();
}

// The demo's workers call four frames deep before their fib recursion: with
// stack=4 every fib call goes past the cap, and the VM runs on to its end.
TEST_F(AgentProcess, ARecursionPastTheStackCapIsLoggedOncePerThreadAndTheVmEndsNormally) {
  // Type 2 is the full instrumentation, which follows every call and so reaches the cap.
  const std::string file = config("instrumentationType=\"2\"");
  ASSERT_TRUE(child.start(host("nowait,stack=4,port=" + std::to_string(port) + ",config=" + file + ",id=7",
                               {"--workload", "demo", "--seconds", "2"})));
  EXPECT_EQ(child.wait(60000), 0) << child.output();
  const Lines lines = agentLinesOf(child.output());
  EXPECT_NE(indexOf(lines, "Setting stack size to 4."), -1) << child.output();
  int overflows = 0;
  int hints = 0;
  for (const std::string& line : lines) {
    // Adding the comparison counts 1 for each exact match. The 4 in the text is the value of
    // stack= above, so the two must change together.
    overflows += line == "Stack overflow: calls deeper than 4 frames are not recorded.";
    hints += line == "Increase the stack size by adding ,stack=value to the -agentpath parameter";
  }
  EXPECT_EQ(overflows, 2) << child.output();  // worker-1 and worker-2
  EXPECT_EQ(hints, 2) << child.output();
  EXPECT_EQ(child.output().find("FATAL"), std::string::npos) << child.output();
}

// The same first state request as in the warning test, but parameters follow on the connection, so
// standard error must stay empty. The two state lines show the change from 1 to 2.
TEST_F(CommandLineOnTheDemo, AStateBeforeTheParametersOfTheSameCommandLineIsNotWarnedOf) {
  ASSERT_NO_FATAL_FAILURE(startDemo(1));
  const Run run = cli({"state", "set-parameters", config("instrumentationType=\"3\""), "state"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("state: 1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("state: 2\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.errLines, Lines{});
  EXPECT_EQ(child.wait(60000), 0) << child.output();
}

// The demo as the README runs it: the host holds the workload until the
// front end's record-cpu on was answered, so every call is recorded.
TEST_F(CommandLineOnTheDemo, HeldUntilRecordingIsOnTheDemoTreeHasExactCounts) {
  ASSERT_TRUE(child.start(host("port=" + std::to_string(port),
                               {"--workload", "demo", "--seconds", "3", "--hold-workload"})));
  simvm::ChildProcess frontEnd;
  // The front end starts right after the host without waiting for its log, so --retry covers the
  // time until the port is open.
  ASSERT_TRUE(frontEnd.start({KELMORANT_CLI_PATH, "--port", std::to_string(port), "--retry", "20", "set-parameters",
                              config("instrumentationType=\"2\" timeType=\"1\""), "record-cpu", "on", "sleep", "1",
                              "tree"}));
  // This order makes the counts exact: recording is confirmed first, then the workload is checked
  // to be still held, and only then does SIGUSR1 release it. Released earlier, calls could be
  // missed.
  ASSERT_TRUE(frontEnd.waitForOutput("CPU recording on\n", 60000)) << frontEnd.output();
  EXPECT_EQ(child.output().find("simvm> running the workload"), std::string::npos) << child.output();
  child.signal(SIGUSR1);
  ASSERT_EQ(frontEnd.wait(60000), 0) << frontEnd.output();
  const std::string tree = frontEnd.output();
  EXPECT_EQ(topLevelInvocations(tree, "demo.Main.main"), std::vector<unsigned long>{1}) << tree;
  // Both workers must be merged into one line: {2} is one line with two invocations, while
  // separate lines would give {1, 1}.
  EXPECT_EQ(topLevelInvocations(tree, "demo.Worker.run"), std::vector<unsigned long>{2}) << tree;
  // A node that was entered without its call being counted would show up as zero invocations.
  EXPECT_EQ(tree.find(" 0 inv."), std::string::npos) << tree;
  EXPECT_EQ(child.wait(60000), 0) << child.output();
  const std::string vm = child.output();
  EXPECT_LT(vm.find("simvm> holding the workload demo until SIGUSR1\n"), vm.find("simvm> running the workload demo\n"))
      << vm;
}

// One warning line after a tree without children, none after a tree with them.
struct EmptyTreeCase {
  // Becomes part of the test's name, so it may hold only letters and digits.
  const char* name;
  const char* attributes;
  bool empty;
};

// Makes googletest print the case by name and not as raw bytes; it is found because it shares the
// namespace of EmptyTreeCase.
void PrintTo(const EmptyTreeCase& c, std::ostream* out) { *out << c.name; }

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class EmptyTreeWarning : public CommandLineOnTheDemo, public ::testing::WithParamInterface<EmptyTreeCase> {};

const char* const kEmptyTreeWarning =
    "kelmorant-cli: tree: warning: the tree is empty; check that CPU recording is on (record-cpu on), that the "
    "configuration sets a collection method (instrumentationType 1, 2 or 3), and that recording was switched on "
    "before the threads entered their methods";

// Recording is switched on in all cases, so the collection method alone decides whether the tree
// has children.
TEST_P(EmptyTreeWarning, TheTreeCommandNamesWhatToCheck) {
  ASSERT_NO_FATAL_FAILURE(startDemo(3));
  const Run run = cli({"set-parameters", config(GetParam().attributes), "record-cpu", "on", "sleep", "1", "tree"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("all threads  "), std::string::npos) << run.out;
  // A line break, two blanks and demo. mark a method directly below the root. Comparing the search
  // result with the flag checks both directions: no such line when empty is expected, at least one
  // otherwise.
  EXPECT_EQ(run.out.find("\n  demo.") == std::string::npos, GetParam().empty) << run.out;
  EXPECT_EQ(run.errLines, GetParam().empty ? Lines{kEmptyTreeWarning} : Lines{}) << run.out;
  EXPECT_EQ(child.wait(60000), 0) << child.output();
}

// Type 4 lies outside the range the warning names and must behave like a missing type. The full
// instrumentation is the counter-check that the warning stays away when there are calls to show.
const EmptyTreeCase kEmptyTreeCases[] = {
    {"NoCollectionMethod", "timeType=\"1\"", true},
    {"UnknownCollectionMethod", "instrumentationType=\"4\" timeType=\"1\"", true},
    {"FullInstrumentation", "instrumentationType=\"2\" timeType=\"1\"", false},
};

// Names the instances after their case instead of numbering them, so a failure tells which
// configuration it was.
INSTANTIATE_TEST_SUITE_P(Configurations, EmptyTreeWarning, ::testing::ValuesIn(kEmptyTreeCases),
                         [](const ::testing::TestParamInfo<EmptyTreeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace agentcoretest
