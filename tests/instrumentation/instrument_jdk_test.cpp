/*
 * Drives the instrument tool over an extracted JDK image and judges the result by the text of four
 * harness runs, in two pairs. The first pair links the original and then the rewritten java.base.
 * The second links the java.* classes of the other modules, first from the plain JDK and then with
 * patches. In each pair the original run is the baseline for the rewritten one. The rewritten
 * java.base directory, once it holds the callee, also serves as the first patch of the last run,
 * so the steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "ClassCorpus.h"
#include "Subprocess.h"
#include "VerifyRuns.h"

// The JDK image rewritten by classfile-tool instrument with every method
// selected. The rewritten java.base (with the no-op callee in its patch, as
// the boot classes run it from the VM's start on) replaces the boot classes,
// and the VM verifies every class of it as it links it, with the type
// checker and without falling back to the old verifier. The other modules'
// java.* classes are patched into their modules and linked through the
// platform loader; they fail no more than the originals do.
namespace {

using verifyruns::writeClassNames;

// Only the result of copy_file decides. Its error code replaces the one from create_directories,
// and a directory that could not be made shows up as a failed copy, hence false. An existing
// target is overwritten.
bool copyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(to).parent_path(), error);
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

// The status starts at -1, so a result that was never filled in cannot pass for exit code 0. The
// class count comes from the names file and is what the harness total is checked against.
struct LinkResult {
  int status = -1;
  int classes = 0;
  std::string output;
};

// Links every class of the patch as a boot class under verification.
LinkResult linkJavaBase(const std::string& javaBase, const std::string& namesFile) {
  LinkResult result;
  std::error_code error;
  // Changes the given tree in place, and must come before the names are written: a module
  // descriptor is not a class that can be linked. A missing file is harmless, since the error is
  // ignored.
  std::filesystem::remove(javaBase + "/module-info.class", error);
  result.classes = writeClassNames(javaBase, namesFile);
  // Boot classes are normally exempt from verification; BytecodeVerificationLocal turns it on for
  // them. The verification log supplies the lines that the test counts later, and -Xshare:off
  // keeps the VM from taking classes out of its shared archive.
  result.status = verifyruns::runHarness({"--patch-module", "java.base=" + javaBase, "-XX:+UnlockDiagnosticVMOptions",
                                          "-XX:+BytecodeVerificationLocal", "-Xlog:verification=info",
                                          "-XX:ErrorFile=/dev/null", "-Xshare:off"},
                                         {"boot", namesFile}, &result.output);
  return result;
}

TEST(InstrumentedJdk, TheRewrittenJavaBaseVerifiesAsBootClasses) {
  std::string image;
  ASSERT_TRUE(classcorpus::extractJdkImage(KELMORANT_JIMAGE, KELMORANT_JDK_MODULES, &image));
  std::string root;
  ASSERT_TRUE(classcorpus::makeTemporaryDirectory("kelmorant-jdk-instrument-", &root));
  std::string summary;
  ASSERT_EQ(0, subprocess::run({CLASSFILE_TOOL, "instrument", image, root + "/image"}, &summary)) << summary;
  std::cout << summary;
  int rewritten = 0, unchanged = 0, refused = 0, hooked = 0, withoutWrappers = 0, kept = 0;
  std::istringstream lines(summary);
  std::string line;
  // Every line is tried against both patterns; one that fails at its first character assigns
  // nothing. "12000 classes rewritten, 40 unchanged, 0 refused" sets the first three counters,
  // while a line starting with "methods:" leaves them alone. If neither line appears, rewritten
  // and hooked stay 0 and fail their lower bounds.
  while (std::getline(lines, line)) {
    std::sscanf(line.c_str(), "%d classes rewritten, %d unchanged, %d refused", &rewritten, &unchanged, &refused);
    std::sscanf(line.c_str(), "methods: %d hooked, %d without call-site wrappers (too large), %d kept", &hooked,
                &withoutWrappers, &kept);
  }
  EXPECT_GT(rewritten, 10000);
  EXPECT_EQ(0, refused);
  EXPECT_GT(hooked, 100000);
  EXPECT_LT(kept, 20);

  // The original java.base, linked the same way, for the errors it has itself.
  LinkResult before = linkJavaBase(image + "/java.base", root + "/original-names.txt");
  // Shows only the last 4000 characters: output of 10000 starts at 6000. The size test keeps the
  // unsigned subtraction from wrapping on shorter output.
  ASSERT_EQ(0, before.status) << before.output.substr(before.output.size() > 4000 ? before.output.size() - 4000 : 0);

  const std::string javaBase = root + "/image/java.base";
  ASSERT_TRUE(copyFile(INSTRUMENTATION_CALLEE_DIR "/com/kelmorant/agent/InstrumentationCallee.class",
                       javaBase + "/com/kelmorant/agent/InstrumentationCallee.class"));
  LinkResult after = linkJavaBase(javaBase, root + "/names.txt");
  ASSERT_EQ(0, after.status) << after.output.substr(after.output.size() > 4000 ? after.output.size() - 4000 : 0);
  ASSERT_GT(after.classes, 5000);
  const int beforeErrors = static_cast<int>(verifyruns::linesStartingWith(before.output, "VerifyError").size());
  for (const std::string& error : verifyruns::linesStartingWith(after.output, "VerifyError")) {
    // With a clean baseline every error is new and is reported by itself. Otherwise only the
    // totals are compared, in the next check.
    if (beforeErrors == 0) ADD_FAILURE() << error;
  }
  EXPECT_EQ(beforeErrors, static_cast<int>(verifyruns::linesStartingWith(after.output, "VerifyError").size()));
  for (const std::string& failure : verifyruns::linesStartingWith(after.output, "LinkageFailure")) ADD_FAILURE() << failure;
  EXPECT_EQ(1, verifyruns::countLinesContaining(after.output, std::to_string(after.classes) + " linked, 0 failed"));
  // This text comes from the verification log, so the check means something only while
  // linkJavaBase passes the -Xlog option.
  EXPECT_EQ(0, verifyruns::countLinesContaining(after.output, "Fail over class verification"));
  const int verified = verifyruns::countLinesContaining(after.output, "] Verifying class ");
  // Up to 50 classes may lack a log line: with 7000 linked, at least 6950 must be logged.
  EXPECT_GE(verified, after.classes - 50);
  std::cout << after.classes << " java.base classes linked, " << verified << " verified" << std::endl;

  // The other modules' java.* classes, each module patched with its own.
  std::vector<std::string> patches = {"--patch-module", "java.base=" + javaBase};
  // Holds patch directories, not class names; those are derived from the paths below.
  std::vector<std::string> names;
  for (const auto& module : std::filesystem::directory_iterator(root + "/image")) {
    const std::string name = module.path().filename().string();
    // java.base is already the first patch. Of the other modules only the java subtree is copied,
    // so their remaining packages stay as the JDK has them.
    if (name == "java.base" || !std::filesystem::is_directory(module.path() / "java")) continue;
    const std::string patch = root + "/patches/" + name;
    std::error_code error;
    std::filesystem::create_directories(patch, error);
    std::filesystem::copy(module.path() / "java", patch + "/java", std::filesystem::copy_options::recursive, error);
    ASSERT_FALSE(error) << name << ": " << error.message();
    patches.push_back("--patch-module");
    patches.push_back(name + "=" + patch);
    names.push_back(patch);
  }
  ASSERT_GT(names.size(), 5u);
  const std::string namesFile = root + "/module-names.txt";
  {
    // The enclosing block closes the stream, so the names are flushed before the harness reads
    // them.
    std::ofstream out(namesFile);
    for (const std::string& patch : names) {
      std::vector<std::string> paths;
      ASSERT_TRUE(classcorpus::listClassFiles(patch, &paths));
      for (const std::string& path : paths) {
        // Skips the directory and its slash and drops the six characters of ".class":
        // "/java/sql/Driver.class" after the patch directory becomes "java/sql/Driver", then
        // "java.sql.Driver".
        std::string name = path.substr(patch.size() + 1, path.size() - patch.size() - 1 - 6);
        for (char& c : name) {
          if (c == '/') c = '.';
        }
        out << name << '\n';
      }
    }
  }
  const std::vector<std::string> verify = {"-XX:+UnlockDiagnosticVMOptions", "-XX:+BytecodeVerificationLocal",
                                           "-XX:+BytecodeVerificationRemote", "-XX:ErrorFile=/dev/null",
                                           "-Xshare:off"};
  std::string originalModules;
  ASSERT_EQ(0, verifyruns::runHarness(verify, {"platform", namesFile}, &originalModules));
  // The java.base patch has to be among these options, because the rewritten classes of other
  // modules call the callee that it contains.
  std::vector<std::string> options = patches;
  options.insert(options.end(), verify.begin(), verify.end());
  std::string rewrittenModules;
  ASSERT_EQ(0, verifyruns::runHarness(options, {"platform", namesFile}, &rewrittenModules))
      << rewrittenModules.substr(rewrittenModules.size() > 4000 ? rewrittenModules.size() - 4000 : 0);
  EXPECT_EQ(verifyruns::linesStartingWith(originalModules, "VerifyError"),
            verifyruns::linesStartingWith(rewrittenModules, "VerifyError"));
  EXPECT_EQ(verifyruns::linesStartingWith(originalModules, "LinkageFailure").size(),
            verifyruns::linesStartingWith(rewrittenModules, "LinkageFailure").size());
  const std::vector<std::string> summaryLine = verifyruns::linesStartingWith(rewrittenModules, "");
  std::cout << "other modules: " << (summaryLine.empty() ? std::string() : summaryLine.back()) << std::endl;
  EXPECT_EQ(verifyruns::linesStartingWith(originalModules, "").back(),
            verifyruns::linesStartingWith(rewrittenModules, "").back());
  classcorpus::removeTree(root);
  classcorpus::removeTree(image);
}

}  // namespace
