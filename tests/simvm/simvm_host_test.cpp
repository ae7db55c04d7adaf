// build/bin/simvm as a process: start-up events, the demo workload under
// -Xcheck:jni, the Java half's communication thread, JVM_SHUT_DOWN and the
// wait for the agent's clean-up, signals, the Java-half start-up, failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "simvm/ChildProcess.h"
#include "simvm/recorder/RecorderSummary.h"

namespace simvm {
namespace {

// Runs the simvm binary as a child process and judges it from outside, by exit status, captured
// output and the call log. Most cases build their command line with host, which puts the binary
// and the recorder agent in front of the case's own arguments. Where timing matters, a case waits
// for a line of output before it connects or sends a signal, so the child is known to have reached
// that point. The numbers in the summary are JVMPI event types, such as 46 for JVM_INIT_DONE and
// 47 for JVM_SHUT_DOWN.
std::vector<std::string> host(std::vector<std::string> args) {
  args.insert(args.begin(), {SIMVM_HOST_PATH, "--agent", SIMVM_RECORDER_PATH});
  return args;
}

// The recorder's "recorder> EVENT COUNT" summary lines.
std::map<int, int> summary(const std::string& output) { return recorderSummary(output); }

// A file that cannot be opened gives an empty list, which indexOf then reports as not found.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Returns the first line at or after from that contains text. When from is npos the loop does not
// run and npos comes back, so in a chain of searches one miss carries through to the end.
size_t indexOf(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return std::string::npos;
}

TEST(SimVmHost, DemoRunsUnderCheckJniAndExitsCleanly) {
  ChildProcess child;
  ASSERT_TRUE(child.start(host({"--options", "events=all,system-thread,summary", "--workload", "demo", "--seconds",
                                "2"})));
  ASSERT_EQ(child.wait(60000), 0) << child.output();
  std::string out = child.output();
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("problem"), std::string::npos) << out;
  EXPECT_NE(out.find("recorder> enterCommunication com.kelmorant.agent.probe.JavaCollector 8849"), std::string::npos)
      << out;
  std::map<int, int> counts = summary(out);
  // The map gives 0 for an event missing from the summary, so an absent type fails here instead of
  // being skipped.
  for (int event : {1, 2, 3, 4, 5, 6, 33, 34, 35, 42, 46, 47, 54, 55, 56, 57, 58, 60, 61})
    EXPECT_GT(counts[event], 0) << "event " << event << "\n" << out;
  EXPECT_EQ(counts[46], 1);
  EXPECT_EQ(counts[47], 1);
  EXPECT_EQ(counts[1], counts[3]);  // every entry has its exit
}

TEST(SimVmHost, TheStacksWorkloadRunsUnderCheckJniAndEndsItsThreads) {
  ChildProcess child;
  ASSERT_TRUE(child.start(host({"--options", "events=all,system-thread,summary", "--workload", "stacks", "--seconds",
                                "1"})));
  ASSERT_EQ(child.wait(60000), 0) << child.output();
  std::string out = child.output();
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("problem"), std::string::npos) << out;
  std::map<int, int> counts = summary(out);
  // Four threads of the workload start and end; main and the Java half's
  // communication thread live on.
  EXPECT_GE(counts[33], 6) << out;
  // Six starts less four ends leave 2; a workload thread that did not end would make the
  // difference larger.
  EXPECT_EQ(counts[33] - counts[34], 2) << out;
  EXPECT_GT(counts[54], 0);  // MONITOR_CONTENDED_ENTER of the blocked thread
}

