#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "ClassCorpus.h"
#include "VerifyRuns.h"

// Every class of the JDK image rewritten by insert-nops: every method with
// code is rewritten, except the few that outgrow 65000 bytes or a 16-bit
// branch. The rewritten java.base (every class but java.lang.Object, whose
// constructor the VM requires to be a lone return) then replaces the boot
// classes, and the VM verifies each of them as it links it: the type checker
// with the rewritten StackMapTables, from the version-50 classes on, and no
// fall-back to the old verifier.
namespace {

using verifyruns::writeClassNames;

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Links every class of the patch directory as a boot class.
void expectJavaBaseVerifies(const std::string& javaBase, const std::string& namesFile) {
  std::error_code error;
  std::filesystem::remove(javaBase + "/java/lang/Object.class", error);
  std::filesystem::remove(javaBase + "/module-info.class", error);
  int classes = writeClassNames(javaBase, namesFile);
  ASSERT_GT(classes, 5000);
  std::string output;
  int status = verifyruns::runHarness({"--patch-module", "java.base=" + javaBase, "-XX:+UnlockDiagnosticVMOptions",
                                       "-XX:+BytecodeVerificationLocal", "-Xlog:verification=info",
                                       "-XX:ErrorFile=/dev/null", "-Xshare:off"},
                                      {"boot", namesFile}, &output);
  ASSERT_EQ(0, status) << output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
  for (const std::string& line : verifyruns::linesStartingWith(output, "VerifyError")) ADD_FAILURE() << line;
  for (const std::string& line : verifyruns::linesStartingWith(output, "LinkageFailure")) ADD_FAILURE() << line;
  EXPECT_EQ(1, verifyruns::countLinesContaining(output, std::to_string(classes) + " linked, 0 failed"));
  EXPECT_EQ(0, verifyruns::countLinesContaining(output, "Fail over class verification"));
  // Every class linked was verified (the VM's own early classes included).
  int verified = verifyruns::countLinesContaining(output, "] Verifying class ");
  EXPECT_GE(verified, classes - 50);
  EXPECT_EQ(1, verifyruns::countLinesContaining(
                   output, "Verifying class java.lang.invoke.BoundMethodHandle$Species_LL with new format"));
  std::cout << classes << " java.base classes linked, " << verified << " verified" << std::endl;
}

TEST(JdkInsertionTest, TheImageIsRewrittenAndJavaBaseVerifies) {
  std::string image;
  ASSERT_TRUE(classcorpus::extractJdkImage(KELMORANT_JIMAGE, KELMORANT_JDK_MODULES, &image));
  std::vector<std::string> paths;
  ASSERT_TRUE(classcorpus::listClassFiles(image, &paths));
  int moduleDescriptors = 0;
  for (const std::string& path : paths) {
    if (endsWith(path, "/module-info.class")) moduleDescriptors++;
  }
  std::string root;
  ASSERT_TRUE(classcorpus::makeTemporaryDirectory("kelmorant-jdk-nops-", &root));

  verifyruns::NopSummary summary;
  ASSERT_TRUE(verifyruns::insertNops(image, root + "/plain", false, &summary)) << summary.output;
  std::cout << summary.rewritten << " methods rewritten, " << summary.refused << " refused (1: "
            << summary.byCode[1] << ", 2: " << summary.byCode[2] << ", 3: " << summary.byCode[3]
            << ", 4: " << summary.byCode[4] << ")" << std::endl;
  RecordProperty("methods_rewritten", summary.rewritten);
  RecordProperty("methods_refused", summary.refused);
  EXPECT_EQ(static_cast<int>(paths.size()) - moduleDescriptors, summary.classes);
  EXPECT_EQ(moduleDescriptors, summary.copied);
  EXPECT_EQ(0, summary.undecodable);
  EXPECT_GT(summary.rewritten, 200000);
  EXPECT_LT(summary.refused, 20);
  EXPECT_EQ(summary.refused, summary.byCode[1]);
  expectJavaBaseVerifies(root + "/plain/java.base", root + "/plain-names.txt");

  // The placeholder layout, with entry code in front of it, over java.base.
  verifyruns::NopSummary entry;
  ASSERT_TRUE(verifyruns::insertNops(image + "/java.base", root + "/entry/java.base", true, &entry))
      << entry.output;
  EXPECT_EQ(0, entry.undecodable);
  EXPECT_EQ(entry.refused, entry.byCode[1]);
  expectJavaBaseVerifies(root + "/entry/java.base", root + "/entry-names.txt");

  classcorpus::removeTree(root);
  classcorpus::removeTree(image);
}

}  // namespace
