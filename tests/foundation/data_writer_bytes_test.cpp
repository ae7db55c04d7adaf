// The exact bytes and chunks the writers produce.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/CharVectorDataWriter.h"
#include "shared/DataWriter.h"
#include "shared/FileDataWriter.h"
#include "shared/GzFileDataWriter.h"
#include "shared/SocketDataWriter.h"

namespace {

// Pins down the exact bytes the writers produce and how they are cut into chunks. Writes gather in
// a 16384-byte buffer that goes to the sink, mdSend, when a later write needs room or flush is
// called. ChunkRecorder replaces the sink and keeps each chunk, so tests can check both content
// and boundaries. The file, socket and gzip writers are then tested on real descriptors, mainly
// for the error flag, which shows up once buffered bytes are actually sent.
typedef std::vector<unsigned char> Bytes;

// Keeps every chunk handed to the sink, one entry per mdSend call.
class ChunkRecorder : public DataWriter {
 public:
  ChunkRecorder() : DataWriter(nullptr, nullptr) {}
  // Copies the bytes, since the pointer is just lent for the call, and returns the full length to
  // report a complete send.
  int mdSend(const void* data, int length) override {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    chunks.emplace_back(bytes, bytes + length);
    return length;
  }
  // Flushes first, because bytes still in the buffer are not among the chunks yet. The chunks stay
  // recorded, so a second call returns the earlier bytes again.
  Bytes all() {
    flush();
    Bytes joined;
    for (const Bytes& chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
    return joined;
  }
  std::vector<Bytes> chunks;
};

// Takes the bytes as they lie in memory, so expectations for identities follow the host's byte
// order, unlike the big-endian integers.
Bytes nativeBytes(const void* value, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(value);
  return Bytes(p, p + size);
}

struct BytesCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*write)(DataWriter&);
  Bytes expected;
};

