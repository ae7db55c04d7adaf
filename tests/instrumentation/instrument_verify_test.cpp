/*
 * Rewrites compiled classes with the instrument tool in a child process and checks the outcome
 * through the tool's own report, the harness output or a byte comparison. The function
 * instrument() turns the report into a Summary, and runPrograms() turns a tree of release
 * directories into one text that can be compared between trees. The parameterized test needs both,
 * with the originals run first as the baseline. The other tests call instrument() on a single
 * directory. Each test writes to a temporary directory of its own and only reads the shared
 * corpus.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ClassBuilder.h"
#include "ClassCorpus.h"
#include "Subprocess.h"
#include "VerifyRuns.h"

// The javac corpus of the class-file tests (try blocks and loops at pc 0,
// both switches, wide, long and double parameters, this(...) and
// new X(c ? a : b), lambdas, records, enums, synchronized blocks) compiled for
// releases 7 to 17 and rewritten by classfile-tool instrument with every
// method selected: the VM links every rewritten class under verification and
// runs every program against a callee that does nothing; each prints what
// its original prints.
namespace {

const int FIRST_RELEASE = 7;
const int LAST_RELEASE = 17;

// Release 7 under "/tmp/x" gives "/tmp/x/r7". Originals and rewritten classes use this same
// layout, which is why runPrograms can take either root.
std::string releaseDir(const std::string& root, int release) { return root + "/r" + std::to_string(release); }

// Counters stay 0 until their report line has been matched; lines tells how many were, and
// instrument() accepts a report only with all three.
struct Summary {
  int lines = 0;
  int rewritten = 0, unchanged = 0, refused = 0;
  int unreadable = 0, poolOver = 0, poolFull = 0;
  int hooked = 0, withoutWrappers = 0, kept = 0;
  std::string output;
};

// The options go between the subcommand and the two paths. False means a nonzero exit or an
// incomplete report; the output is kept in both cases for the caller's failure message.
bool instrument(const std::vector<std::string>& options, const std::string& in, const std::string& out,
                Summary* summary) {
  std::vector<std::string> command = {CLASSFILE_TOOL, "instrument"};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(in);
  command.push_back(out);
  if (subprocess::run(command, &summary->output) != 0) return false;
  std::istringstream lines(summary->output);
  std::string line;
  // These counts are read only so that the sscanf call reaches its six conversions; nothing uses
  // them afterwards.
  int byCode[3];
  while (std::getline(lines, line)) {
    // Requiring the full number of conversions keeps a partly matching line from being counted.
    // "25 classes rewritten, 3 unchanged, 0 refused" converts three values and adds one to lines;
    // the || then skips the other patterns.
    if (std::sscanf(line.c_str(), "%d classes rewritten, %d unchanged, %d refused", &summary->rewritten,
                    &summary->unchanged, &summary->refused) == 3 ||
        std::sscanf(line.c_str(), "refused: unreadable %d, constant pool over 65450 %d, constant pool full %d",
                    &summary->unreadable, &summary->poolOver, &summary->poolFull) == 3 ||
        std::sscanf(line.c_str(), "methods: %d hooked, %d without call-site wrappers (too large), %d kept (2: %d, 3: %d, 4: %d)",
                    &summary->hooked, &summary->withoutWrappers, &summary->kept, &byCode[0], &byCode[1],
                    &byCode[2]) == 6) {
      summary->lines++;
    }
  }
  return summary->lines == 3;
}

// Each offending line becomes a separate nonfatal failure, so one run shows them all and the
// caller carries on.
void expectNoFailures(const std::string& output) {
  for (const char* kind : {"VerifyError", "LinkageFailure", "ProgramFailure"}) {
    for (const std::string& line : verifyruns::linesStartingWith(output, kind)) ADD_FAILURE() << line;
  }
}

// Appending the callee to the boot class path makes it visible to the rewritten classes through
// loader delegation. The originals run with the same options, so the two outputs differ only by
// the rewrite.
std::vector<std::string> vmOptions() {
  return {"-XX:+UnlockDiagnosticVMOptions", "-XX:+BytecodeVerificationRemote",
          std::string("-Xbootclasspath/a:") + INSTRUMENTATION_CALLEE_DIR};
}

std::string runPrograms(const std::string& root) {
  std::vector<std::string> arguments = {"corpus"};
  for (int release = FIRST_RELEASE; release <= LAST_RELEASE; release++) {
    arguments.push_back(releaseDir(root, release));
  }
  std::string output;
  // EXPECT is needed here because ASSERT returns without a value, which a function returning a
  // string cannot do. After a failed run the text collected so far is still returned.
  EXPECT_EQ(0, verifyruns::runHarness(vmOptions(), arguments, &output));
  expectNoFailures(output);
  // The directories' names differ; the lines after them must not.
  std::string programs;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // With position 0, rfind can match only at the start of a line, so a program line with "== "
    // further in is kept.
    if (line.rfind("== ", 0) != 0) programs += line + "\n";
  }
  return programs;
}

// The name becomes part of the test name, where Google Test accepts only letters, digits and
// underscores. The options are passed to the tool as separate arguments.
struct Mode {
  const char* name;
  std::vector<std::string> options;
};

class InstrumentedCorpus : public ::testing::TestWithParam<Mode> {};

TEST_P(InstrumentedCorpus, RewrittenProgramsVerifyAndPrintWhatTheOriginalsPrint) {
  const std::string original = runPrograms(CLASSFILE_VERIFY_DIR);
  // Without this, two runs that printed nothing would compare as equal.
  ASSERT_FALSE(original.empty());
  std::string root;
  ASSERT_TRUE(classcorpus::makeTemporaryDirectory("kelmorant-instrument-", &root));
  for (int release = FIRST_RELEASE; release <= LAST_RELEASE; release++) {
    SCOPED_TRACE(release);
    Summary summary;
    ASSERT_TRUE(instrument(GetParam().options, releaseDir(CLASSFILE_VERIFY_DIR, release), releaseDir(root, release),
                           &summary))
        << summary.output;
    // These lower bounds prove that the tool did something: classes copied unchanged would also
    // print what the originals print.
    EXPECT_GT(summary.rewritten, 20) << summary.output;
    EXPECT_EQ(0, summary.refused) << summary.output;
    EXPECT_GT(summary.hooked, 60) << summary.output;
    EXPECT_EQ(0, summary.kept) << summary.output;
  }
  // Runs only after the loop, since runPrograms expects a directory for every release from
  // FIRST_RELEASE to LAST_RELEASE.
  EXPECT_EQ(original, runPrograms(root));
  classcorpus::removeTree(root);
}

INSTANTIATE_TEST_SUITE_P(Modes, InstrumentedCorpus,
                         ::testing::Values(Mode{"EveryMethodSelected", {}},
                                           Mode{"WithoutReachableAnalysis",
                                                {"--options", "disable-reachable-analysis"}}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return info.param.name; });

// Tests declared with plain TEST take no Mode and run once, apart from the suite instantiated
// above.
TEST(InstrumentedCorpus, TheRewriteIsDeterministic) {
  std::string root;
  ASSERT_TRUE(classcorpus::makeTemporaryDirectory("kelmorant-instrument-", &root));
  Summary first;
  Summary second;
  const std::string in = releaseDir(CLASSFILE_VERIFY_DIR, LAST_RELEASE);
  ASSERT_TRUE(instrument({}, in, root + "/a", &first)) << first.output;
  ASSERT_TRUE(instrument({}, in, root + "/b", &second)) << second.output;
  std::vector<std::string> paths;
  ASSERT_TRUE(classcorpus::listClassFiles(root + "/a", &paths));
  EXPECT_GT(paths.size(), 20u);
  for (const std::string& path : paths) {
    std::vector<unsigned char> a;
    std::vector<unsigned char> b;
    ASSERT_TRUE(classcorpus::readFile(path, &a));
    // The offset covers root and the two characters of "/a", so root + "/a/corpus/X.class" is
    // paired with root + "/b/corpus/X.class".
    ASSERT_TRUE(classcorpus::readFile(root + "/b" + path.substr(root.size() + 2), &b)) << path;
    EXPECT_EQ(a, b) << path;
  }
  classcorpus::removeTree(root);
}

// A session configuration in place of the defaults: its filters decide.
TEST(InstrumentedCorpus, ASessionConfigurationChoosesTheClasses) {
  std::string root;
  ASSERT_TRUE(classcorpus::makeTemporaryDirectory("kelmorant-instrument-", &root));
  const std::string config = root + "/config.xml";
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n"
      "  <session id=\"3\" instrumentationType=\"1\">\n"
      "    <filter type=\"inclusive\" name=\"corpus.Flow\"/>\n"
      "  </session>\n</config>\n";
  ASSERT_TRUE(classcorpus::writeFile(config, xml.data(), xml.size()));
  const std::string in = releaseDir(CLASSFILE_VERIFY_DIR, LAST_RELEASE);
  Summary all;
  ASSERT_TRUE(instrument({}, in, root + "/all", &all)) << all.output;
  Summary chosen;
  // The session number has to match the id in the XML above.
  ASSERT_TRUE(instrument({"--config", config, "--session", "3"}, in, root + "/chosen", &chosen)) << chosen.output;
  // Only corpus.Flow and its nested classes pass the inclusive filter.
  EXPECT_GE(chosen.rewritten, 1) << chosen.output;
  // The run with default settings gives the upper limit, so the test need not know how many
  // classes the corpus has.
  EXPECT_LT(chosen.rewritten, all.rewritten) << chosen.output;
  EXPECT_LT(chosen.hooked, all.hooked);
  std::vector<std::string> paths;
  ASSERT_TRUE(classcorpus::listClassFiles(root + "/chosen", &paths));
  for (const std::string& path : paths) {
    if (path.find("/corpus/Flow") != std::string::npos) continue;
    std::vector<unsigned char> a;
    std::vector<unsigned char> b;
    ASSERT_TRUE(classcorpus::readFile(path, &a));
    // Classes outside the filter must still be written, byte for byte as they came in. The 7 is
    // the length of "/chosen", which leaves "/corpus/X.class" to append to the input directory.
    ASSERT_TRUE(classcorpus::readFile(in + path.substr(root.size() + 7), &b)) << path;
    EXPECT_EQ(b, a) << path;
  }
  classcorpus::removeTree(root);
}

// Methods that store a reference into a parameter's slot: the catch-all's
// frame must not claim the parameter's type there.
TEST(InstrumentedCorpus, AMethodReusingAParameterSlotStillVerifies) {
  using classbuilder::Bytes;
  classbuilder::ClassBuilder builder("slots/Reuse");
  // static reuse(I)V: aconst_null; astore_0; return
  builder.addMethod(0x0009, "reuse", "(I)V", {builder.code(1, 1, Bytes().u1(0x01).u1(0x4B).u1(0xB1))});
  // self(J)V: aconst_null; astore_1; return (the long's first slot)
  builder.addMethod(0x0001, "self", "(J)V", {builder.code(1, 3, Bytes().u1(0x01).u1(0x4C).u1(0xB1))});
  const std::vector<unsigned char> bytes = builder.build();
  std::string root;
  ASSERT_TRUE(classcorpus::makeTemporaryDirectory("kelmorant-instrument-", &root));
  // The path below the input root has to mirror the internal name slots/Reuse for the class to be
  // found by name.
  ASSERT_TRUE(classcorpus::writeFile(root + "/in/slots/Reuse.class", reinterpret_cast<const char*>(bytes.data()),
                                     bytes.size()));
  Summary summary;
  ASSERT_TRUE(instrument({}, root + "/in", root + "/out", &summary)) << summary.output;
  EXPECT_EQ(1, summary.rewritten) << summary.output;
  EXPECT_EQ(2, summary.hooked) << summary.output;
  std::string output;
  EXPECT_EQ(0, verifyruns::runHarness(vmOptions(), {"corpus", root + "/out"}, &output));
  expectNoFailures(output);
  // The absence of failure lines would also fit a run that found no class, so the harness must
  // report the one it linked.
  EXPECT_NE(std::string::npos, output.find("1 classes linked")) << output;
  classcorpus::removeTree(root);
}

}  // namespace
