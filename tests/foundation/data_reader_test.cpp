// Reader details: failure rules, payload bounds, file ends, socket close,
// and the identity remapping that every snapshot reader rests on.
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/ByteArrayDataReader.h"
#include "shared/FileDataReader.h"
#include "shared/SocketDataReader.h"

namespace {

// Exercises the big-endian value readers over memory, files and sockets, and the translation of
// stored identities into new addresses. A read that cannot be satisfied returns the caller's
// default and sets an error flag. For identities, readOldID registers the new address of a record
// under its stored identity, and readUpdatableID fills a pointer slot, deferring it if the record
// has not appeared yet. updateIDs then settles the deferred slots, so it has to follow the reading
// of the records.
TEST(ByteArrayDataReaderTest, AShortPayloadFailsAndStays) {
  const char bytes[] = {1, 2, 3};
  ByteArrayDataReader reader(bytes, 3);
  EXPECT_EQ(reader.readU4(7), 7);
  EXPECT_TRUE(reader.getError());
  EXPECT_EQ(reader.getPosition(), 0) << "nothing was consumed";
  EXPECT_EQ(reader.readByte(9), 9) << "no reading after a failure, though 3 bytes remain";
  EXPECT_EQ(reader.available(), 3);

  reader.setByteArray(bytes, 3);
  EXPECT_FALSE(reader.getError()) << "each payload starts clean";
  EXPECT_EQ(reader.readByte(9), 1);
}

TEST(ByteArrayDataReaderTest, BoundsChecksCannotOverflow) {
  const char bytes[] = {1, 2, 3, 4};
  ByteArrayDataReader reader(bytes, 4);
  // Moves the position to 1, so that a bounds check computing position plus INT_MAX would
  // overflow.
  reader.readByte(0);
  char sink[8];
  EXPECT_EQ(reader.mdRead(sink, INT_MAX), -1);
  EXPECT_TRUE(reader.getError());
  reader.setByteArray(bytes, 4);
  EXPECT_EQ(reader.mdRead(sink, -1), -1);
  reader.setByteArray(nullptr, 0);
  EXPECT_EQ(reader.readByte(5), 5);
  // A negative payload length counts as empty, so reads fall back to their defaults.
  ByteArrayDataReader negative(bytes, -1);
  EXPECT_EQ(negative.available(), 0);
  EXPECT_EQ(negative.readByte(6), 6);
}

TEST(ByteArrayDataReaderTest, ValuesAndStrings) {
  const unsigned char bytes[] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
                                 0xFF, 0xFE, 0x00, 0x03, 'x', 'y'};
  // The 16 bytes hold an empty string (length 0), the eight-byte value -2, the two-byte value
  // 0xFFFE, and a string that claims 3 characters but has 2 left.
  ByteArrayDataReader reader(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  char* empty = reader.readString("default");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "") << "a new empty string, not the default";
  // A string that was read is a new array owned by the caller and released with delete[].
  delete[] empty;
  EXPECT_EQ(reader.readJLong(0), -2);
  EXPECT_EQ(reader.readU2(0), static_cast<short>(0xFFFE));
  const char* fallback = "fallback";
  // The comparison is by pointer: on failure the default itself comes back, not a copy, so a
  // caller must not delete it blindly.
  EXPECT_EQ(reader.readString(fallback), fallback) << "the string was cut short";
  EXPECT_TRUE(reader.getError());
}

TEST(ByteArrayDataReaderTest, LengthsAreUnsigned) {
  std::vector<char> bytes(2 + 40000, 'z');
  // 40000 is 0x9C40, stored high byte first as 0x9C, 0x40. Taken as a signed short, the length
  // would be -25536.
  bytes[0] = static_cast<char>(40000 >> 8);
  bytes[1] = static_cast<char>(40000 & 0xFF);
  ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
  char* text = reader.readString(nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::strlen(text), 40000u);
  delete[] text;
}

TEST(ByteArrayDataReaderDeathTest, SetBackBeyondTheStartAsserts) {
  const char bytes[] = {1, 2, 3, 4};
  ByteArrayDataReader reader(bytes, 4);
  reader.readU2(0);
  // From position 2 one step back leads to 1, so the next byte read is 2 and the position is 2
  // again. Going back 3 would then pass the start.
  EXPECT_EQ(reader.setBack(1), 1);
  EXPECT_EQ(reader.readByte(0), 2);
  EXPECT_DEATH(reader.setBack(3), "count <= _position");
}

