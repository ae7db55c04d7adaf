/*
 * Runs the bytecode decoder and the scan for array allocations over small hand-written byte
 * sequences, and the decoder also over the methods of a compiled class. Decoded lists are checked
 * for their instructions and pcs and, through the writer, for giving back the same bytes; each is
 * then released. Code that cannot be decoded must give a null list and one exact line on stderr.
 * The scan builds no list and answers false for such code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BytecodeFixture.h"
#include "Fixtures.h"
#include "dravencorc/bytecode/AbstractInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateByteInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateShortInstruction_dv.h"
#include "dravencorc/io/ByteCodeReader_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"

using namespace dravencor;
using bytecodefixture::ByteVector;
using bytecodefixture::decode;
using bytecodefixture::encode;
using bytecodefixture::offsets;

namespace {

TEST(ByteCodeReaderTest, InstructionsGetTheirPcsAndThePlaceholderSharesPcZero) {
  // aload_0 at pc 0, then invokespecial #1 at pc 1 with a two-byte operand.
  ByteVector code = {0x2A, 0xB7, 0x00, 0x01};
  InstructionVector* list = decode(code);
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(2u, list->size());
  EXPECT_STREQ("SimpleInstruction", (*list)[0]->tiClassName());
  EXPECT_STREQ("ImmediateShortInstruction", (*list)[1]->tiClassName());
  EXPECT_EQ(1, static_cast<ImmediateShortInstruction*>((*list)[1])->getImmediateShort());
  EXPECT_EQ((std::vector<int>{0, 1}), offsets(list));
  releaseInstructionList(list);

  list = decode(code, true);
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(3u, list->size());
  EXPECT_EQ(0, (*list)[0]->getOpcode());
  // The placeholder takes no room in the numbering: the real instructions keep pcs 0 and 1, so pc
  // 0 occurs twice.
  EXPECT_EQ((std::vector<int>{0, 0, 1}), offsets(list));
  // The placeholder is written as a nop in front of the code.
  EXPECT_EQ((ByteVector{0x00, 0x2A, 0xB7, 0x00, 0x01}), encode(list));
  releaseInstructionList(list);
}

TEST(ByteCodeReaderTest, TheWidePrefixWidensTheNextInstructionOnly) {
  // wide is an instruction of its own at pc 0. The iload after it at pc 1 reads two operand bytes,
  // 0x0100 = 256, so the next one starts at pc 4, where a single byte gives 2.
  InstructionVector* list = decode({0xC4, 0x15, 0x01, 0x00, 0x15, 0x02});
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(3u, list->size());
  EXPECT_EQ(196, (*list)[0]->getOpcode());
  ImmediateByteInstruction* wide = static_cast<ImmediateByteInstruction*>((*list)[1]);
  EXPECT_TRUE(wide->isWide());
  EXPECT_EQ(256, wide->getImmediateByte());
  EXPECT_EQ(1, wide->getOffset());
  ImmediateByteInstruction* narrow = static_cast<ImmediateByteInstruction*>((*list)[2]);
  EXPECT_FALSE(narrow->isWide());
  EXPECT_EQ(2, narrow->getImmediateByte());
  EXPECT_EQ(4, narrow->getOffset());
  releaseInstructionList(list);
}

TEST(ByteCodeReaderTest, EmptyCodeGivesOnlyTheLeadingInstructions) {
  InstructionVector* list = decode({}, true);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(1u, list->size());
  releaseInstructionList(list);
}

struct UndecodableCase {
  const char* name;
  ByteVector code;
  // The whole text expected on stderr, so a second message would fail the case too.
  const char* log;
};

TEST(ByteCodeReaderTest, BadCodeIsRefusedWithAClearErrorAndNothingReadPastTheEnd) {
  // A tableswitch at pc 0 has 3 bytes of padding, then default, low and high, so its jump offsets
  // start at byte 16. Low 0x80000000 and high 0x7FFFFFFF make 2^32 entries, a number that wraps to
  // 0 in 32 bits and would then seem to fit. The last lookupswitch claims two pairs, 16 bytes from
  // byte 12 on, but the code ends at 21.
  const UndecodableCase cases[] = {
      {"opcode without instruction", {0x00, 0xCB, 0xB1}, "[error]invalid opcode cb\n"},
      {"sipush cut short", {0x00, 0x11, 0x00}, "[error]sipush at pc 1 does not fit in code of length 3\n"},
      {"wide iinc cut short", {0xC4, 0x84, 0x01, 0x00, 0xFF},
       "[error]iinc at pc 1 does not fit in code of length 5\n"},
      {"goto_w cut short", {0xC8, 0x00, 0x00}, "[error]goto_w at pc 0 does not fit in code of length 3\n"},
      {"tableswitch header cut short", {0xAA, 0, 0, 0, 0, 0, 0, 4},
       "[error]tableswitch at pc 0 does not fit in code of length 8\n"},
      {"tableswitch with high two below low",
       {0xAA, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 5, 0, 0, 0, 3, 0xB1},
       "[error]tableswitch at pc 0 does not fit in code of length 17\n"},
      {"tableswitch claiming 2^32 entries",
       {0xAA, 0, 0, 0, 0, 0, 0, 16, 0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xB1},
       "[error]tableswitch at pc 0 does not fit in code of length 17\n"},
      {"lookupswitch with a negative count", {0xAB, 0, 0, 0, 0, 0, 0, 12, 0xFF, 0xFF, 0xFF, 0xFF, 0xB1},
       "[error]lookupswitch at pc 0 does not fit in code of length 13\n"},
      {"lookupswitch with more pairs than bytes",
       {0xAB, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 20, 0xB1},
       "[error]lookupswitch at pc 0 does not fit in code of length 21\n"},
  };
  for (const UndecodableCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    InstructionVector* list = decode(c.code, true);
    // The capture is ended before anything else is checked, so that it holds only the decoder's
    // output.
    EXPECT_EQ(c.log, testing::internal::GetCapturedStderr());
    EXPECT_EQ(nullptr, list);
  }
}

TEST(ByteCodeReaderTest, JavacCodeComesBackByteForByte) {
  std::vector<unsigned char> bytes = fixtures::compiledClass("Sample");
  ASSERT_FALSE(bytes.empty());
  ClassFile* cf = fixtures::readWhole(bytes);
  ASSERT_FALSE(cf->getReadError());
  int methods = 0;
  for (MethodInfo* method : cf->getMethods()) {
    CodeAttribute* code = static_cast<CodeAttribute*>(method->findAttribute("CodeAttribute"));
    if (code == nullptr) continue;
    char* raw = nullptr;
    int length = code->getCode(&raw);
    // Copied so that the written bytes can be compared with the ones that were decoded.
    ByteVector original(raw, raw + length);
    InstructionVector* list = decode(original);
    ASSERT_NE(nullptr, list);
    // Built with its length, as text in a class file has no terminator.
    EXPECT_EQ(original, encode(list)) << std::string(method->getName(), method->getNameLength());
    releaseInstructionList(list);
    methods++;
  }
  // Guards against passing because no method had code.
  EXPECT_GT(methods, 5);
  cf->freeInstance();
}

struct ScanCase {
  const char* name;
  ByteVector code;
  bool allocates;
};

TEST(ByteCodeReaderTest, ArrayAllocationScanStepsOverOperands) {
  // The bytes 0xBC (newarray) and 0xBD (anewarray) count only where an opcode is due. In the first
  // tableswitch, at pc 1, two bytes of padding and twelve of default, low and high are followed by
  // a single jump offset, as low and high are both 0. That offset is the four 0xBC bytes, so the
  // 0xBD after it is the opcode found. In the lookupswitch the same four bytes are the match value
  // of its one pair, and only a return follows.
  const ScanCase cases[] = {
      {"bipush 5, newarray int", {0x10, 0x05, 0xBC, 0x0A}, true},
      {"wide iload, return", {0xC4, 0x15, 0x01, 0x00, 0xB1}, false},
      {"bipush with operand 188", {0x10, 0xBC}, false},
      {"sipush whose operand holds anewarray", {0x11, 0xBD, 0xBD, 0xB1}, false},
      {"anewarray after a tableswitch",
       {0x00, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBC, 0xBC, 0xBC, 0xBC, 0xBD, 0, 1},
       true},
      {"lookupswitch pairs holding newarray bytes",
       {0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xBC, 0xBC, 0xBC, 0xBC, 0, 0, 0, 0, 0xB1},
       false},
      {"multianewarray", {0x00, 0xC5, 0x00, 0x01, 0x02}, true},
      {"opcode without instruction first", {0xCB, 0xBC, 0x0A}, false},
      {"tableswitch header cut short", {0xAA, 0, 0, 0, 0, 0}, false},
      {"tableswitch with a huge range", {0xAA, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xBC, 0x0A}, false},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    bool allocates = ByteCodeReader::hasArrayAllocations(reinterpret_cast<const char*>(c.code.data()),
                                                         static_cast<int>(c.code.size()));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.allocates, allocates);
    // An unknown opcode is reported, while a switch cut short ends the scan silently. Looking at
    // the first byte is enough, since the one case with an unknown opcode begins with it.
    EXPECT_EQ(c.code[0] == 0xCB ? "[error]invalid opcode cb\n" : "", log);
  }
}

TEST(ByteCodeReaderTest, ScanHelpersReadBigEndianAndPadding) {
  const char bytes[] = {'\x80', '\x00', '\x01', '\x02', '\x00'};
  // The first byte is negative where char is signed; it must still land in the top eight bits
  // without disturbing the others.
  EXPECT_EQ(static_cast<int>(0x80000102u), ByteCodeReader::getInt(bytes));
  EXPECT_EQ(0, ByteCodeReader::getPadding(bytes, bytes));
  // Padding is counted from the start of the code up to the next multiple of four: 3 from offset
  // 1, 1 from offset 3, 0 when already aligned.
  EXPECT_EQ(3, ByteCodeReader::getPadding(bytes + 1, bytes));
  EXPECT_EQ(1, ByteCodeReader::getPadding(bytes + 3, bytes));
}

}  // namespace
