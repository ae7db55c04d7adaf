// Self-checking javac programs (programs/kmprog) run by build/bin/simvm
// --program with the built library under dynamic instrumentation, line
// numbers on and CPU recording from the program's first call: their output is
// that of plain java, nothing fails verification, and per thread the call
// tree (command 41, through kelmorant-cli) cut down to the program's own
// methods equals the tree written beside the program (NAME.tree). The
// sanitizer build runs them with the library and the host under
// AddressSanitizer and UndefinedBehaviorSanitizer, which must not report.
#include <dirent.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <set>
#include <thread>
#include <utility>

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

// The program's own output: the real VM's signal check under -Xcheck:jni
// now and then reports, as the process ends, that the SIGSEGV handler
// changed; that report is the VM's, not the program's, and is cut off.
std::string programOutput(const std::string& out) {
  return out.substr(0, out.find("Warning: SIGSEGV handler modified!\n"));
}

struct Recorded {
  Outcome vm;
  int cliStatus = -1;
  std::string cli;
};

// A program run under the library with kelmorant-cli.
struct ProgramRun {
  ProgramRun(std::string mainClass, std::vector<std::string> steps)
      : mainClass(std::move(mainClass)), steps(std::move(steps)) {}

  std::string mainClass;
  std::vector<std::string> steps;              // kelmorant-cli's, once CPU recording is on
  std::vector<std::string> args;               // the program's
  std::string agentOptions;                    // after port=N
  std::vector<std::string> hostOptions;        // simvm's
  std::vector<std::string> beforeRecording;    // kelmorant-cli's, before CPU recording is on
  std::string settings;                        // more attributes of the session
};

// Runs the program recorded from its first call (simvm holds it until CPU
// recording is on).
Recorded recordProgram(const std::string& dir, const ProgramRun& run) {
  Recorded r;
  const std::string config = dir + "/config.xml";
  std::ofstream(config) << "<config><session id=\"1\" instrumentationType=\"1\" timeType=\"1\" "
                           "lineNumbers=\"true\""
                        << run.settings << "/></config>\n";
  const int port = agentcoretest::freePort();
  std::vector<std::string> cliArgs = {KELMORANT_CLI_PATH, "--port", std::to_string(port), "--retry", "60",
                                      "set-parameters", config};
  cliArgs.insert(cliArgs.end(), run.beforeRecording.begin(), run.beforeRecording.end());
  for (const char* step : {"record-cpu", "on"}) cliArgs.push_back(step);
  cliArgs.insert(cliArgs.end(), run.steps.begin(), run.steps.end());
  simvm::ChildProcess cli;
  std::vector<std::string> vmArgs = {SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options",
                                     "port=" + std::to_string(port) + run.agentOptions, "--program", run.mainClass,
                                     "--classpath", PROGRAMS_DIR, "--await-cpu-recording"};
  vmArgs.insert(vmArgs.end(), run.hostOptions.begin(), run.hostOptions.end());
  vmArgs.push_back("--");
  vmArgs.insert(vmArgs.end(), run.args.begin(), run.args.end());
  std::thread vm([&] { r.vm = runApart(vmArgs, dir + "/vm.err", 200000); });
  if (cli.start(cliArgs)) r.cliStatus = cli.wait(200000);
  vm.join();
  r.cli = cli.output();
  return r;
}

// The steps, taken once the VM has shut down.
std::vector<std::string> afterExit(std::vector<std::string> steps) {
  steps.insert(steps.begin(), {"wait-exit", "120"});
  return steps;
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

  const Recorded r = recordProgram(dir_, ProgramRun{c.mainClass, afterExit(steps)});
  ASSERT_EQ(r.cliStatus, 0) << r.cli << r.vm.err;
  EXPECT_EQ(r.vm.status, 0) << r.vm.err;
  EXPECT_EQ(programOutput(r.vm.out), plain.out) << r.vm.err;
  EXPECT_EQ(r.vm.err.find("VerifyError"), std::string::npos) << r.vm.err;
  EXPECT_EQ(r.vm.err.find("Exception"), std::string::npos) << r.vm.err;
  // In the sanitizer build the library and the host report here.
  EXPECT_EQ(r.vm.err.find("Sanitizer"), std::string::npos) << r.vm.err;
  EXPECT_EQ(r.vm.err.find("runtime error:"), std::string::npos) << r.vm.err;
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
  const Recorded r = recordProgram(
      dir_, ProgramRun{"kmprog.Flow", afterExit({"tree", "--lines", "--max-levels", "100000", "--thread", "main"})});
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

// The projected text with "N" for the counts, above 0, of the methods Phases
// calls in its loops.
std::string withLoopCounts(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.rfind(' ');
    const std::string method = line.substr(line.find_first_not_of(' '), space - line.find_first_not_of(' '));
    if ((method == "kmprog.Phases.tick" || method == "kmprog.Phases.isDone") && line.substr(space + 1) != "0") {
      line = line.substr(0, space) + " N";
    }
    out += line + "\n";
  }
  return out;
}

