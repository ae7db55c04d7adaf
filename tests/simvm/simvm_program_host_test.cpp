// build/bin/simvm --program: a javac program's output and exit status as
// with plain `java`, the shut-down the agent sees, the time limit, and the
// class bytes the agent swaps in being the ones that run.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/jvmpi.h"
#include "simvm/ChildProcess.h"
#include "simvm/recorder/RecorderSummary.h"

namespace simvm {
namespace {

struct Outcome {
  int status = -1;
  std::string out;  // standard output only
  std::string err;
};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a command with its standard error apart from its standard output.
Outcome runApart(const std::vector<std::string>& argv, int ms = 120000) {
  static int n = 0;
  std::string errPath = testing::TempDir() + "simvm_program_err_" + std::to_string(getpid()) + "_" +
                        std::to_string(++n) + ".txt";
  std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", errPath};
  shell.insert(shell.end(), argv.begin(), argv.end());
  ChildProcess child;
  Outcome run;
  if (!child.start(shell)) return run;
  run.status = child.wait(ms);
  run.out = child.output();
  run.err = readText(errPath);
  std::remove(errPath.c_str());
  return run;
}

std::vector<std::string> program(const std::string& options, const std::string& mainClass,
                                 std::vector<std::string> extra = {}, std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {SIMVM_HOST_PATH, "--agent",     SIMVM_RECORDER_PATH, "--options",
                                   options,         "--program",   mainClass,           "--classpath",
                                   SIMVM_PROGRAMS_DIR};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (!args.empty()) {
    argv.push_back("--");
    argv.insert(argv.end(), args.begin(), args.end());
  }
  return argv;
}

// The recorder's "recorder> EVENT COUNT" summary lines.
std::map<int, int> summary(const std::string& output) { return recorderSummary(output); }

struct EndCase {
  const char* name;
  std::vector<std::string> args;
  int status;
};

class ProgramEnd : public testing::TestWithParam<EndCase> {};

TEST_P(ProgramEnd, OutputAndStatusAreThoseOfPlainJava) {
  const EndCase& c = GetParam();
  std::vector<std::string> java = {SIMVM_JAVA_PATH, "-XX:-UsePerfData", "-cp", SIMVM_PROGRAMS_DIR, "simvmprog.Hello"};
  java.insert(java.end(), c.args.begin(), c.args.end());
  Outcome plain = runApart(java);
  ASSERT_EQ(plain.status, c.status) << plain.out << plain.err;

  Outcome run = runApart(program("events=all,summary", "simvmprog.Hello", {}, c.args));
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.out, plain.out) << run.err;
  EXPECT_EQ(run.err.find("WARNING"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("problem"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("VerifyError"), std::string::npos) << run.err;
  if (c.status == 1) {
    EXPECT_NE(run.err.find("Exception in thread \"main\" java.lang.IllegalStateException"), std::string::npos);
  }
  // However it ends, the agent is told once, and it saw the program's classes and threads.
  std::map<int, int> counts = summary(run.err);
  EXPECT_EQ(counts[JVMPI_EVENT_JVM_SHUT_DOWN], 1) << run.err;
  EXPECT_EQ(counts[JVMPI_EVENT_JVM_INIT_DONE], 1);
  EXPECT_GT(counts[JVMPI_EVENT_CLASS_LOAD_HOOK], 0);
  EXPECT_GT(counts[JVMPI_EVENT_CLASS_LOAD], counts[JVMPI_EVENT_CLASS_LOAD_HOOK]);
  EXPECT_GE(counts[JVMPI_EVENT_THREAD_END], 1);  // the worker
}

INSTANTIATE_TEST_SUITE_P(SimVmProgram, ProgramEnd,
                         testing::Values(EndCase{"MainReturns", {"a", "b"}, 0},
                                         EndCase{"UncaughtException", {"throw"}, 1},
                                         EndCase{"SystemExit", {"exit", "7"}, 7}),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(SimVmProgram, TimeLimitEndsTheProgramWith124AfterShutDown) {
  // Three seconds: the limit counts from main's start, and a loaded machine
  // may take over a second to reach its first line with every event on.
  Outcome run = runApart(program("events=all,summary", "simvmprog.Hello", {"--seconds", "3"}, {"sleep"}));
  EXPECT_EQ(run.status, 124) << run.err;
  EXPECT_NE(run.out.find("args sleep"), std::string::npos);
  EXPECT_EQ(summary(run.err)[JVMPI_EVENT_JVM_SHUT_DOWN], 1) << run.err;
}

TEST(SimVmProgram, ClassBytesTheAgentAnswersAreTheOnesThatRun) {
  std::string from = std::string(SIMVM_PROGRAMS_DIR) + "/simvmprog/Greeting.class";
  std::string to = std::string(SIMVM_PROGRAMS_ALT_DIR) + "/simvmprog/Greeting.class";
  Outcome kept = runApart(program("events=all", "simvmprog.Greet"));
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out, "original greeting\n");
  Outcome swapped = runApart(program("events=all,swap-hook=" + from + ":" + to, "simvmprog.Greet"));
  EXPECT_EQ(swapped.status, 0) << swapped.err;
  EXPECT_EQ(swapped.out, "swapped greeting\n");
}

TEST(SimVmProgram, UnknownMainClassFailsAsJavaDoes) {
  Outcome run = runApart(program("events=all", "simvmprog.Missing"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Could not find or load main class simvmprog.Missing"), std::string::npos) << run.err;
}

TEST(SimVmProgram, InstrumentJreIsRefused) {
  Outcome run = runApart(program("events=all,instrument-jre", "simvmprog.Hello"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("instrument-jre is refused"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace simvm

namespace simvm {
namespace {

TEST(SimVmProgram, ProgramRunsWhenEveryClassComesBackAsNewBytes) {
  // java.base classes too: their module is made to read the stand-ins' one
  // once each class is defined, never while the VM defines it.
  Outcome run = runApart(program("events=35,rewrite-hook", "simvmprog.Hello", {}, {"x"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("args x\nworker 610\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.err.find("problem"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace simvm
