// Every primitive written by each writer is read back by the matching reader:
// socket (a real socketpair), plain file, gzip file, byte array over the
// growing vector. Reads past the end answer the caller's defaults.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/ByteArrayDataReader.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/FileDataReader.h"
#include "shared/FileDataWriter.h"
#include "shared/GzFileDataReader.h"
#include "shared/GzFileDataWriter.h"
#include "shared/SocketDataReader.h"
#include "shared/SocketDataWriter.h"

namespace {

// Longer than the 65535 bytes a two-byte length can tell, so the script reaches both the wrapped
// and the clamped length. The repeating alphabet makes a shifted or lost byte visible.
const std::string kLongText = [] {
  std::string text(70000, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}();
// As 7 is odd, i * 7 cut to a byte runs through all 256 values, so zero bytes and bytes above 127
// are covered.
const std::vector<char> kBlock = [] {
  std::vector<char> block(20000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  return block;
}();
void* const kPointer = reinterpret_cast<void*>(0x00007F1234567890ULL);

// The stream carries no type marks, so checkScript must read in exactly this order and with the
// same widths; a change here needs its counterpart there.
void writeScript(DataWriter& w) {
  w.writeByte(0);
  w.writeByte(255);
  w.writeU2(0);
  w.writeU2(static_cast<short>(0xFFFF));
  w.writeU2(0x1234);
  w.writeU4(0);
  w.writeU4(-1);
  w.writeU4(0x7FFFFFFF);
  w.writeJLong(static_cast<long long>(0x8000000000000000ULL));
  w.writeJLong(0x7FFFFFFFFFFFFFFFLL);
  w.writeJLong(-2);
  // A null string and an empty one read back alike, as an empty string.
  w.writeString(nullptr);
  w.writeString("");
  w.writeString("hello");
  w.writeString(kLongText.c_str());         // length modulo 65536: 4464
  w.writeString(kLongText.c_str(), 70000);  // clamped to 65535
  w.writeString(kLongText.c_str(), 65535);
  w.writeString("abc", 2);
  w.writeID(kPointer);
  w.writeID64(0x0102030405060708LL);
  w.writeID(kPointer, 4);
  w.writeBuffered(kBlock.data(), static_cast<int>(kBlock.size()));
  // A last known byte after the block shows whether the reader stopped exactly at the block's end.
  w.writeByte(42);
}

// Null is passed as the default, so a null result can only mean a failed read. The text of a
// successful read is an array the caller must delete[]. The ASSERT leaves only this helper, not
// the calling test.
void expectString(DataReader& r, const std::string& expected) {
  char* text = r.readString(nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::strlen(text), expected.size());
  EXPECT_EQ(std::string(text), expected);
  delete[] text;
}

void checkScript(DataReader& r) {
  // The defaults passed here differ from the expected values, so a read that fails and answers its
  // default cannot pass for a good one.
  EXPECT_EQ(r.readByte(9), 0);
  EXPECT_EQ(r.readByte(9), 255);
  EXPECT_EQ(r.readU2(9), 0);
  EXPECT_EQ(r.readU2(9), static_cast<short>(0xFFFF));
  EXPECT_EQ(r.readU2(9), 0x1234);
  EXPECT_EQ(r.readU4(9), 0);
  EXPECT_EQ(r.readS4(9), -1);
  EXPECT_EQ(r.readU4(9), 0x7FFFFFFF);
  EXPECT_EQ(r.readJLong(9), static_cast<long long>(0x8000000000000000ULL));
  EXPECT_EQ(r.readJLong(9), 0x7FFFFFFFFFFFFFFFLL);
  EXPECT_EQ(r.readJLong(9), -2);
  expectString(r, "");
  expectString(r, "");
  expectString(r, "hello");
  // The length alone wraps to 70000 - 65536 = 4464, and no more than that many characters may be
  // in the stream, or each later read would be off.
  expectString(r, kLongText.substr(0, 4464));
  expectString(r, kLongText.substr(0, 65535));
  expectString(r, kLongText.substr(0, 65535));
  expectString(r, "ab");
  EXPECT_EQ(r.readID(nullptr), kPointer);
  EXPECT_EQ(r.readID(nullptr), reinterpret_cast<void*>(0x0102030405060708LL));
  // The id was written with four bytes, so the reader has to be set to that width first; it yields
  // the low half of kPointer. The width is set back to 8 afterwards.
  r.enableIDUpdate(false, 4);
  EXPECT_EQ(r.readVarID(), reinterpret_cast<void*>(0x34567890ULL));
  r.enableIDUpdate(false, 8);
  std::vector<char> block(kBlock.size());
  EXPECT_EQ(r.readFully(block.data(), static_cast<int>(block.size())),
            static_cast<int>(block.size()));
  EXPECT_EQ(block, kBlock);
  EXPECT_EQ(r.readByte(9), 42);
  EXPECT_FALSE(r.getError());

  // Past the end: defaults, and the flag sticks.
  EXPECT_EQ(r.readU4(7), 7);
  EXPECT_TRUE(r.getError());
  EXPECT_EQ(r.readByte(9), 9);
  EXPECT_EQ(r.readJLong(-5), -5);
  const char* fallback = "fallback";
  // Since the default itself comes back, a caller that frees its strings has to compare with the
  // default before delete[].
  EXPECT_EQ(r.readString(fallback), fallback) << "the default itself, not a copy";
  EXPECT_EQ(r.readID(kPointer), kPointer);
  EXPECT_EQ(r.readVarID(), nullptr);
  char byte;
  EXPECT_EQ(r.readFully(&byte, 1), 0);
}

class StreamRoundTripTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so it needs a writable buffer and the final name is in
    // pattern afterwards.
    std::string pattern = testing::TempDir() + "kelmorant-streams-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(StreamRoundTripTest, ByteArrayOverTheGrowingVector) {
  CharVectorDataWriter writer(nullptr, nullptr);
  writeScript(writer);
  writer.flush();
  EXPECT_FALSE(writer.getError());
  // The address is taken after the last write, because a vector that grows may move its bytes.
  ByteArrayDataReader reader(writer.getBytes().data(), static_cast<int>(writer.getBytes().size()));
  checkScript(reader);
  EXPECT_EQ(reader.available(), 0);
}

TEST_F(StreamRoundTripTest, PlainFile) {
  // Opened for update so that one FILE serves both directions. C requires a flush or a reposition
  // between writing and reading, which the rewind below provides.
  FILE* file = std::fopen((dir_ + "/plain").c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  FileDataWriter writer(nullptr, nullptr, file);
  writeScript(writer);
  writer.flush();
  EXPECT_FALSE(writer.getError());
  // Measured after the flush, so that bytes still held by the writer are counted, and before the
  // rewind resets the position.
  const long written = std::ftell(file);
  std::rewind(file);
  FileDataReader reader(file);
  checkScript(reader);
  // Its owner keeps the length, so the position tells: every byte was
  // handed out and the reads past the end did not move it.
  EXPECT_EQ(reader.getPosition(), written);
  std::fclose(file);
}

TEST_F(StreamRoundTripTest, GzipFile) {
  const std::string path = dir_ + "/snapshot.gz";
  GzFileDataWriter writer(nullptr, nullptr, path.c_str());
  writeScript(writer);
  // Closing completes the gzip stream with its trailer; a reader opened earlier could meet a
  // truncated file.
  EXPECT_TRUE(writer.close());
  GzFileDataReader reader(path.c_str());
  EXPECT_FALSE(reader.getError());
  checkScript(reader);
  EXPECT_EQ(reader.available(), 0) << "the failed read past the end leaves nothing available";
}

TEST_F(StreamRoundTripTest, Socket) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  // Starts as true so that a peer which never reaches its assignment counts as failed.
  bool writeFailed = true;
  // The script is over 150000 bytes, which may exceed what the socket buffers hold. Writing and
  // reading on one thread could then block for good.
  std::thread peer([&] {
    SocketDataWriter writer(nullptr, nullptr, sockets[1]);
    writeScript(writer);
    // Buffered bytes must be out before the descriptor is closed; the close then gives the reader
    // the end of stream that its reads past the end need.
    writer.flush();
    writeFailed = writer.getError();
    ::close(sockets[1]);
  });
  SocketDataReader reader(sockets[0]);
  checkScript(reader);
  EXPECT_EQ(reader.available(), 0) << "the failed read past the end leaves nothing available";
  // The join comes before writeFailed is read, since the other thread writes it without a lock.
  peer.join();
  EXPECT_FALSE(writeFailed);
  ::close(sockets[0]);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST_F(StreamRoundTripTest, GzipFileIsWhatTheSystemGzipUnpacksToThePlainBytes) {
  FILE* plain = std::fopen((dir_ + "/plain").c_str(), "wb");
  ASSERT_NE(plain, nullptr);
  FileDataWriter fileWriter(nullptr, nullptr, plain);
  writeScript(fileWriter);
  fileWriter.flush();
  std::fclose(plain);

  GzFileDataWriter gzWriter(nullptr, nullptr, (dir_ + "/packed.gz").c_str());
  writeScript(gzWriter);
  ASSERT_TRUE(gzWriter.close());

  // Unpacking with an outside program checks the format itself; a writer and reader sharing the
  // same mistake would pass the round trip above.
  ASSERT_EQ(std::system(("gzip -dc " + dir_ + "/packed.gz > " + dir_ + "/unpacked").c_str()), 0);
  const std::string expected = readFile(dir_ + "/plain");
  // The long strings and the block alone make 4464 + 2 * 65535 + 20000 = 155534 bytes. The bound
  // keeps two empty files from passing as equal.
  EXPECT_GT(expected.size(), 150000u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print both contents.
  EXPECT_TRUE(readFile(dir_ + "/unpacked") == expected);
}

TEST_F(StreamRoundTripTest, GzipReaderPositions) {
  const std::string path = dir_ + "/positions.gz";
  GzFileDataWriter writer(nullptr, nullptr, path.c_str());
  for (int i = 0; i < 1000; ++i) writer.writeU4(i);
  ASSERT_TRUE(writer.close());
  GzFileDataReader reader(path.c_str());
  EXPECT_EQ(reader.readU4(-1), 0);
  EXPECT_EQ(reader.getPos(), 4L);
  // Positions count unpacked bytes. Each number takes four and equals its index, so offset 1600
  // must give 400 and, after going back, offset 4 must give 1.
  EXPECT_EQ(reader.seek(400 * 4), 1600L);
  EXPECT_EQ(reader.readU4(-1), 400);
  EXPECT_EQ(reader.seek(4), 4L);
  EXPECT_EQ(reader.readU4(-1), 1);

  // A file that cannot be opened shows in the error flag, and reads then answer their defaults.
  GzFileDataReader missing((dir_ + "/missing.gz").c_str());
  EXPECT_TRUE(missing.getError());
  EXPECT_EQ(missing.readU4(3), 3);
}

}  // namespace