TEST(FileDataReaderTest, DeliversOnlyWhatTheFileHeld) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::vector<char> content(10000);
  // Each byte is the low byte of its offset, so expected values below can be computed from the
  // offsets alone.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i);
  std::fwrite(content.data(), 1, content.size(), file);
  std::rewind(file);

  FileDataReader reader(file);
  std::vector<char> got(12000, 0);
  EXPECT_EQ(reader.readFully(got.data(), 12000), 10000);
  EXPECT_TRUE(reader.getError()) << "the end of the file";
  EXPECT_TRUE(std::equal(content.begin(), content.end(), got.begin()));
  EXPECT_EQ(reader.getPosition(), 10000L);

  // The first reader left the shared FILE at its end and has its error flag set, so a fresh reader
  // seeks to an absolute offset.
  FileDataReader again(file);
  EXPECT_EQ(again.seek(8190), 0);
  EXPECT_EQ(again.getPosition(), 8190L);
  // Offsets 8190 to 8193 have the low bytes FE, FF, 00, 01, so the result is 0xFEFF0001 and the
  // read crosses offset 8192.
  EXPECT_EQ(again.readU4(-1), (static_cast<unsigned char>(8190 & 0xFF) << 24) |
                                  (static_cast<unsigned char>(8191 & 0xFF) << 16) |
                                  (static_cast<unsigned char>(8192 & 0xFF) << 8) |
                                  static_cast<unsigned char>(8193 & 0xFF));
  EXPECT_EQ(again.seek(9998), 0);
  EXPECT_EQ(again.readU2(-1), static_cast<short>(((9998 & 0xFF) << 8) | (9999 & 0xFF)));
  EXPECT_EQ(again.readByte(77), 77);
  EXPECT_TRUE(again.getError());
  std::fclose(file);
}

TEST(SocketDataReaderTest, APeerThatClosesFailsTheNextRead) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const char bytes[] = {0, 0, 0, 5, 1};
  // Bytes written before the close remain readable: four make the value 5, and one is left, too
  // few for the next two-byte read.
  ASSERT_EQ(::write(sockets[1], bytes, sizeof(bytes)), 5);
  ::close(sockets[1]);
  SocketDataReader reader(sockets[0]);
  EXPECT_EQ(reader.readU4(-1), 5);
  EXPECT_EQ(reader.readU2(-3), -3) << "one byte, then the end";
  EXPECT_TRUE(reader.getError());
  EXPECT_EQ(reader.available(), 0);
  ::close(sockets[0]);
}

// Identities of a stream written by an earlier process, in native order.
class IdStream {
 public:
  explicit IdStream(int width) : width_(width) {}
  // Appends one identity and returns the stream for chaining. Width 4 keeps the low 32 bits;
  // copying from memory gives the host's byte order.
  IdStream& id(unsigned long long value) {
    if (width_ == 4) {
      const unsigned int narrow = static_cast<unsigned int>(value);
      append(&narrow, 4);
    } else {
      append(&value, 8);
    }
    return *this;
  }
  const char* data() const { return bytes_.data(); }
  int size() const { return static_cast<int>(bytes_.size()); }

 private:
  void append(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    bytes_.insert(bytes_.end(), c, c + n);
  }
  int width_;
  std::vector<char> bytes_;
};

class IdRemappingTest : public testing::TestWithParam<int> {};

