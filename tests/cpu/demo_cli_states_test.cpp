// The demo in build/bin/simvm with its Java sampler every 100 ms, asked from
// kelmorant-cli on one connection: the thread states, the telemetry and a
// thread dump as readable text, under full instrumentation and sampled. The
// parameters create the sampler part the Java sampler waits for. Built with
// the sanitizers, the library and the host carry them, so the same runs
// show that the sampled demo leaves no sanitizer report; the VM runs with
// -Xcheck:jni, which must stay silent.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "simvm/ChildProcess.h"

namespace {

using agentcoretest::eventually;

struct DemoRun {
  int cliStatus = -1;
  int vmStatus = -1;
  std::string cli;  // the front end's output
  std::string vm;   // the VM's output, -Xcheck:jni and the sanitizers included
};

// The demo for `seconds` with `sessionAttributes`, and the front end with
// set-parameters and then `commands`.
DemoRun runDemo(const std::string& sessionAttributes, const std::vector<std::string>& commands, int seconds) {
  DemoRun run;
  const std::string dir = agentcoretest::makeTempDir("demo-cli");
  EXPECT_FALSE(dir.empty());
  setenv("TMPDIR", dir.c_str(), 1);  // inherited by the children
  const std::string config = dir + "/config.xml";
  std::ofstream(config) << "<config><session id=\"4\" " << sessionAttributes << "/></config>";
  const int port = agentcoretest::freePort();
  simvm::ChildProcess vm;
  EXPECT_TRUE(vm.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options",
                        "port=" + std::to_string(port), "--workload", "demo", "--seconds", std::to_string(seconds),
                        "--java-sampler", "100"}));
  if (!eventually([&] { return vm.output().find("Waiting for a connection") != std::string::npos; }, 60000)) {
    ADD_FAILURE() << "the VM never waited for its front end\n" << vm.output();
    return run;
  }
  std::vector<std::string> argv = {KELMORANT_CLI_PATH, "--port", std::to_string(port), "set-parameters", config};
  argv.insert(argv.end(), commands.begin(), commands.end());
  simvm::ChildProcess cli;
  EXPECT_TRUE(cli.start(argv));
  run.cliStatus = cli.wait(120000);
  run.cli = cli.output();
  run.vmStatus = vm.wait(120000);
  run.vm = vm.output();
  return run;
}

// The lines of the section that starts with `head`, up to the next line that
// is not indented by two spaces or more, and is not a "thread " line.
std::string sectionFrom(const std::string& text, const std::string& head) {
  const size_t at = text.find(head);
  if (at == std::string::npos) return "";
  std::istringstream in(text.substr(at));
  std::string line;
  std::string section;
  std::getline(in, line);
  section = line + "\n";
  while (std::getline(in, line) && (line.rfind("  ", 0) == 0 || line.rfind("thread \"", 0) == 0)) {
    section += line + "\n";
  }
  return section;
}

// Each thread's lines of a thread-history section, by thread name.
std::vector<std::string> historyOf(const std::string& history, const std::string& thread) {
  std::vector<std::string> lines;
  const size_t at = history.find("thread \"" + thread + "\"");
  if (at == std::string::npos) return lines;
  std::istringstream in(history.substr(at));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line.rfind("  ", 0) == 0) lines.push_back(line);
  return lines;
}

// One line of a thread's history: "  TIMEus STATE" with ", LENGTH ms" but for
// the last; false when the line has another form or names no known state.
struct Change {
  long long time = 0;
  std::string state;
  bool hasLength = false;
};
bool parseChange(const std::string& line, Change& change) {
  size_t at = 2;
  if (line.compare(0, 2, "  ") != 0 || at >= line.size() || !std::isdigit(static_cast<unsigned char>(line[at]))) {
    return false;
  }
  change.time = 0;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
    change.time = change.time * 10 + (line[at++] - '0');
  }
  if (line.compare(at, 3, "us ") != 0) return false;
  at += 3;
  const size_t comma = line.find(", ", at);
  change.state = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
  change.hasLength = comma != std::string::npos;
  if (change.hasLength) {
    const std::string length = line.substr(comma + 2);
    const size_t point = length.find('.');
    if (point == std::string::npos || point == 0 || length.size() != point + 7 ||
        length.compare(point + 4, 3, " ms") != 0) {
      return false;
    }
  }
  for (const char* known : {"runnable", "blocked", "waiting", "net I/O"}) {
    if (change.state == known) return true;
  }
  return false;
}

