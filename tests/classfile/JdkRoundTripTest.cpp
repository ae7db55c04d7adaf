#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ClassCorpus.h"
#include "Subprocess.h"

// Every class of the JDK image read in the two stages of the class-load path
// and written back by classfile-tool: all come back byte for byte, except the
// module descriptors, whose constant kinds the library does not take on. The
// code of every method of them is decoded into instructions and encoded
// again: every code array comes back byte for byte.
namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(JdkRoundTripTest, EveryClassButTheModuleDescriptorsAndEveryCodeArrayComesBackIdentical) {
  std::string dir;
  ASSERT_TRUE(classcorpus::extractJdkImage(KELMORANT_JIMAGE, KELMORANT_JDK_MODULES, &dir));
  std::vector<std::string> paths;
  ASSERT_TRUE(classcorpus::listClassFiles(dir, &paths));
  int moduleDescriptors = 0;
  for (const std::string& path : paths) {
    if (endsWith(path, "/module-info.class")) moduleDescriptors++;
  }

  std::string output;
  int status = subprocess::run({CLASSFILE_TOOL, "roundtrip", dir}, &output);
  classcorpus::removeTree(dir);

  ASSERT_GT(paths.size(), 20000u);
  EXPECT_GT(moduleDescriptors, 50);
  EXPECT_EQ(0, status) << output;
  std::istringstream lines(output);
  std::string line;
  std::string summary;
  std::string codeSummary;
  int namedUnreadable = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("unreadable: ", 0) == 0) {
      EXPECT_TRUE(endsWith(line, "/module-info.class")) << line;
      namedUnreadable++;
    } else if (line.rfind("different: ", 0) == 0 || line.rfind("code different: ", 0) == 0) {
      ADD_FAILURE() << line;
    } else if (line.find(" code arrays, ") != std::string::npos) {
      codeSummary = line;
    } else {
      summary = line;
    }
  }
  int arrays = -1, identicalArrays = -1, undecodable = -1, differentArrays = -1;
  ASSERT_EQ(4, std::sscanf(codeSummary.c_str(), "%d code arrays, %d identical, %d undecodable, %d different",
                           &arrays, &identicalArrays, &undecodable, &differentArrays))
      << codeSummary;
  EXPECT_GT(arrays, 150000);
  EXPECT_EQ(arrays, identicalArrays);
  EXPECT_EQ(0, undecodable);
  EXPECT_EQ(0, differentArrays);
  int read = -1, identical = -1, unreadable = -1, different = -1;
  ASSERT_EQ(4, std::sscanf(summary.c_str(), "%d read, %d identical, %d unreadable, %d different", &read,
                           &identical, &unreadable, &different))
      << summary;
  EXPECT_EQ(static_cast<int>(paths.size()), read);
  EXPECT_EQ(static_cast<int>(paths.size()) - moduleDescriptors, identical);
  EXPECT_EQ(moduleDescriptors, unreadable);
  EXPECT_EQ(moduleDescriptors, namedUnreadable);
  EXPECT_EQ(0, different);
}

}  // namespace