// Switching recording off and on while the program runs drops what was
// recorded; each thread's next entry then rebuilds its frames from its real
// stack: the frames entered before (main and loop, Spinner.run and spin)
// count once and the ticks hang below them.
TEST_F(ProgramTest, RecordingSwitchedOffAndOnRebuildsEachThreadFromItsStack) {
  ProgramRun run{"kmprog.Phases",
                 {"sleep", "1", "record-cpu", "off", "record-cpu", "on", "wait-exit", "60", "tree", "--max-levels",
                  "100000", "--thread", "main", "tree", "--max-levels", "100000", "--thread", "spinner"}};
  run.args = {"4"};
  const Recorded r = recordProgram(dir_, run);
  ASSERT_EQ(r.cliStatus, 0) << r.cli << r.vm.err;
  EXPECT_EQ(r.vm.status, 0) << r.vm.err;
  EXPECT_EQ(programOutput(r.vm.out), "phases done\n") << r.vm.err;
  const std::vector<std::string> trees = splitTrees(r.cli);
  ASSERT_EQ(trees.size(), 2u) << r.cli;
  // The loops' counts depend on the time left; the shape does not.
  EXPECT_EQ(withLoopCounts(projectedText(parseTreeText(trees[0]), isOurs)),
            "kmprog.Phases.main 1\n  kmprog.Phases.loop 1\n    kmprog.Phases.tick N\n")
      << trees[0];
  EXPECT_EQ(withLoopCounts(projectedText(parseTreeText(trees[1]), isOurs)),
            "kmprog.Spinner.run 1\n  kmprog.Spinner.spin 1\n    kmprog.Phases.isDone N\n    kmprog.Phases.tick N\n")
      << trees[1];
  // Rebuilt from main's real stack: main is the tree's root now, no longer
  // the class loader that was on the stack at the program's first call.
  ASSERT_FALSE(parseTreeText(trees[0]).empty());
  EXPECT_EQ(parseTreeText(trees[0]).front()->method, "kmprog.Phases.main") << trees[0];
}

// With save-instr-classes each rewritten class is left in a directory
// "km_cls" (the temporary-file helper keeps its first five letters) of the
// temporary folder that only its owner may enter: the
// VM's bytes as NAME.orig.class and the rewritten ones as NAME.class.
TEST_F(ProgramTest, SavedClassesArePairsInAPrivateDirectory) {
  ProgramRun run{"kmprog.Flow", afterExit({})};
  run.agentOptions = ",save-instr-classes";
  const Recorded r = recordProgram(dir_, run);
  ASSERT_EQ(r.cliStatus, 0) << r.cli << r.vm.err;
  ASSERT_EQ(r.vm.status, 0) << r.vm.err;
  std::vector<std::string> saved;
  for (const std::string& name : agentcoretest::listDir(dir_)) {
    if (name.rfind("km_cl", 0) == 0) saved.push_back(dir_ + "/" + name);
  }
  ASSERT_EQ(saved.size(), 1u);
  struct stat info {};
  ASSERT_EQ(stat(saved[0].c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::vector<std::string> files = agentcoretest::listDir(saved[0]);
  for (const char* cls : {"kmprog.Flow", "kmprog.Point", "kmprog.Counter", "kmprog.WideLocals"}) {
    const std::string original = readText(saved[0] + "/" + cls + ".orig.class");
    const std::string rewritten = readText(saved[0] + "/" + cls + ".class");
    std::string compiled = std::string(cls).substr(7);
    EXPECT_EQ(original, readText(std::string(PROGRAMS_DIR) + "/kmprog/" + compiled + ".class")) << cls;
    EXPECT_GT(rewritten.size(), original.size()) << cls;
    EXPECT_EQ(rewritten.compare(0, 4, "\xca\xfe\xba\xbe"), 0) << cls;
  }
  // Every rewritten class has its pair, and only rewritten classes are there.
  for (const std::string& file : files) {
    const size_t orig = file.rfind(".orig.class");
    if (orig != std::string::npos) {
      EXPECT_NE(std::find(files.begin(), files.end(), file.substr(0, orig) + ".class"), files.end()) << file;
    }
  }
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& f) { return f.find(".orig.class") != std::string::npos; }) * 2,
            static_cast<long>(files.size()));
}

