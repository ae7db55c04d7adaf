// The heap-dump part's swap file: blocks appended and read back by offset,
// and every failure of the file logged and reported to the caller while the
// process lives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/Heapdump.h"
#include "shared/ProfilingSession.h"

namespace {

using agentcoretest::LogCapture;

class SwapFile : public ::testing::Test {
 protected:
  // Each test starts with an empty temp file of its own, so the offsets below can be given as
  // exact numbers counted from 0.
  void SetUp() override { ASSERT_TRUE(part.createTempFile()); }
  std::vector<char> in(long offset, int length) {
    std::vector<char> out(static_cast<size_t>(length));
    // This does not stop the test: a failed read is recorded and the caller's comparison still
    // runs.
    EXPECT_TRUE(part.swapIn(out.data(), length, offset));
    return out;
  }
  // Declared before the part, which takes its address: members are built in this order and
  // destroyed in reverse, so the session outlives the part.
  ProfilingSession session;
  Heapdump part{&session};
};

TEST_F(SwapFile, BlocksAreAppendedAndReadBackByOffset) {
  const std::string ten(10, 'a'), twenty(20, 'b');
  EXPECT_EQ(part.swapOut(ten.data(), 10), 0);
  // The result is where the block begins, which is the file's length before the call: 0, then 10,
  // then 10 + 20 = 30.
  EXPECT_EQ(part.swapOut(twenty.data(), 20), 10);
  EXPECT_EQ(in(10, 20), std::vector<char>(twenty.begin(), twenty.end()));
  // Without data the block is still written, as zeros, so that its place in the file exists.
  EXPECT_EQ(part.swapOut(nullptr, 5), 30);
  EXPECT_EQ(in(30, 5), std::vector<char>(5, 0));
  // An update overwrites in place and returns the bytes written: "xy" at offset 1 turns the
  // leading "aaa" into "axy".
  EXPECT_EQ(part.swapUpdate("xy", 2, 1), 2);
  EXPECT_EQ(in(0, 3), (std::vector<char>{'a', 'x', 'y'}));
  // Length 0 touches nothing, even beyond the end.
  EXPECT_TRUE(part.swapIn(nullptr, 0, 1 << 20));
}

TEST_F(SwapFile, ReaderAndWriterBlocksOnBothSidesOfTheStagingSize) {
  for (int length : {8191, 8192, 20000}) {
    SCOPED_TRACE(length);
    std::vector<char> bytes(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7);
    ByteArrayDataReader reader(bytes.data(), length);
    // The three blocks go into one file, so the offsets are 0, 8191 and 16383, and the later
    // blocks are read from the middle of the file.
    const long offset = part.readDataToSwap(&reader, length);
    ASSERT_GE(offset, 0);
    CharVectorDataWriter writer(nullptr, nullptr);
    EXPECT_TRUE(part.writeDataFromSwap(&writer, length, offset));
    writer.flush();
    EXPECT_EQ(writer.getBytes(), bytes);
  }
}

// Each failure of a block operation: its line, and failure for the caller.
struct Failure {
  const char* name;
  std::function<bool(Heapdump&)> operation;  // true when it reported failure
  const char* line;                          // the start of the logged line
};

class SwapFileFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(SwapFileFailures, AreLoggedAndReportedWhileTheProcessLives) {
  ProfilingSession session;
  Heapdump part(&session);
  ASSERT_TRUE(part.createTempFile());
  // Capturing begins after the temp file exists, so the single line expected below can come only
  // from the operation.
  LogCapture log;
  EXPECT_TRUE(GetParam().operation(part));
  const std::vector<std::string> lines = log.agentLines();
  ASSERT_EQ(lines.size(), 1u) << log.text();
  // A search backwards from position 0 can match only at the start, which makes this a prefix
  // test; the rest of the line may vary.
  EXPECT_EQ(lines[0].rfind(GetParam().line, 0), 0u) << lines[0];
}

// The operations run on a temp file that is still empty, so a read of even 4 bytes at offset 0 is
// past the end. The offset -8 makes the seek itself fail.
const Failure kFailures[] = {
    {"SwapInSeeksBeforeTheStart",
     [](Heapdump& p) {
       char b[4];
       return !p.swapIn(b, 4, -8);
     },
     "Could not seek tmp file to pos -8. Aborting.  Please check your TMP and TMPDIR environment variables."},
    {"SwapInReadsPastTheEnd",
     [](Heapdump& p) {
       char b[4];
       return !p.swapIn(b, 4, 0);
     },
     "Could not read tmp file "},
    {"SwapUpdateSeeksBeforeTheStart", [](Heapdump& p) { return p.swapUpdate("ab", 2, -8) == 0; },
     "Could not seek tmp file. Aborting. Please check your TMP and TMPDIR environment variables."},
    {"WriteFromSwapPastTheEnd",
     [](Heapdump& p) {
       CharVectorDataWriter w(nullptr, nullptr);
       return !p.writeDataFromSwap(&w, 10, 0);
     },
     "Could not read tmp file "},
};

INSTANTIATE_TEST_SUITE_P(Cases, SwapFileFailures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

TEST(SwapFileUnderALimit, ABlockTheDiskDoesNotTakeIsReportedAndTheProcessLives) {
  // The file-size limit belongs to the whole process, so the work is done in a child and the other
  // tests keep their files unlimited.
  const auto child = [] {
    ProfilingSession session;
    Heapdump part(&session);
    ASSERT_TRUE(part.createTempFile());
    ASSERT_TRUE(agentcoretest::limitFileSize(4096));
    LogCapture log;
    const std::vector<char> block(8192, 'x');
    // The limit of 4096 takes half of the 8192 bytes. An append reports this as -1, an update as a
    // count below the length asked for.
    EXPECT_EQ(part.swapOut(block.data(), 8192), -1);
    EXPECT_LT(part.swapUpdate(block.data(), 8192, 0), 8192);
    const std::vector<std::string> lines = log.agentLines();
    ASSERT_EQ(lines.size(), 2u) << log.text();
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("Could not write tmp file ", 0), 0u) << line;
    ASSERT_TRUE(agentcoretest::liftFileSizeLimit());
    // A failed write does not spoil the part: once the limit is lifted the same block is appended.
    EXPECT_GE(part.swapOut(block.data(), 8192), 0);
  };
  EXPECT_TRUE(agentcoretest::passesInChild(child)) << "the child's failures are listed above";
}

}  // namespace