TEST(SimVmHost, StartUpEventsComeInTheOrderAVmPostsThem) {
  std::string log = testing::TempDir() + "simvm_startup_calls_" + std::to_string(getpid()) + ".log";
  ChildProcess child;
  ASSERT_TRUE(child.start(host({"--options", "port=9911,events=all", "--workload", "idle", "--seconds", "0",
                                "--call-log", log})));
  ASSERT_EQ(child.wait(60000), 0) << child.output();
  EXPECT_NE(child.output().find("recorder> enterCommunication com.kelmorant.agent.probe.JavaCollector 9911"),
            std::string::npos);
  // JVM_OnLoad, the communication thread, main's start, the system classes,
  // JVM_INIT_DONE on main; JVM_SHUT_DOWN at the end.
  std::vector<std::string> lines = readLines(log);
  // Each search begins at the previous hit, so finding all seven proves the order and not just the
  // presence.
  size_t onLoad = indexOf(lines, "event JVM_OnLoad(\"port=9911,events=all\") [main]");
  size_t comm = indexOf(lines, "\"_kelmorant_java_comm\") [_kelmorant_java_comm]", onLoad);
  size_t mainStart = indexOf(lines, "\"main\") [main]", comm);
  size_t objectLoad = indexOf(lines, "\"java/lang/Object\") [main]", mainStart);
  size_t threadLoad = indexOf(lines, "\"java/lang/Thread\") [main]", objectLoad);
  size_t initDone = indexOf(lines, "event JVM_INIT_DONE(0) [main]", threadLoad);
  size_t shutDown = indexOf(lines, "event JVM_SHUT_DOWN(0) [host]", initDone);
  // This check has to come before the lines below, which use these positions as indexes.
  for (size_t i : {onLoad, comm, mainStart, objectLoad, threadLoad, initDone, shutDown})
    ASSERT_NE(i, std::string::npos) << child.output();
  EXPECT_EQ(lines[mainStart].find("event THREAD_START(0, "), 0u) << lines[mainStart];
  // The hook event for a class comes directly before its load event, so it sits on the preceding
  // line.
  EXPECT_EQ(lines[objectLoad - 1].find("event CLASS_LOAD_HOOK(0) [main]"), 0u);
  std::remove(log.c_str());
}

// Connects to the port on the loopback address. Returns a descriptor that the caller must close,
// or -1 after closing the socket itself.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(SimVmHost, ShutDownWaitsWhileAFrontEndIsConnected) {
  ChildProcess child;
  ASSERT_TRUE(child.start(host({"--options", "serve", "--workload", "idle", "--seconds", "1"})));
  ASSERT_TRUE(child.waitForOutput("recorder> listening on ", 30000)) << child.output();
  std::string out = child.output();
  // The port is the number right after the marker, which is 23 characters long; atoi stops at the
  // first non-digit.
  int port = std::atoi(out.c_str() + out.find("recorder> listening on ") + 23);
  int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(child.waitForOutput("waiting for the front end to disconnect", 30000)) << child.output();
  // The pause gives a host that does not really wait the time to exit, which the next check would
  // then show.
  usleep(300 * 1000);
  EXPECT_TRUE(child.running());
  close(fd);
  EXPECT_EQ(child.wait(30000), 0) << child.output();
  out = child.output();
  EXPECT_LT(out.find("recorder> client gone"), out.find("simvm> exit 0"));
}

TEST(SimVmHost, WithoutAFrontEndShutDownEndsAtOnce) {
  ChildProcess child;
  // "serve" keeps the communication thread in its accept, as an agent waiting for a front end.
  ASSERT_TRUE(child.start(host({"--options", "serve,summary,events=47", "--workload", "idle", "--seconds", "1"})));
  EXPECT_EQ(child.wait(30000), 0) << child.output();
  EXPECT_EQ(summary(child.output())[47], 1);
  EXPECT_EQ(child.output().find("waiting for the front end"), std::string::npos);
}

TEST(SimVmHost, SignalsEndTheRunWithJvmShutDown) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ChildProcess child;
    ASSERT_TRUE(child.start(host({"--options", "events=47,summary", "--workload", "demo"})));
    // This line appears only after main has installed its handlers, which it does before runHost.
    // A signal sent earlier could end the child by the default action.
    ASSERT_TRUE(child.waitForOutput("running the workload demo", 30000)) << child.output();
    child.signal(sig);
    // SIGTERM gives 128 + 15 = 143 and SIGINT 128 + 2 = 130. The immediate exit on a second signal
    // uses the same status, so the count of event 47 below is what shows an orderly shut-down.
    EXPECT_EQ(child.wait(30000), 128 + sig) << child.output();
    EXPECT_EQ(summary(child.output())[47], 1) << child.output();
  }
}

