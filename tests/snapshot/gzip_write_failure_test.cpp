// The gzip writer of saved snapshots when the disk takes no more. A child
// process lowers its file-size limit, so that writes past it fail for real
// (EFBIG, as on a full disk): close() answers false whether a write in the
// middle of the file failed or only the write of its end at close.
#include <gtest/gtest.h>

#include <string>

#include "StreamBuilder.h"
#include "TestSupport.h"
#include "shared/GzFileDataWriter.h"

namespace snapshottest {
namespace {

using agentcoretest::limitFileSize;
using agentcoretest::makeTempDir;
using agentcoretest::passesInChild;

class GzipWriteFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTempDir("gzip-limit");
    ASSERT_FALSE(dir.empty());
  }
  std::string dir;
};

TEST_F(GzipWriteFailure, AWriteThatFailsInTheMiddleMakesCloseAnswerFalse) {
  const long long limit = 64 * 1024;
  const Bytes data = incompressibleBytes(1024 * 1024);
  const std::string big = dir + "/big.gz";
  const std::string small = dir + "/small.gz";
  const auto child = [&] {
    ASSERT_TRUE(limitFileSize(limit));
    // Under the same limit a file that fits is written whole.
    GzFileDataWriter fits(nullptr, nullptr, small.c_str());
    fits.writeString("a snapshot that fits");
    EXPECT_TRUE(fits.close());
    GzFileDataWriter writer(nullptr, nullptr, big.c_str());
    ASSERT_FALSE(writer.getError());
    writer.writeBuffered(data.data(), static_cast<int>(data.size()));
    writer.flush();
    EXPECT_TRUE(writer.getError());
    EXPECT_FALSE(writer.close());
    EXPECT_TRUE(writer.getError());
  };
  EXPECT_TRUE(passesInChild(child)) << "the child's failures are listed above";
  EXPECT_TRUE(gzipTestPasses(small));
  EXPECT_LE(fileSize(big), limit);
  EXPECT_FALSE(gzipTestPasses(big));
}

// Every write in the middle succeeds; the stream's end, which zlib writes
// only when the file is closed, does not fit.
TEST_F(GzipWriteFailure, ACloseWhoseLastWriteFailsAnswersFalse) {
  const Bytes data = incompressibleBytes(200000);
  const std::string whole = dir + "/whole.gz";
  {
    GzFileDataWriter writer(nullptr, nullptr, whole.c_str());
    writer.writeBuffered(data.data(), static_cast<int>(data.size()));
    ASSERT_TRUE(writer.close());
  }
  const long long size = fileSize(whole);
  ASSERT_GT(size, static_cast<long long>(data.size()));
  const std::string cut = dir + "/cut.gz";
  const auto child = [&] {
    ASSERT_TRUE(limitFileSize(size - 1));
    GzFileDataWriter writer(nullptr, nullptr, cut.c_str());
    writer.writeBuffered(data.data(), static_cast<int>(data.size()));
    writer.flush();
    EXPECT_FALSE(writer.getError());
    EXPECT_FALSE(writer.close());
    EXPECT_TRUE(writer.getError());
  };
  EXPECT_TRUE(passesInChild(child)) << "the child's failures are listed above";
  EXPECT_EQ(fileSize(cut), size - 1);
  EXPECT_FALSE(gzipTestPasses(cut));
}

}  // namespace
}  // namespace snapshottest
