#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClassCorpus.h"
#include "VerifyRuns.h"

// The javac corpus (try blocks and loops at pc 0, both switch kinds, wide,
// long and double parameters, this(...) and new X(c ? a : b), lambdas,
// records, enums, synchronized blocks) compiled for releases 7 to 17 and
// rewritten by insert-nops, once plainly and once with the leading
// placeholder and entry code. The VM links every rewritten class under
// verification and runs every program; each prints what its original prints.
namespace {

const int FIRST_RELEASE = 7;
const int LAST_RELEASE = 17;

std::string releaseDir(const std::string& root, int release) {
  return root + "/r" + std::to_string(release);
}

// Classes of a class loader of the application are verified anyway; said
// here so that no default can turn it off.
const std::vector<std::string> VM_OPTIONS = {"-XX:+UnlockDiagnosticVMOptions",
                                             "-XX:+BytecodeVerificationRemote"};

// Every rewritten class must link; the programs must not fail.
void expectNoFailures(const std::string& output) {
  for (const char* kind : {"VerifyError", "LinkageFailure", "ProgramFailure"}) {
    for (const std::string& line : verifyruns::linesStartingWith(output, kind)) ADD_FAILURE() << line;
  }
}

int majorVersionOf(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!classcorpus::readFile(path, &bytes) || bytes.size() < 8) return -1;
  return bytes[6] << 8 | bytes[7];
}

TEST(CorpusVerifyTest, RewrittenProgramsVerifyAndPrintWhatTheOriginalsPrint) {
  std::vector<std::string> originals;
  for (int release = FIRST_RELEASE; release <= LAST_RELEASE; release++) {
    std::string dir = releaseDir(CLASSFILE_VERIFY_DIR, release);
    originals.push_back(dir);
    EXPECT_EQ(44 + release, majorVersionOf(dir + "/corpus/Flow.class")) << dir;
  }
  std::string original;
  ASSERT_EQ(0, verifyruns::runHarness(VM_OPTIONS, [&] {
              std::vector<std::string> arguments = {"corpus"};
              arguments.insert(arguments.end(), originals.begin(), originals.end());
              return arguments;
            }(), &original));
  expectNoFailures(original);
  EXPECT_EQ(LAST_RELEASE - FIRST_RELEASE + 1,
            static_cast<int>(verifyruns::linesStartingWith(original, "== r").size()));
  // Nine programs everywhere, lambdas from release 8, records from 16.
  EXPECT_EQ(9 * 11 + 10 + 2, static_cast<int>(verifyruns::linesStartingWith(original, "-- corpus.").size()));

  std::string root;
  ASSERT_TRUE(classcorpus::makeTemporaryDirectory("kelmorant-verify-", &root));
  for (bool placeholder : {false, true}) {
    SCOPED_TRACE(placeholder ? "with the leading placeholder" : "without the placeholder");
    std::string mode = root + (placeholder ? "/placeholder" : "/plain");
    std::vector<std::string> arguments = {"corpus"};
    for (int release = FIRST_RELEASE; release <= LAST_RELEASE; release++) {
      std::string out = releaseDir(mode, release);
      verifyruns::NopSummary summary;
      ASSERT_TRUE(verifyruns::insertNops(releaseDir(CLASSFILE_VERIFY_DIR, release), out, placeholder, &summary))
          << summary.output;
      EXPECT_EQ(0, summary.copied) << release;
      EXPECT_EQ(0, summary.undecodable) << release;
      EXPECT_GT(summary.rewritten, 60) << release;
      // Only Big.big, whose branch outgrows 16 bits.
      EXPECT_EQ(1, summary.refused) << summary.output;
      EXPECT_EQ(1, summary.byCode[1]) << summary.output;
      arguments.push_back(out);
    }
    std::string rewritten;
    EXPECT_EQ(0, verifyruns::runHarness(VM_OPTIONS, arguments, &rewritten));
    expectNoFailures(rewritten);
    EXPECT_EQ(original, rewritten);
  }
  classcorpus::removeTree(root);
}

}  // namespace
