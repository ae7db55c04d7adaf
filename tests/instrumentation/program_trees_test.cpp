// Self-checking javac programs (programs/kmprog) run by build/bin/simvm
// --program with the built library under dynamic instrumentation, line
// numbers on and CPU recording from the program's first call: their output is
// that of plain java, nothing fails verification, and per thread the call
// tree (command 41, through kelmorant-cli) cut down to the program's own
// methods equals the tree written beside the program (NAME.tree).
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "CallSiteLines.h"
#include "ProgramTrees.h"
#include "TestSupport.h"
#include "simvm/ChildProcess.h"

namespace instrtest {
namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "kmprog.Flow" and the like for the class files of the compiled programs;
// the VM's hidden lambda classes have none.
std::set<std::string> programClasses() {
  std::set<std::string> names;
  for (const std::string& file : agentcoretest::listDir(std::string(PROGRAMS_DIR) + "/kmprog")) {
    const size_t dot = file.rfind(".class");
    if (dot != std::string::npos && dot + 6 == file.size()) names.insert("kmprog." + file.substr(0, dot));
  }
  return names;
}

struct Outcome {
  int status = -1;
  std::string out;  // standard output only
  std::string err;
};

// The command with its standard error apart.
Outcome runApart(const std::vector<std::string>& argv, const std::string& errPath, int ms) {
  std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", errPath};
  shell.insert(shell.end(), argv.begin(), argv.end());
  simvm::ChildProcess child;
  Outcome run;
  if (!child.start(shell)) return run;
  run.status = child.wait(ms);
  run.out = child.output();
  run.err = readText(errPath);
  return run;
}

struct Recorded {
  Outcome vm;
  int cliStatus = -1;
  std::string cli;
};

// Runs the program recorded from its first call, and once the VM has shut
// down asks kelmorant-cli for the CLI steps given (after the set-up steps).
Recorded recordProgram(const std::string& dir, const std::string& mainClass, const std::string& options,
                       const std::vector<std::string>& steps) {
  Recorded r;
  const std::string config = dir + "/config.xml";
  std::ofstream(config) << "<config><session id=\"1\" instrumentationType=\"1\" timeType=\"1\" "
                           "lineNumbers=\"true\"/></config>\n";
  const int port = agentcoretest::freePort();
  std::vector<std::string> cliArgs = {KELMORANT_CLI_PATH, "--port", std::to_string(port), "--retry", "60",
                                      "set-parameters", config, "record-cpu", "on", "wait-exit", "120"};
  cliArgs.insert(cliArgs.end(), steps.begin(), steps.end());
  simvm::ChildProcess cli;
  std::thread vm([&] {
    r.vm = runApart({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options",
                     "port=" + std::to_string(port) + options, "--program", mainClass, "--classpath", PROGRAMS_DIR,
                     "--await-cpu-recording"},
                    dir + "/vm.err", 200000);
  });
  if (cli.start(cliArgs)) r.cliStatus = cli.wait(200000);
  vm.join();
  r.cli = cli.output();
  return r;
}

struct ProgramCase {
  const char* name;  // also the expected tree's file name, NAME.tree
  const char* mainClass;
};

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = agentcoretest::makeTempDir("program-trees");
    ASSERT_FALSE(dir_.empty());
    setenv("TMPDIR", dir_.c_str(), 1);  // inherited by the children
  }
  std::string dir_;
};

class ProgramTrees : public ProgramTest, public testing::WithParamInterface<ProgramCase> {};

// A method of the programs' own classes.
bool isOurs(const std::string& method) {
  static const std::set<std::string> classes = programClasses();
  const size_t dot = method.rfind('.');
  return dot != std::string::npos && classes.count(method.substr(0, dot)) != 0;
}