TEST(SimVmHost, AHeldWorkloadStartsAtSigusr1AndIsSkippedWhenStoppedFirst) {
  {
    ChildProcess child;
    ASSERT_TRUE(child.start(host({"--options", "events=all,summary", "--workload", "demo", "--seconds", "1",
                                  "--hold-workload"})));
    ASSERT_TRUE(child.waitForOutput("simvm> holding the workload demo until SIGUSR1\n", 30000)) << child.output();
    child.signal(SIGUSR1);
    ASSERT_EQ(child.wait(60000), 0) << child.output();
    const std::string out = child.output();
    EXPECT_LT(out.find("simvm> holding the workload"), out.find("simvm> running the workload demo")) << out;
    EXPECT_GT(summary(out)[1], 0) << out;  // the workload's method entries
  }
  {
    ChildProcess child;
    ASSERT_TRUE(child.start(host({"--options", "events=all,summary", "--workload", "demo", "--hold-workload"})));
    ASSERT_TRUE(child.waitForOutput("simvm> holding the workload demo until SIGUSR1\n", 30000)) << child.output();
    // The workload was not released, so the stop signal has to end the hold as well, and
    // JVM_SHUT_DOWN is still posted.
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(30000), 128 + SIGTERM) << child.output();
    EXPECT_EQ(child.output().find("running the workload"), std::string::npos) << child.output();
    EXPECT_EQ(summary(child.output())[47], 1) << child.output();
  }
}

TEST(SimVmHost, JavaHalfStartupCallsInit0AndPostsNoEvents) {
  ChildProcess child;
  ASSERT_TRUE(child.start(host({"--options", "port=0,nowait", "--java-half-startup", "--seconds", "1"})));
  EXPECT_EQ(child.wait(60000), 0) << child.output();
  std::string out = child.output();
  EXPECT_NE(out.find("recorder> init0 port=0,nowait 4 4"), std::string::npos) << out;
  EXPECT_NE(out.find("recorder> enterCommunication com.kelmorant.agent.probe.JavaCollector 8849"), std::string::npos);
  EXPECT_EQ(out.find("JVM_SHUT_DOWN"), std::string::npos);
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

TEST(SimVmHost, TheAgentsOwnExitStatusStands) {
  ChildProcess child;
  ASSERT_TRUE(child.start(host({"--options", "events=46,exit-at-init=7"})));
  // The recorder ends the process itself with status 7, and the host must not replace that with
  // its own.
  EXPECT_EQ(child.wait(30000), 7) << child.output();
}

// Status 1 is for a start that fails after the command line was accepted, status 2 for a command
// line that main rejects. An unknown fault or workload name belongs to the first group, because
// main only stores those strings.
TEST(SimVmHost, StartFailuresEndWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The first two cases spell out the whole command because they need another agent. libz.so.1 is
  // a library that can be loaded but is no agent.
  const Case cases[] = {
      {{SIMVM_HOST_PATH, "--agent", "/nonexistent/libagent.so", "--options", ""}, "cannot load the agent"},
      {{SIMVM_HOST_PATH, "--agent", "libz.so.1", "--options", ""}, "exports no JVM_OnLoad"},
      {host({"--options", "", "--fault", "no-jvmpi"}), "JVM_OnLoad answered"},
      {host({"--options", "", "--fault", "bogus"}), "unknown fault bogus"},
      {host({"--options", "", "--workload", "nothing"}), "unknown workload nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ChildProcess child;
    ASSERT_TRUE(child.start(c.args));
    EXPECT_EQ(child.wait(30000), 1);
    EXPECT_NE(child.output().find(c.message), std::string::npos) << child.output();
  }
  ChildProcess usage;
  // --agent has no value here, so its branch in main does not match, no other branch does, and
  // usage returns 2.
  ASSERT_TRUE(usage.start({SIMVM_HOST_PATH, "--agent"}));
  EXPECT_EQ(usage.wait(30000), 2);
}

}  // namespace
}  // namespace simvm