TEST_P(IdRemappingTest, ForwardReferencesArePatchedAndMissingOnesBecomeNull) {
  const int width = GetParam();
  // The variables merely lend distinct addresses to stand for newly created records; their values
  // play no part.
  int recordR = 0, recordS = 0, recordT = 0;
  // A reference to R before R, a reference to S after S, R itself, a
  // reference to a record that never appears, a null reference.
  IdStream stream(width);
  stream.id(0x1000).id(0x2000).id(0x2000).id(0x1000).id(0x3000).id(0).id(0x2000).id(0x1000);
  ByteArrayDataReader reader(stream.data(), stream.size());
  reader.enableIDUpdate(true, width);

  // A start value other than null and 0x1000 makes it visible that the slot is overwritten with
  // the raw identity.
  void* toR = reinterpret_cast<void*>(1);
  reader.readUpdatableID(&toR);
  EXPECT_EQ(toR, reinterpret_cast<void*>(0x1000)) << "the raw identity waits";
  EXPECT_EQ(reader.readOldID(&recordS), reinterpret_cast<void*>(0x2000));
  void* toS = nullptr;
  reader.readUpdatableID(&toS);
  EXPECT_EQ(toS, &recordS) << "resolved at once";
  EXPECT_EQ(reader.readOldID(&recordR), reinterpret_cast<void*>(0x1000));
  void* toNothing = nullptr;
  reader.readUpdatableID(&toNothing);
  void* toNull = &recordT;
  reader.readUpdatableID(&toNull);
  EXPECT_EQ(toNull, nullptr) << "identity 0 stores 0 and defers nothing";
  // readAndUpdateID returns the new address directly and has no slot to patch later, so the record
  // must have been registered before.
  EXPECT_EQ(reader.readAndUpdateID(), &recordS);
  EXPECT_EQ(reader.readOldID(&recordT), reinterpret_cast<void*>(0x1000));

  // The deferred slots are written through their addresses here, so they must still be alive. The
  // slot for 0x3000, which no record claimed, becomes null.
  reader.updateIDs();
  EXPECT_EQ(toR, &recordT) << "the later record for an identity wins";
  EXPECT_EQ(toS, &recordS);
  EXPECT_EQ(toNothing, nullptr);
  EXPECT_FALSE(reader.getError());
  // The entries are 0x1000 and 0x2000: registering 0x1000 a second time replaced its entry, and
  // unresolved or null identities add none.
  EXPECT_EQ(reader.getOldToNewPointer()->size(), 2);
  EXPECT_EQ(reader.getOldToNewPointer64(), nullptr);
  EXPECT_FALSE(reader.is64MapUsed());
}

INSTANTIATE_TEST_SUITE_P(Widths, IdRemappingTest, testing::Values(4, 8),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "ByteIds";
                         });

TEST(IdRemappingTest, WithUpdateOffIdentitiesStayRaw) {
  IdStream stream(8);
  stream.id(0x1000).id(0x1000).id(0x1000);
  ByteArrayDataReader reader(stream.data(), stream.size());
  // Without enableIDUpdate there is no map, and identities are read at 8 bytes. Slots then keep
  // the stored value, while readAndUpdateID yields null.
  EXPECT_EQ(reader.getOldToNewPointer(), nullptr);
  int record = 0;
  EXPECT_EQ(reader.readOldID(&record), reinterpret_cast<void*>(0x1000));
  void* slot = nullptr;
  reader.readUpdatableID(&slot);
  EXPECT_EQ(slot, reinterpret_cast<void*>(0x1000));
  EXPECT_EQ(reader.readAndUpdateID(), nullptr);
}

TEST(IdRemappingTest, EnablingAgainForgetsTheEarlierFile) {
  IdStream stream(8);
  stream.id(0x1000).id(0x1000);
  ByteArrayDataReader reader(stream.data(), stream.size());
  reader.enableIDUpdate(true, 8);
  int record = 0;
  reader.readOldID(&record);
  // Enabling again drops the registration made above, so the second 0x1000 no longer resolves to
  // record.
  reader.enableIDUpdate(true, 8);
  EXPECT_EQ(reader.readAndUpdateID(), nullptr);
}

TEST(IdRemappingTest, OnlyWidthsFourAndEight) {
  for (int width : {0, 1, 2, 3, 5, 16, -8}) {
    IdStream stream(8);
    stream.id(0x1000);
    ByteArrayDataReader reader(stream.data(), stream.size());
    // A refused width sets the error flag and leaves the width at 8, and the read below returns
    // null although 8 bytes are present.
    reader.enableIDUpdate(true, width);
    EXPECT_TRUE(reader.getError()) << width;
    EXPECT_EQ(reader.getIDWidth(), 8);
    EXPECT_EQ(reader.readVarID(), nullptr);
  }
}

}  // namespace
