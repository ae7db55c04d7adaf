// Temporary files keep tempnam's names but are created exclusively.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>

#include "ConfigTestSupport.h"
#include "shared/TempFile.h"

namespace {

using configtest::fileMode;
using configtest::ScopedEnv;
using configtest::ScratchDir;

// dir + "/" + prefix + six letters or digits, as tempnam names files.
bool isTempName(const std::string& path, const std::string& dir, const std::string& prefix) {
  // The exact length is checked first, so a prefix that is too long or a missing suffix fails. For
  // "/t" and "kmc", "/t/kmcAb12Z9" passes.
  const std::string start = dir + "/" + prefix;
  if (path.size() != start.size() + 6 || path.compare(0, start.size(), start) != 0) return false;
  for (size_t i = start.size(); i < path.size(); ++i) {
    // The cast is needed because isalnum is undefined for negative char values.
    if (!isalnum(static_cast<unsigned char>(path[i]))) return false;
  }
  return true;
}

TEST(TempFile, NamedLikeTempnamInTmpdir) {
  ScratchDir tmp;
  ScopedEnv env("TMPDIR", tmp.path().c_str());
  std::string path;
  const int fd = TempFile::create("kmc", 0600, &path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(isTempName(path, tmp.path(), "kmc")) << path;
  EXPECT_EQ(fileMode(path), 0600);
  // At most five characters of the prefix, as tempnam keeps them.
  ASSERT_TRUE(TempFile::createDirectory("km_cls", &path));
  // "km_cls" has six characters, so the last one must be gone. A name that kept it would be one
  // character too long for isTempName.
  EXPECT_TRUE(isTempName(path, tmp.path(), "km_cl")) << path;
  EXPECT_EQ(fileMode(path), 0700);
}

TEST(TempFile, TheModeIsSetAfterTheExclusiveCreation) {
  ScratchDir tmp;
  ScopedEnv env("TMPDIR", tmp.path().c_str());
  std::string path;
  // With a common umask of 022, creation alone would leave 0644, so reading back 0666 shows that
  // the mode was set separately.
  FILE* file = TempFile::open("kms", 0666, "w+b", &path);
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_EQ(fileMode(path), 0666);  // not narrowed by the umask
}

TEST(TempFile, EveryCallGetsAFileOfItsOwn) {
  ScratchDir tmp;
  ScopedEnv env("TMPDIR", tmp.path().c_str());
  // The set drops repeated names, so a size of 50 means that no name came twice. The directory
  // count then confirms that all 50 files exist side by side.
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    std::string path;
    const int fd = TempFile::create("kmd", 0600, &path);
    ASSERT_GE(fd, 0);
    close(fd);
    names.insert(path);
  }
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(tmp.entries().size(), 50u);
}

TEST(TempFile, AnUnusableTmpdirFallsBackToTheSystemDirectory) {
  ScopedEnv env("TMPDIR", "/no/such/directory");
  EXPECT_EQ(TempFile::directory(), P_tmpdir);
  std::string path;
  const int fd = TempFile::create("kmc", 0600, &path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(path.compare(0, strlen(P_tmpdir), P_tmpdir), 0);
  // This file lies in the real system directory rather than in a ScratchDir, so the test has to
  // remove it itself.
  unlink(path.c_str());
}

}  // namespace