TEST(DataWriterBytesTest, Primitives) {
  // Integers go out high byte first, strings behind a two-byte length. Null strings and negative
  // counts become length 0. writeBuffered adds no length and passes zero bytes through.
  const BytesCase cases[] = {
      {"byte", [](DataWriter& w) { w.writeByte(0xAB); }, {0xAB}},
      {"u2", [](DataWriter& w) { w.writeU2(static_cast<short>(0xCAFE)); }, {0xCA, 0xFE}},
      {"u4", [](DataWriter& w) { w.writeU4(0x01020304); }, {1, 2, 3, 4}},
      {"u4 negative", [](DataWriter& w) { w.writeU4(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"jlong 1", [](DataWriter& w) { w.writeJLong(1); }, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"jlong -2", [](DataWriter& w) { w.writeJLong(-2); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"jlong halves", [](DataWriter& w) { w.writeJLong(0x0102030405060708LL); },
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"null string", [](DataWriter& w) { w.writeString(nullptr); }, {0, 0}},
      {"empty string", [](DataWriter& w) { w.writeString(""); }, {0, 0}},
      {"string", [](DataWriter& w) { w.writeString("37"); }, {0, 2, '3', '7'}},
      {"counted null", [](DataWriter& w) { w.writeString(nullptr, 5); }, {0, 0}},
      {"counted", [](DataWriter& w) { w.writeString("abcdef", 3); }, {0, 3, 'a', 'b', 'c'}},
      {"counted negative", [](DataWriter& w) { w.writeString("abc", -4); }, {0, 0}},
      {"buffered", [](DataWriter& w) { w.writeBuffered("\x01\x00\x02", 3); }, {1, 0, 2}},
  };
  for (const BytesCase& c : cases) {
    ChunkRecorder writer;
    c.write(writer);
    EXPECT_EQ(writer.all(), c.expected) << c.name;
    EXPECT_FALSE(writer.getError());
  }
}

TEST(DataWriterBytesTest, LongStrings) {
  const std::string text(70000, 'q');
  ChunkRecorder modulo;
  // Without a count the length wraps to 16 bits: 70000 - 65536 = 4464. Just that many characters
  // follow, so prefix and content still agree.
  modulo.writeString(text.c_str());
  Bytes bytes = modulo.all();
  ASSERT_EQ(bytes.size(), 2u + 4464u);
  EXPECT_EQ(bytes[0], 4464 >> 8);
  EXPECT_EQ(bytes[1], 4464 & 0xFF);

  ChunkRecorder clamped;
  // With an explicit count the length is capped at 65535 instead of wrapping.
  clamped.writeString(text.c_str(), 70000);
  bytes = clamped.all();
  ASSERT_EQ(bytes.size(), 2u + 65535u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);

  ChunkRecorder exact;
  exact.writeString(text.c_str(), 65535);
  EXPECT_EQ(exact.all().size(), 2u + 65535u);
}

TEST(DataWriterBytesTest, IdentitiesInNativeOrder) {
  void* pointer = reinterpret_cast<void*>(0x1122334455667788ULL);
  ChunkRecorder writer;
  writer.writeID(pointer);
  EXPECT_EQ(writer.all(), nativeBytes(&pointer, 8));

  ChunkRecorder wide;
  const long long id = 0x0102030405060708LL;
  wide.writeID64(id);
  wide.writeID(pointer, 8);
  Bytes expected = nativeBytes(&id, 8);
  const Bytes pointerBytes = nativeBytes(&pointer, 8);
  expected.insert(expected.end(), pointerBytes.begin(), pointerBytes.end());
  EXPECT_EQ(wide.all(), expected);

  ChunkRecorder narrow;
  // Four-byte identities take the low half of the pointer, here 0x55667788.
  narrow.writeID(pointer, 4);
  // With a low half of zero the high half is written instead, here 0xAABBCCDD, so the identity
  // does not collapse to null.
  narrow.writeID(reinterpret_cast<void*>(0xAABBCCDD00000000ULL), 4);
  const unsigned int low = 0x55667788u, high = 0xAABBCCDDu;
  expected = nativeBytes(&low, 4);
  const Bytes highBytes = nativeBytes(&high, 4);
  expected.insert(expected.end(), highBytes.begin(), highBytes.end());
  EXPECT_EQ(narrow.all(), expected);
}

TEST(DataWriterBytesDeathTest, OtherIdentityWidthsAreBrokenInvariants) {
  ChunkRecorder writer;
  // The pattern is a regular expression matched against the assertion's text, hence the escapes.
  // Rewording that condition in the writer breaks this test.
  EXPECT_DEATH(writer.writeID(nullptr, 3), "length == 4 && sizeof\\(void\\*\\) == 8");
}

TEST(DataWriterBytesTest, JLongSplitsAtTheBufferEdge) {
  ChunkRecorder writer;
  // 16380 bytes leave room for 4. The eight-byte value goes out as two halves: the first fills the
  // buffer to 16384, the second forces the flush and stays buffered.
  const Bytes filler(16380, 0x5A);
  writer.writeBuffered(filler.data(), 16380);
  writer.writeJLong(0x0102030405060708LL);
  ASSERT_EQ(writer.chunks.size(), 1u);
  ASSERT_EQ(writer.chunks[0].size(), 16384u);
  EXPECT_EQ(Bytes(writer.chunks[0].end() - 4, writer.chunks[0].end()), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(writer.getBufferedLength(), 4);
  writer.flush();
  EXPECT_EQ(writer.chunks[1], (Bytes{5, 6, 7, 8}));
}

TEST(DataWriterBytesTest, BlocksLargerThanTheBufferBypassIt) {
  ChunkRecorder writer;
  const Bytes small(100, 1), large(20000, 2);
  writer.writeBuffered(small.data(), 100);
  // 20000 exceeds the buffer size, so the block is sent directly. The 100 waiting bytes must go
  // first or the stream would be out of order.
  writer.writeBuffered(large.data(), 20000);
  ASSERT_EQ(writer.chunks.size(), 2u);
  EXPECT_EQ(writer.chunks[0], small);
  EXPECT_EQ(writer.chunks[1], large);
  EXPECT_EQ(writer.getBufferedLength(), 0);

  // A block that fits the buffer's size but not its rest goes after the
  // buffered bytes, through the buffer.
  writer.writeBuffered(small.data(), 100);
  const Bytes block(16300, 3);
  // 100 + 16300 = 16400 is 16 too many, so the waiting 100 bytes are sent and the block takes the
  // emptied buffer.
  writer.writeBuffered(block.data(), 16300);
  ASSERT_EQ(writer.chunks.size(), 3u);
  EXPECT_EQ(writer.chunks[2], small);
  EXPECT_EQ(writer.getBufferedLength(), 16300);
}

TEST(DataWriterBytesTest, AFullBufferWaitsForTheNextWrite) {
  ChunkRecorder writer;
  writer.flush();
  EXPECT_TRUE(writer.chunks.empty()) << "an empty flush sends nothing";
  const Bytes full(16384, 9);
  // Filling the buffer exactly sends nothing; the flush happens when the next byte finds no room.
  writer.writeBuffered(full.data(), 16384);
  EXPECT_TRUE(writer.chunks.empty());
  writer.writeByte(1);
  ASSERT_EQ(writer.chunks.size(), 1u);
  EXPECT_EQ(writer.chunks[0].size(), 16384u);
  EXPECT_EQ(writer.getBufferedLength(), 1);
}

TEST(DataWriterBytesTest, PacketHeaderOnlyWhenSwitchedOn) {
  ChunkRecorder writer;
  writer.writeByte(7);
  writer.flush();
  ASSERT_EQ(writer.chunks.size(), 1u) << "no header by default";
  // Drops the chunk from the first part so that the indexes below start at the first packet.
  writer.chunks.clear();

  writer.setWritePacketSize(true);
  EXPECT_TRUE(writer.chunks.empty()) << "switching on sends nothing";
  const Bytes ten(10, 4);
  writer.writeBuffered(ten.data(), 10);
  writer.flush();
  // Switching off sends a closing 0 byte at once, without a flush. A packet is thus a 1, the
  // big-endian length 10 and the payload, and the 0 ends the sequence.
  writer.setWritePacketSize(false);
  ASSERT_EQ(writer.chunks.size(), 4u);
  EXPECT_EQ(writer.chunks[0], (Bytes{1}));
  EXPECT_EQ(writer.chunks[1], (Bytes{0, 0, 0, 10}));
  EXPECT_EQ(writer.chunks[2], ten);
  EXPECT_EQ(writer.chunks[3], (Bytes{0}));
}

TEST(DataWriterBytesTest, WriteDataByHandle) {
  CharVectorDataWriter writer(nullptr, nullptr);
  signed char bytes[] = {1, 2, -1};
  // The handle is the writer's address as an integer. The call also flushes, so the bytes arrive
  // in the vector without further action.
  DataWriter::writeData(reinterpret_cast<long long>(&writer), bytes, 3);
  EXPECT_EQ(writer.getBufferedLength(), 0) << "flushed";
  EXPECT_EQ(writer.getBytes(), (std::vector<char>{1, 2, -1}));
  // A zero handle must be ignored; the test passes if the call returns.
  DataWriter::writeData(0, bytes, 3);
}

TEST(FileDataWriterTest, RunningCrc32) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  FileDataWriter writer(nullptr, nullptr, file);
  writer.writeString("ignored");
  // Starts the checksum here. The 9 bytes before it, a two-byte length and 7 letters, must stay
  // out even though the test has not flushed them.
  writer.resetCRC32();
  writer.writeBuffered("1234", 4);
  // 9 earlier bytes plus 4 make 13, so the position covers bytes written without an explicit
  // flush.
  EXPECT_EQ(writer.getPos(), 13L);
  writer.writeBuffered("56789", 5);
  EXPECT_EQ(writer.getCRC32(), 0xCBF43926u);
  EXPECT_EQ(writer.getCRC32(), 0xCBF43926u) << "reading it changes nothing";
  EXPECT_EQ(writer.seek(0, SEEK_SET), 0);
  EXPECT_EQ(writer.getPos(), 0L);
  EXPECT_FALSE(writer.getError());
  std::fclose(file);
}

TEST(FileDataWriterTest, ShortWriteSetsTheErrorFlag) {
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Linux fails writes to /dev/full for lack of space. Without turning off stdio buffering, the
  // four bytes would be accepted and the failure surface only at fclose.
  std::setvbuf(full, nullptr, _IONBF, 0);
  FileDataWriter writer(nullptr, nullptr, full);
  writer.writeU4(1);
  writer.flush();
  EXPECT_TRUE(writer.getError());
  std::fclose(full);
}

TEST(SocketDataWriterTest, VanishedPeerSetsTheFlagWithoutSignal) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ::close(sockets[1]);
  SocketDataWriter writer(nullptr, nullptr, sockets[0]);
  writer.writeU4(1);
  writer.flush();  // would raise SIGPIPE and end the test without MSG_NOSIGNAL
  EXPECT_TRUE(writer.getError());
  ::close(sockets[0]);
}

TEST(GzFileDataWriterTest, UnopenableFileFailsAtOnce) {
  testing::internal::CaptureStderr();
  // The constructor itself reports the failed open and sets the flag. Later writes must be
  // tolerated, and close returns false.
  GzFileDataWriter writer(nullptr, nullptr, "/nonexistent-dir/for/sure/snapshot.gz");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kelmorant> error\n");
  EXPECT_TRUE(writer.getError());
  writer.writeU4(5);
  writer.flush();
  EXPECT_FALSE(writer.close());
}

TEST(GzFileDataWriterTest, CloseReportsALostTail) {
  // This device opens without error, so the flag is still clear here. The short text stays in
  // memory until close pushes it out, which makes the result of close the place where the loss is
  // seen.
  GzFileDataWriter writer(nullptr, nullptr, "/dev/full");
  ASSERT_FALSE(writer.getError());
  writer.writeString("a snapshot that cannot reach the disk");
  EXPECT_FALSE(writer.close());
  EXPECT_TRUE(writer.getError());
}

}  // namespace