TEST_P(ProgramTrees, OutputIsPlainJavasAndEachThreadsTreeIsTheExpectedOne) {
  const ProgramCase& c = GetParam();
  const auto expected = expectedTrees(readText(std::string(PROGRAMS_SOURCE_DIR) + "/kmprog/" + c.name + ".tree"));
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> steps;
  for (const auto& [thread, tree] : expected) {
    // Past 10000 levels the view keeps nodes whose time the call overhead took.
    for (const char* s : {"tree", "--max-levels", "100000", "--thread"}) steps.push_back(s);
    steps.push_back(thread);
  }
  const Outcome plain = runApart({KELMORANT_JAVA, "-XX:-UsePerfData", "-Xverify:all", "-cp", PROGRAMS_DIR, c.mainClass},
                             dir_ + "/java.err", 120000);
  ASSERT_EQ(plain.status, 0) << plain.err;

  const Recorded r = recordProgram(dir_, c.mainClass, "", steps);
  ASSERT_EQ(r.cliStatus, 0) << r.cli << r.vm.err;
  EXPECT_EQ(r.vm.status, 0) << r.vm.err;
  EXPECT_EQ(r.vm.out, plain.out) << r.vm.err;
  EXPECT_EQ(r.vm.err.find("VerifyError"), std::string::npos) << r.vm.err;
  EXPECT_EQ(r.vm.err.find("Exception"), std::string::npos) << r.vm.err;
  EXPECT_NE(r.vm.err.find("Using dynamic instrumentation"), std::string::npos) << r.vm.err;

  const std::vector<std::string> trees = splitTrees(r.cli);
  ASSERT_EQ(trees.size(), expected.size()) << r.cli;
  for (size_t i = 0; i < trees.size(); ++i) {
    EXPECT_EQ(projectedText(parseTreeText(trees[i]), isOurs), expected[i].second)
        << "thread " << expected[i].first << "\n" << trees[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTrees,
                         testing::Values(ProgramCase{"Flow", "kmprog.Flow"}, ProgramCase{"Modern", "kmprog.Modern"}),
                         [](const testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// Every node of a program method called straight from another carries the
// line of one of the caller's invoke instructions of it, as javap gives them,
// but for two kinds of call whose line is unknown (0): calls from a
// constructor's own code, which carries no line hints, and the first call
// into a class the VM has yet to load, whose hint the class loader's
// instrumented code takes before the callee's entry.
TEST_F(ProgramTest, TreeLinesAreTheCallSitesJavapShows) {
  const Recorded r =
      recordProgram(dir_, "kmprog.Flow", "", {"tree", "--lines", "--max-levels", "100000", "--thread", "main"});
  ASSERT_EQ(r.cliStatus, 0) << r.cli << r.vm.err;
  const Outcome javap = runApart({KELMORANT_JAVAP, "-c", "-l", "-p", "-cp", PROGRAMS_DIR, "kmprog.Flow", "kmprog.Point",
                                  "kmprog.Counter", "kmprog.WideLocals"},
                                 dir_ + "/javap.err", 60000);
  ASSERT_EQ(javap.status, 0) << javap.err;
  CallSiteLines sites;
  addCallSiteLines(javap.out, sites);

  const auto roots = parseTreeText(splitTrees(r.cli).at(0));
  std::vector<const ProgramNode*> todo;
  for (const auto& root : roots) todo.push_back(root.get());
  int edges = 0;
  std::set<unsigned> smallInTableSwitch;
  std::set<std::string> unknownLines;
  while (!todo.empty()) {
    const ProgramNode* node = todo.back();
    todo.pop_back();
    for (const auto& child : node->children) {
      todo.push_back(child.get());
      if (!isOurs(node->method) || !isOurs(child->method)) continue;
      ++edges;
      if (child->line == 0) {
        unknownLines.insert(node->method + " > " + child->method);
        continue;
      }
      EXPECT_EQ(sites[node->method][child->method].count(child->line), 1u)
          << child->method << " at line " << child->line << " under " << node->method;
      if (node->method == "kmprog.Flow.tableSwitch" && child->method == "kmprog.Flow.small") {
        smallInTableSwitch.insert(child->line);
      }
    }
  }
  EXPECT_GE(edges, 30) << r.cli;
  EXPECT_EQ(unknownLines, (std::set<std::string>{"kmprog.Flow.main > kmprog.WideLocals.sum",
                                                 "kmprog.Point.<init> > kmprog.Flow.norm"}));
  // Two calls of one method from two lines are two nodes.
  EXPECT_EQ(smallInTableSwitch.size(), 2u) << r.cli;
  EXPECT_EQ(smallInTableSwitch, sites["kmprog.Flow.tableSwitch"]["kmprog.Flow.small"]);
}

}  // namespace
}  // namespace instrtest
