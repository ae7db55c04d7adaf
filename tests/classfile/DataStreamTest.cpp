/*
 * Exercises the byte reader, the byte writer and the log used for class files. Reads past the end
 * do not fail at once: they deliver fill values and set an overrun flag, so the tests check the
 * value, the position and the flag together. The writer is checked by comparing its whole buffer
 * with expected bytes, and by its capacity as it grows. The log tests capture the output streams
 * to see where each level goes and how its line looks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"

using dravencor::DataInput;
using dravencor::DataOutput;
using dravencor::Log;

namespace {

// Copies the buffer as unsigned bytes, so values such as 0xAB compare as written and the result
// does not depend on the writer's storage.
std::vector<unsigned char> written(const DataOutput& out) {
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(out.getBuffer());
  return std::vector<unsigned char>(begin, begin + out.getSize());
}

// Each missing byte reads as 0xFF. That gives 255 for an unsigned byte, 65535 for an unsigned
// short, true for a boolean and -1 for signed types, while the position stays at 0.
TEST(ClassFileDataInputTest, ExhaustedInputAnswersFillValuesAndFlagsTheOverrun) {
  char none = 0;
  DataInput in(&none, 0);
  EXPECT_FALSE(in.hasOverrun());
  EXPECT_EQ(-1, in.read());
  EXPECT_EQ(255, in.readUnsignedByte());
  EXPECT_TRUE(in.readBoolean());
  EXPECT_EQ(65535, in.readUnsignedShort());
  EXPECT_EQ(-1, in.readShort());
  EXPECT_EQ(-1, in.readInt());
  EXPECT_EQ(-1, in.readLong());
  EXPECT_EQ(0, in.getBytesRead());
  EXPECT_TRUE(in.hasOverrun());
}

// The available byte keeps its place as the high byte and the fill supplies the low one: 0x12 and
// 0xFF give 0x12FF. The position counts the one real byte.
TEST(ClassFileDataInputTest, PartlyExhaustedValuesFillOnlyTheMissingBytes) {
  char bytes[] = {0x12};
  DataInput in(bytes, 1);
  EXPECT_EQ(0x12FF, in.readUnsignedShort());
  EXPECT_EQ(1, in.getBytesRead());
  EXPECT_TRUE(in.hasOverrun());
}

TEST(ClassFileDataInputTest, DecodesBigEndianValuesWithTheirSigns) {
  // The values use 1 + 1 + 2 + 4 + 8 = 16 bytes, the whole array, so the input ends exactly
  // without an overrun. The byte 0x80 appears twice to be read once as -128 and once as 128.
  char bytes[] = {static_cast<char>(0x80), static_cast<char>(0x80), static_cast<char>(0xFF),
                  static_cast<char>(0xFE), 0x12, 0x34, 0x56, 0x78,
                  static_cast<char>(0x80), 0, 0, 0, 0, 0, 0, 1};
  DataInput in(bytes, sizeof(bytes));
  EXPECT_EQ(-128, in.readByte());
  EXPECT_EQ(128, in.readUnsignedByte());
  EXPECT_EQ(-2, in.readShort());
  EXPECT_EQ(0x12345678, in.readInt());
  EXPECT_EQ(static_cast<long long>(0x8000000000000001ULL), in.readLong());
  EXPECT_TRUE(in.atEnd());
  EXPECT_FALSE(in.hasOverrun());
}

// The position moves by the full 10 although there are 3 bytes. The remaining count must still be
// 0 and not -7, and a later read must not touch memory behind the array.
TEST(ClassFileDataInputTest, SkippingPastTheEndFlagsTheOverrunAndLaterReadsFill) {
  char bytes[] = {1, 2, 3};
  DataInput in(bytes, 3);
  in.skipBytes(10);
  EXPECT_EQ(10, in.getBytesRead());
  EXPECT_TRUE(in.hasOverrun());
  EXPECT_EQ(-1, in.readInt());
  EXPECT_EQ(0, in.remaining());
}

// The position stays at 1 after the refused skip; the overrun flag is how the caller learns of it.
TEST(ClassFileDataInputTest, NegativeSkipIsRefusedWithoutMovingBack) {
  char bytes[] = {1, 2, 3};
  DataInput in(bytes, 3);
  in.read();
  in.skipBytes(-1);
  EXPECT_EQ(1, in.getBytesRead());
  EXPECT_TRUE(in.hasOverrun());
}

// The text starts behind the two length bytes, so the position ends at 2 + 3 = 5 and the 'x' stays
// unread. The pointer is valid only as long as the input bytes are.
TEST(ClassFileDataInputTest, TextPointsIntoTheInputWithoutCopy) {
  char bytes[] = {0, 3, 'a', 'b', 'c', 'x'};
  DataInput in(bytes, sizeof(bytes));
  char* text;
  int length;
  EXPECT_EQ(bytes + 2, in.readUTF(&text, &length));
  EXPECT_EQ(bytes + 2, text);
  EXPECT_EQ(3, length);
  EXPECT_EQ(5, in.getBytesRead());
  EXPECT_FALSE(in.hasOverrun());
}

// The length claims 9 bytes but 2 are left. The answer is an empty text, not a shortened one, and
// the rest of the input is used up.
TEST(ClassFileDataInputTest, TextRunningPastTheEndGivesNothingAndFlagsTheOverrun) {
  char bytes[] = {0, 9, 'a', 'b'};
  DataInput in(bytes, sizeof(bytes));
  char* text;
  int length;
  in.readUTF(&text, &length);
  EXPECT_EQ(0, length);
  EXPECT_TRUE(in.hasOverrun());
  EXPECT_TRUE(in.atEnd());
}

// Two bytes are left for a request of four. Unlike single reads, the missing part is not filled
// with 0xFF: the target keeps its old 9.
TEST(ClassFileDataInputTest, ReadFullyCopiesWhatIsLeft) {
  char bytes[] = {1, 2, 3};
  DataInput in(bytes, 3);
  in.read();
  char target[4] = {9, 9, 9, 9};
  in.readFully(target, 4);
  EXPECT_EQ(2, target[0]);
  EXPECT_EQ(3, target[1]);
  EXPECT_EQ(9, target[2]);
  EXPECT_EQ(3, in.getBytesRead());
  EXPECT_TRUE(in.hasOverrun());
}

// Values go out high byte first. 0x12345 loses its upper bits and becomes 0x23 0x45, and an empty
// text still writes its two length bytes.
TEST(ClassFileDataOutputTest, EncodesBigEndianValues) {
  DataOutput out;
  out.write(static_cast<char>(0xAB));
  out.writeBoolean(true);
  out.writeShort(0x12345);  // the low 16 bits
  out.writeInt(-2);
  out.writeLong(0x0102030405060708LL);
  out.writeUTF("abc", 3);
  out.writeUTF("", 0);
  std::vector<unsigned char> expected = {0xAB, 1, 0x23, 0x45, 0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4,
                                         5, 6, 7, 8, 0, 3, 'a', 'b', 'c', 0, 0};
  EXPECT_EQ(expected, written(out));
}

TEST(ClassFileDataOutputTest, GrowsByDoublingOrToWhatOneWriteNeeds) {
  DataOutput bytewise;
  EXPECT_EQ(512, bytewise.getCapacity());
  // The 513th byte exceeds the initial 512 and doubles the capacity; the byte at index 512 shows
  // that the write which triggered the growth was stored.
  for (int i = 0; i < 513; i++) bytewise.write(static_cast<char>(i));
  EXPECT_EQ(1024, bytewise.getCapacity());
  EXPECT_EQ(513, bytewise.getSize());
  EXPECT_EQ(static_cast<char>(512), bytewise.getBuffer()[512]);

  std::vector<char> block(2000, 7);
  DataOutput whole;
  // Doubling 512 would give 1024, which is too small for this block, so the capacity becomes
  // exactly 2000. The zero and negative lengths that follow must leave the size alone.
  whole.write(block.data(), 2000);
  EXPECT_EQ(2000, whole.getCapacity());
  whole.write(block.data(), 0);
  whole.write(block.data(), -5);
  EXPECT_EQ(2000, whole.getSize());
}

// After a reset the size is 0 but the capacity stays at 3000, so a reused writer need not grow
// again for output of that size.
TEST(ClassFileDataOutputTest, ResetKeepsTheStorage) {
  DataOutput out;
  std::vector<char> block(3000, 1);
  out.write(block.data(), 3000);
  out.reset();
  EXPECT_EQ(0, out.getSize());
  EXPECT_EQ(3000, out.getCapacity());
}

TEST(ClassFileLogTest, ErrorsGoToStandardErrorWithThePrefixDirectlyBeforeTheMessage) {
  testing::internal::CaptureStderr();
  // Standard output is captured as well, to prove that an error is not printed there too.
  testing::internal::CaptureStdout();
  Log::error("invalid constant pool index %d", 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("[error]invalid constant pool index 0\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ("", out);
}

// Both lines arrive in call order, each with its own prefix and a line break added by the log.
TEST(ClassFileLogTest, WarningsAndDebugLinesGoToStandardOutput) {
  testing::internal::CaptureStdout();
  Log::warning("w %s", "one");
  Log::debug("d %d", 2);
  EXPECT_EQ("[warning]w one\n[debug]d 2\n", testing::internal::GetCapturedStdout());
}

}  // namespace