void expectNoVmComplaint(const DemoRun& run) {
  for (const char* report : {"WARNING", "FATAL ERROR", "ERROR: AddressSanitizer", "runtime error:",
                             "ERROR: LeakSanitizer"}) {
    EXPECT_EQ(run.vm.find(report), std::string::npos) << report << "\n" << run.vm;
  }
}

TEST(DemoCliStates, StatesTelemetryAndADumpOfTheDemoPrintAsText) {
  const DemoRun run = runDemo("instrumentationType=\"2\" timeType=\"1\"",
                              {"state", "sleep", "2", "telemetry", "thread-history", "thread-dump", "--now"}, 4);
  ASSERT_EQ(run.cliStatus, 0) << run.cli;
  EXPECT_EQ(run.vmStatus, 0) << run.vm;
  expectNoVmComplaint(run);
  EXPECT_NE(run.cli.find("descriptions: 2\n  Sampler calls (type 1, value 0)\n"), std::string::npos) << run.cli;

  const std::string history = sectionFrom(run.cli, "thread history: ");
  ASSERT_FALSE(history.empty()) << run.cli;
  // The demo's threads sleep most of the time, wait for each other and
  // contend for a lock: the status passes have seen each of them at least
  // once. Each change is a time and a state the recorder knows, in time
  // order, and no two changes in a row name the same state.
  for (const char* thread : {"main", "worker-1", "worker-2", "producer", "consumer", "sleeper"}) {
    const std::vector<std::string> lines = historyOf(history, thread);
    EXPECT_GE(lines.size(), 1u) << thread << "\n" << history;
    long long lastTime = -1;
    std::string lastState;
    for (size_t i = 0; i < lines.size(); ++i) {
      Change change;
      ASSERT_TRUE(parseChange(lines[i], change)) << lines[i] << "\n" << history;
      EXPECT_GE(change.time, lastTime) << history;
      EXPECT_NE(change.state, lastState) << history;
      // Every state but the last has its length.
      EXPECT_EQ(change.hasLength, i + 1 < lines.size()) << lines[i];
      lastTime = change.time;
      lastState = change.state;
    }
  }

  // The dump taken now: the workers innermost frame first, down to run.
  const std::string dump = sectionFrom(run.cli, "thread dumps: ");
  ASSERT_FALSE(dump.empty()) << run.cli;
  EXPECT_EQ(dump.find("thread dumps: 0 threads"), std::string::npos) << dump;
  EXPECT_NE(dump.find("thread \"worker-1\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("    demo.Worker.run:"), std::string::npos) << dump;
}

// Sampled, with every answer that reads what the sampling pass and the Java
// sampler wrote: thread states (11), telemetry (22), traces (65), method
// statistics (72) and thread dumps (74), twice each.
TEST(DemoCliStates, TheSampledDemoAnswersEveryRecordCleanly) {
  std::vector<std::string> commands = {"record-cpu", "on"};
  for (int round = 0; round < 2; ++round) {
    for (const char* c : {"sleep", "1", "thread-history", "telemetry", "traces", "method-stats", "thread-dump",
                          "--now", "tree"}) {
      commands.push_back(c);
    }
  }
  const DemoRun run =
      runDemo("instrumentationType=\"3\" samplingFrequency=\"5\" timeType=\"1\"", commands, 4);
  ASSERT_EQ(run.cliStatus, 0) << run.cli;
  EXPECT_EQ(run.vmStatus, 0) << run.vm;
  expectNoVmComplaint(run);
  EXPECT_NE(run.cli.find("thread history: "), std::string::npos) << run.cli;
  EXPECT_NE(run.cli.find("trace entries: 0\n"), std::string::npos) << run.cli;
  EXPECT_NE(run.cli.find("methods with statistics: 0\n"), std::string::npos) << run.cli;
  EXPECT_NE(run.cli.find("    demo.Worker.run:"), std::string::npos) << run.cli;
  EXPECT_NE(run.cli.find("\n  demo.Worker.run "), std::string::npos) << "the sampled tree\n" << run.cli;
}

}  // namespace