// The invocations kelmorant-cli's method-stats prints for the method.
long statisticsCount(const std::string& cli, const std::string& method) {
  const std::string key = "  " + method + ": ";
  const size_t at = cli.find(key);
  return at == std::string::npos ? -1 : std::stol(cli.substr(at + key.size()));
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The tracer, method statistics and auto-tuning fed by the callbacks of a
// real program: its trace enters hot below main, the statistics count every
// call the tree counts, and the Java sampler's auto-tuning names hot, called
// very often for little each time, once (never main or warm).
TEST_F(ProgramTest, TracesStatisticsAndAutoTuningOfARealProgram) {
  // The tracer and the statistics are on before the program starts.
  ProgramRun run{"kmprog.Hot",
                 afterExit({"traces", "method-stats", "tree", "--max-levels", "100000", "--thread", "main"})};
  run.args = {"2"};
  run.hostOptions = {"--java-sampler", "20"};
  run.beforeRecording = {"record-traces", "on", "--cap", "2000", "record-method-stats", "on"};
  const Recorded r = recordProgram(dir_, run);
  ASSERT_EQ(r.cliStatus, 0) << r.cli << r.vm.err;
  EXPECT_EQ(r.vm.status, 0) << r.vm.err;
  EXPECT_EQ(programOutput(r.vm.out), "hot done\n") << r.vm.err;

  // Command 65: main's entry, then hot's entries and exits one level below it.
  const size_t main = r.cli.find("> kmprog.Hot.main ");
  ASSERT_NE(main, std::string::npos) << r.cli;
  const size_t indent = main - r.cli.rfind('\n', main) - 1;
  const std::string below = "\n" + std::string(indent + 2, ' ');
  const size_t hot = r.cli.find("\n", main);
  EXPECT_EQ(r.cli.compare(hot, below.size() + 17, below + "> kmprog.Hot.hot "), 0) << r.cli.substr(main, 400);
  EXPECT_NE(r.cli.find(below + "< kmprog.Hot.hot ", hot), std::string::npos);
  EXPECT_EQ(r.cli.find("trace entries: 2001"), std::string::npos);  // the cap holds

  // Command 72 against command 41: every call counted.
  const auto roots = parseTreeText(splitTrees(r.cli).at(0));
  std::map<std::string, unsigned long> treeCounts;
  std::vector<const ProgramNode*> todo;
  for (const auto& root : roots) todo.push_back(root.get());
  while (!todo.empty()) {
    const ProgramNode* node = todo.back();
    todo.pop_back();
    treeCounts[node->method] += node->count;
    for (const auto& c : node->children) todo.push_back(c.get());
  }
  EXPECT_GT(treeCounts["kmprog.Hot.hot"], 1000u) << r.cli;
  for (const char* method : {"kmprog.Hot.main", "kmprog.Hot.hot", "kmprog.Hot.warm"}) {
    EXPECT_EQ(statisticsCount(r.cli, method), static_cast<long>(treeCounts[method])) << method;
  }

  // Command 59's news, each method once.
  EXPECT_EQ(occurrences(r.cli, "auto-tuned: kmprog.Hot.hot\n"), 1u) << r.cli.substr(0, 400);
  EXPECT_EQ(r.cli.find("auto-tuned: kmprog.Hot.main\n"), std::string::npos);
  EXPECT_EQ(r.cli.find("auto-tuned: kmprog.Hot.warm\n"), std::string::npos);
}

// Component types and display names the program registers through the
// stand-in Agent reach both class records kelmorant-cli's classes shows
// (command 60: the instrumentation's, and the class registry's with the
// load information), the first display name only. The registry finds
// classes by name with component detection on.
TEST_F(ProgramTest, RegisteredComponentsShowInTheClassDescriptions) {
  ProgramRun run{"kmprog.Components", {"sleep", "1", "classes", "wait-exit", "120"}};
  run.args = {"3"};
  run.settings = " componentDetection=\"true\"";
  const Recorded r = recordProgram(dir_, run);
  ASSERT_EQ(r.cliStatus, 0) << r.cli << r.vm.err;
  EXPECT_EQ(r.vm.status, 0) << r.vm.err;
  EXPECT_EQ(programOutput(r.vm.out), "components x4 7\n") << r.vm.err;
  std::vector<std::string> described;
  std::istringstream in(r.cli);
  for (std::string line; std::getline(in, line);) {
    for (const char* cls : {" kmprog.Bean kind", " kmprog.Point kind"}) {
      const size_t at = line.find(cls);
      if (at != std::string::npos) described.push_back(line.substr(at + 1));
    }
  }
  EXPECT_EQ(described, (std::vector<std::string>{"kmprog.Bean kind 6", "kmprog.Point kind 8 display \"Shop point\"",
                                                 "kmprog.Bean kind 6 statics 1 fields 1",
                                                 "kmprog.Point kind 8 display \"Shop point\" statics 0 fields 2"}))
      << r.cli;
}

}  // namespace
}  // namespace instrtest
