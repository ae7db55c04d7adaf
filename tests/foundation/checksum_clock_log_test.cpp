// CRC-32 against zlib, the agent clock, and the log and debug file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shared/Counter.h"
#include "shared/Crc32.h"
#include "shared/MessageUtil.h"

namespace {

// Checks the CRC-32 functions against a known value and zlib, the microsecond clock, and the
// message and debug output helpers. A checksum goes through three calls in order: clear a state,
// add byte ranges to it, then read the result out of it. The log tests capture stderr and compare
// the text exactly, while the debug file tests work in a temporary directory made anew per test.
// The debug file behind debugOut is process-wide, so its last test depends on the order in which
// paths are set.
unsigned int crcOf(const void* data, int length) {
  unsigned int state, result;
  clearCRC32(&state);
  addCrc32b(&state, data, length);
  return getCRC32(&result, &state);
}

TEST(Crc32Test, CheckValueInOneAndTwoPieces) {
  EXPECT_EQ(crcOf("", 0), 0u);
  EXPECT_EQ(crcOf("123456789", 9), 0xCBF43926u);

  unsigned int state, result;
  clearCRC32(&state);
  addCrc32b(&state, "1234", 4);
  // A negative count has to add nothing. It sits between the two pieces, so a count wrongly taken
  // as unsigned, or a state reset here, would change the final value.
  addCrc32b(&state, "", -3);
  addCrc32b(&state, "56789", 5);
  EXPECT_EQ(getCRC32(&result, &state), 0xCBF43926u);
  EXPECT_EQ(result, 0xCBF43926u);
  EXPECT_EQ(getCRC32(&result, &state), 0xCBF43926u) << "the state is left unchanged";
}

TEST(Crc32Test, AgreesWithZlibOnRandomBuffersAndSplits) {
  // The fixed seed makes the buffer and the split points repeat from run to run, so a failing
  // length can be reproduced.
  std::mt19937 random(20240611);
  std::vector<unsigned char> data(70000);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
  const int lengths[] = {1, 2, 3, 7, 8, 15, 16, 255, 256, 1000, 4096, 16384, 65537, 70000};
  for (int length : lengths) {
    // The inner call with Z_NULL returns zlib's initial checksum, which the outer call then
    // extends over the data.
    const unsigned long expected = crc32(crc32(0L, Z_NULL, 0), data.data(), length);
    EXPECT_EQ(crcOf(data.data(), length), expected) << length;

    unsigned int state, result;
    clearCRC32(&state);
    int done = 0;
    while (done < length) {
      // Pieces are 1 to 977 bytes long. The minimum of 1 guarantees progress, and the cap makes
      // the last piece end exactly at length.
      const int piece = std::min<int>(length - done, 1 + static_cast<int>(random() % 977));
      addCrc32b(&state, data.data() + done, piece);
      done += piece;
    }
    EXPECT_EQ(getCRC32(&result, &state), expected) << "in pieces, " << length;
  }
}

TEST(CounterTest, FirstReadingLiesInTheFirstSecond) {
  Counter::init();
  const long long first = Counter::getUsec();
  EXPECT_GE(first, 0);
  // The origin is the start of the second of the first reading; the reading
  // itself comes a moment later.
  EXPECT_LT(first, 1000000 + 1000);
  const long long later = Counter::getUsec();
  EXPECT_GE(later, first);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Only a lower bound is checked: the sleep lasts at least 20 ms, which is 20000 us, but a busy
  // machine may stretch it.
  EXPECT_GE(Counter::getUsec() - later, 20000);
}

TEST(MessageUtilTest, OneLineWithPrefix) {
  testing::internal::CaptureStderr();
  MessageUtil::message("Listening on port: %d.", 8849);
  // message appends its own newline even to text that ends in one, hence the empty line in the
  // expected output.
  MessageUtil::message("ends in a newline\n");
  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_EQ(output,
            "Kelmorant> Listening on port: 8849.\n"
            "Kelmorant> ends in a newline\n\n");
}

TEST(MessageUtilTest, LongLinesAreWrittenWhole) {
  const std::string text(5000, 'x');
  testing::internal::CaptureStderr();
  // The bar after the 5000 characters exposes a cut at the end of the line.
  MessageUtil::message("%s|", text.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kelmorant> " + text + "|\n");
}

TEST(MessageUtilTest, LinesOfConcurrentThreadsDoNotInterleave) {
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t] {
      const std::string body(300, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) MessageUtil::message("%d:%s", t, body.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::istringstream lines(testing::internal::GetCapturedStderr());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // 11 characters of prefix, 2 for the digit and colon, 300 of body. The assertion also guards
    // the indexing of line[11] below.
    ASSERT_EQ(line.size(), 11u + 2u + 300u) << line;
    const int t = line[11] - '0';
    EXPECT_EQ(line.substr(0, 13), "Kelmorant> " + std::to_string(t) + ":");
    EXPECT_EQ(line.substr(13), std::string(300, static_cast<char>('a' + t)));
    ++count;
  }
  // 8 threads times 200 messages; a lost or split line would change the count.
  EXPECT_EQ(count, 1600);
}

class DebugFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "kelmorant-debug-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST_F(DebugFileTest, CreatesAPrivateFileAndTruncates) {
  const std::string path = dir_ + "/debug.out";
  {
    std::ofstream old(path);
    old << "old content";
  }
  // Wider permissions are set first, so the 0600 found below proves that opening tightens an
  // existing file's mode too.
  chmod(path.c_str(), 0644);
  FILE* file = MessageUtil::openDebugFile(path.c_str());
  ASSERT_NE(file, nullptr);
  std::fputs("new", file);
  std::fclose(file);
  EXPECT_EQ(readFile(path), "new");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(DebugFileTest, RefusesSymbolicLinksAndNonRegularFiles) {
  const std::string target = dir_ + "/victim";
  {
    std::ofstream victim(target);
    victim << "keep me";
  }
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(MessageUtil::openDebugFile(link.c_str()), nullptr);
  EXPECT_EQ(readFile(target), "keep me");

  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The pipe has no reader, so a plain blocking open for writing would hang here instead of
  // returning.
  EXPECT_EQ(MessageUtil::openDebugFile(fifo.c_str()), nullptr) << "and does not block";

  EXPECT_EQ(MessageUtil::openDebugFile(dir_.c_str()), nullptr);
  EXPECT_EQ(MessageUtil::openDebugFile((dir_ + "/missing/dir/file").c_str()), nullptr);
}

// The debug file proper is process-wide state: opened once, announced once.
TEST_F(DebugFileTest, DebugOutAppendsBackToBackAndAnnouncesOnce) {
  // The failing path comes first, while no debug file is open. The later success shows that a
  // failed attempt does not prevent opening under a new path.
  const std::string missing = dir_ + "/no/such/dir/debug.out";
  MessageUtil::setDebugFilePath(missing.c_str());
  EXPECT_EQ(MessageUtil::getDebugFile(), nullptr);
  MessageUtil::debugOut("dropped %d", 1);

  const std::string path = dir_ + "/debug.out";
  MessageUtil::setDebugFilePath(path.c_str());
  testing::internal::CaptureStderr();
  MessageUtil::debugOut("first %d", 1);
  MessageUtil::debugOut("second %s", "two");
  EXPECT_NE(MessageUtil::getDebugFile(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Kelmorant> writing debug output to " + path + ".\n");
  // The file is read while still open, so debugOut must already have pushed its text out of the
  // stdio buffer. Unlike message, it adds neither prefix nor newline.
  EXPECT_EQ(readFile(path), "first 1second two");
}

}  // namespace
