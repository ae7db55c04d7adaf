/*
 * Checks the bytecode layer at three levels: single opcodes, whole code arrays and object pools. A
 * table of opcode ranges states which class the reader must choose, and the byte sequences are
 * decoded to an instruction list, compared entry by entry and encoded again. The later tests cover
 * switch sizes and the pools behind getInstance and freeInstance. The pools are shared by the
 * tests, so what a test takes out it also gives back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BytecodeFixture.h"
#include "dravencorc/bytecode/AbstractInstruction_dv.h"
#include "dravencorc/bytecode/BranchInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateByteInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateIntInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateShortInstruction_dv.h"
#include "dravencorc/bytecode/IncrementInstruction_dv.h"
#include "dravencorc/bytecode/InvokeInterfaceInstruction_dv.h"
#include "dravencorc/bytecode/LookupSwitchInstruction_dv.h"
#include "dravencorc/bytecode/MatchOffsetPair_dv.h"
#include "dravencorc/bytecode/MultianewarrayInstruction_dv.h"
#include "dravencorc/bytecode/OpcodesUtil_dv.h"
#include "dravencorc/bytecode/SimpleInstruction_dv.h"
#include "dravencorc/bytecode/TableSwitchInstruction_dv.h"
#include "dravencorc/io/ByteCodeReader_dv.h"
#include "dravencorc/io/DataInput_dv.h"

using namespace dravencor;
using bytecodefixture::ByteVector;
using bytecodefixture::decode;
using bytecodefixture::encode;

namespace {

// The class each opcode is read as, range by range.
struct OpcodeRange {
  // Both ends belong to the range, so a single opcode has first equal to last.
  int first;
  int last;
  const char* className;
};

// The ranges ascend without overlap and cover 0 to 202 and 254 to 255. Opcodes 203 to 253 are left
// out on purpose: a missing row is how the table says that the reader must reject an opcode.
const OpcodeRange OPCODE_CLASSES[] = {
    {0, 15, "SimpleInstruction"},          {16, 16, "ImmediateByteInstruction"},
    {17, 17, "ImmediateShortInstruction"}, {18, 18, "ImmediateByteInstruction"},
    {19, 20, "ImmediateShortInstruction"}, {21, 25, "ImmediateByteInstruction"},
    {26, 53, "SimpleInstruction"},         {54, 58, "ImmediateByteInstruction"},
    {59, 131, "SimpleInstruction"},        {132, 132, "IncrementInstruction"},
    {133, 152, "SimpleInstruction"},       {153, 168, "BranchInstruction"},
    {169, 169, "ImmediateByteInstruction"}, {170, 170, "TableSwitchInstruction"},
    {171, 171, "LookupSwitchInstruction"}, {172, 177, "SimpleInstruction"},
    {178, 184, "ImmediateShortInstruction"}, {185, 186, "InvokeInterfaceInstruction"},
    {187, 187, "ImmediateShortInstruction"}, {188, 188, "ImmediateByteInstruction"},
    {189, 189, "ImmediateShortInstruction"}, {190, 191, "SimpleInstruction"},
    {192, 193, "ImmediateShortInstruction"}, {194, 196, "SimpleInstruction"},
    {197, 197, "MultianewarrayInstruction"}, {198, 199, "BranchInstruction"},
    {200, 201, "ImmediateIntInstruction"},  {202, 202, "SimpleInstruction"},
    {254, 255, "SimpleInstruction"},
};

const char* expectedClass(int opcode) {
  for (const OpcodeRange& range : OPCODE_CLASSES) {
    if (opcode >= range.first && opcode <= range.last) return range.className;
  }
  // Null stands for an invalid opcode; the test below then expects a log line instead of an
  // instruction.
  return nullptr;
}

TEST(InstructionTest, EveryOpcodeIsReadAsTheClassAssignedToIt) {
  for (int opcode = 0; opcode < 256; opcode++) {
    // Zero operands: a switch then has one entry (low = high = 0) or no pairs.
    ByteVector code(64, 0);
    // 64 bytes are enough for the longest zero-operand case. A tableswitch at position 0 takes 1
    // opcode byte, 3 padding bytes, 12 bytes for default, low and high, and 4 for its one offset:
    // 20 in all.
    code[0] = static_cast<unsigned char>(opcode);
    DataInput in(reinterpret_cast<char*>(code.data()), static_cast<int>(code.size()));
    // The capture is started and fetched once per opcode, also for valid ones, because a second
    // capture may not start while one is open.
    testing::internal::CaptureStderr();
    AbstractInstruction* instruction = ByteCodeReader::readNextInstruction(&in, false);
    std::string log = testing::internal::GetCapturedStderr();
    const char* className = expectedClass(opcode);
    if (className == nullptr) {
      EXPECT_EQ(nullptr, instruction) << opcode;
      char expected[64];
      std::snprintf(expected, sizeof expected, "[error]invalid opcode %x\n", opcode);
      // The whole captured text is compared, so the reader must log exactly one line. For opcode
      // 203 it is "[error]invalid opcode cb".
      EXPECT_EQ(expected, log);
      EXPECT_EQ(nullptr, OpcodesUtil::getVerbose(opcode)) << opcode;
      continue;
    }
    ASSERT_NE(nullptr, instruction) << opcode;
    EXPECT_STREQ(className, instruction->tiClassName()) << opcode;
    EXPECT_EQ(opcode, instruction->getOpcode());
    EXPECT_EQ(0, instruction->getOffset());
    EXPECT_NE(nullptr, OpcodesUtil::getVerbose(opcode)) << opcode;
    EXPECT_STRNE("invalid opcode", instruction->getOpcodeVerbose());
    // Each accepted instruction is released within its own round of the loop.
    instruction->freeInstance();
  }
}

struct MnemonicCase {
  int opcode;
  const char* mnemonic;
};

TEST(InstructionTest, MnemonicsFollowTheInstructionSet) {
  const MnemonicCase cases[] = {
      {0, "nop"},           {1, "aconst_null"},     {16, "bipush"},   {42, "aload_0"},
      {87, "pop"},          {132, "iinc"},          {153, "ifeq"},    {167, "goto"},
      {170, "tableswitch"}, {171, "lookupswitch"},  {177, "return"},  {185, "invokeinterface"},
      {186, "invokedynamic"}, {187, "new"},         {196, "wide"},    {197, "multianewarray"},
      {200, "goto_w"},      {201, "jsr_w"},         {202, "breakpoint"}, {254, "impdep1"},
      {255, "impdep2"},
  };
  for (const MnemonicCase& c : cases) EXPECT_STREQ(c.mnemonic, OpcodesUtil::getVerbose(c.opcode));
  // 203 is the first opcode after the assigned ones; 256 and -1 lie outside a byte and must give
  // null as well.
  EXPECT_EQ(nullptr, OpcodesUtil::getVerbose(203));
  EXPECT_EQ(nullptr, OpcodesUtil::getVerbose(256));
  EXPECT_EQ(nullptr, OpcodesUtil::getVerbose(-1));
  // Unlike the reader, getInstance accepts an unassigned opcode. The instruction then answers with
  // a text where OpcodesUtil gives null, so its name can be printed without a null check.
  SimpleInstruction* invalid = SimpleInstruction::getInstance(203);
  EXPECT_STREQ("invalid opcode", invalid->getOpcodeVerbose());
  invalid->freeInstance();

  const char* arrayTypes[] = {"boolean", "char", "float", "double", "byte", "short", "int", "long"};
  // The type codes start at 4, hence the shift: code 10 looks up entry 6, "int". Codes 3 and 12
  // below are the nearest ones outside the range.
  for (int type = 4; type <= 11; type++) {
    EXPECT_STREQ(arrayTypes[type - 4], OpcodesUtil::getArrayTypeVerbose(type));
  }
  EXPECT_STREQ("invalid array type", OpcodesUtil::getArrayTypeVerbose(3));
  EXPECT_STREQ("invalid array type", OpcodesUtil::getArrayTypeVerbose(12));
}

TEST(InstructionTest, InstanceOfAcceptsTheClassAndItsBasesUpToAbstractInstruction) {
  // A class two levels below AbstractInstruction, so the checks pass through a base in between.
  IncrementInstruction* increment = IncrementInstruction::getInstance(132, false, 1, 1);
  EXPECT_TRUE(increment->instanceOf("IncrementInstruction"));
  EXPECT_TRUE(increment->instanceOf("ImmediateByteInstruction"));
  EXPECT_TRUE(increment->instanceOf("AbstractInstruction"));
  EXPECT_FALSE(increment->instanceOf("Object"));
  EXPECT_FALSE(increment->instanceOf("SimpleInstruction"));
  LookupSwitchInstruction* lookup = LookupSwitchInstruction::getInstance(171);
  EXPECT_TRUE(lookup->instanceOf("PaddedInstruction"));
  EXPECT_FALSE(lookup->instanceOf("TableSwitchInstruction"));
  InvokeInterfaceInstruction* invoke = InvokeInterfaceInstruction::getInstance(185, 3, 2);
  EXPECT_TRUE(invoke->instanceOf("ImmediateShortInstruction"));
  EXPECT_FALSE(invoke->instanceOf("BranchInstruction"));
  increment->freeInstance();
  lookup->freeInstance();
  invoke->freeInstance();
}

// Byte sequences, each one instruction list read from the start of a code
// array, that must come back unchanged.
struct CodeCase {
  const char* name;
  ByteVector code;
  std::vector<std::string> classes;
  std::vector<int> sizes;  // getSize() of each
};

TEST(InstructionTest, OperandsReadAndWriteBackExactly) {
  // A wide prefix is an instruction of its own, so "wide iinc 256 by -1" gives sizes 1 and 5 for
  // its six bytes. Sizes of switches leave out the padding: the tableswitch at pc 0 fills 24 bytes
  // but counts 1 + 12 + 2 * 4 = 21. At pc 3 the operands start at 4, already aligned, so its 17
  // bytes are all there is.
  const CodeCase cases[] = {
      {"bipush -1", {0x10, 0xFF}, {"ImmediateByteInstruction"}, {2}},
      {"sipush -1", {0x11, 0xFF, 0xFF}, {"ImmediateShortInstruction"}, {3}},
      {"wide iinc 256 by -1",
       {0xC4, 0x84, 0x01, 0x00, 0xFF, 0xFF},
       {"SimpleInstruction", "IncrementInstruction"},
       {1, 5}},
      {"iinc 3 by -1", {0x84, 0x03, 0xFF}, {"IncrementInstruction"}, {3}},
      {"wide iload 256", {0xC4, 0x15, 0x01, 0x00}, {"SimpleInstruction", "ImmediateByteInstruction"}, {1, 3}},
      {"invokeinterface #5 count 2", {0xB9, 0x00, 0x05, 0x02, 0x00}, {"InvokeInterfaceInstruction"}, {5}},
      {"invokedynamic #5", {0xBA, 0x00, 0x05, 0x00, 0x00}, {"InvokeInterfaceInstruction"}, {5}},
      {"multianewarray #7 dims 3", {0xC5, 0x00, 0x07, 0x03}, {"MultianewarrayInstruction"}, {4}},
      {"goto -1", {0x00, 0xA7, 0xFF, 0xFF}, {"SimpleInstruction", "BranchInstruction"}, {1, 3}},
      {"goto_w +5", {0xC8, 0x00, 0x00, 0x00, 0x05, 0xB1}, {"ImmediateIntInstruction", "SimpleInstruction"}, {5, 1}},
      {"tableswitch at pc 0, low 0, high 1",
       {0xAA, 0, 0, 0, 0, 0, 0, 0x18, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x18, 0, 0, 0, 0x18, 0xB1},
       {"TableSwitchInstruction", "SimpleInstruction"},
       {21, 1}},
      {"tableswitch at pc 3",
       {0, 0, 0, 0xAA, 0, 0, 0, 17, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 17, 0xB1},
       {"SimpleInstruction", "SimpleInstruction", "SimpleInstruction", "TableSwitchInstruction",
        "SimpleInstruction"},
       {1, 1, 1, 17, 1}},
      {"lookupswitch at pc 1, two pairs",
       {0x00, 0xAB, 0, 0, 0, 0, 0, 0x1B, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x1B, 0, 0, 0, 9, 0, 0, 0, 0x1B, 0xB1},
       {"SimpleInstruction", "LookupSwitchInstruction", "SimpleInstruction"},
       {1, 25, 1}},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    InstructionVector* list = decode(c.code);
    ASSERT_NE(nullptr, list);
    // The loop indexes both expectation vectors by list position, so a different length has to end
    // the test first.
    ASSERT_EQ(c.classes.size(), list->size());
    for (size_t i = 0; i < list->size(); i++) {
      EXPECT_EQ(c.classes[i], (*list)[i]->tiClassName()) << i;
      EXPECT_EQ(c.sizes[i], (*list)[i]->getSize()) << i;
    }
    // This comparison also covers the switch padding, which the sizes above don't show.
    EXPECT_EQ(c.code, encode(list));
    releaseInstructionList(list);
  }
}

TEST(InstructionTest, OperandValuesAreKeptUnsignedAndOffsetsSigned) {
  // The instructions start at offsets 0, 2, 5, 6, 11 and 14: bipush, sipush, wide, iinc, goto and
  // invokedynamic.
  InstructionVector* list = decode({0x10, 0xFF, 0x11, 0xFF, 0xFE, 0xC4, 0x84, 0x01, 0x00, 0xFF, 0xFF,
                                    0xA7, 0xFF, 0xF5, 0xBA, 0x00, 0x05, 0x00, 0x00});
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(6u, list->size());
  // The operand is the raw byte 0xFF, not the -1 that bipush pushes; code that needs the signed
  // value must convert it.
  EXPECT_EQ(255, static_cast<ImmediateByteInstruction*>((*list)[0])->getImmediateByte());
  EXPECT_EQ(65534, static_cast<ImmediateShortInstruction*>((*list)[1])->getImmediateShort());
  EXPECT_EQ(196, (*list)[2]->getOpcode());
  IncrementInstruction* increment = static_cast<IncrementInstruction*>((*list)[3]);
  EXPECT_TRUE(increment->isWide());
  EXPECT_EQ(256, increment->getImmediateByte());
  // The same holds for the wide increment: 0xFFFF stays 65535 although it stands for -1.
  EXPECT_EQ(65535, increment->getIncrementConst());
  // The offset is that of the iinc opcode; the wide prefix sits one byte earlier, at 5.
  EXPECT_EQ(6, increment->getOffset());
  // 0xFFF5 is sign-extended to -11, which leads from the goto at 11 back to offset 0.
  EXPECT_EQ(-11, static_cast<BranchInstruction*>((*list)[4])->getBranchOffset());
  EXPECT_EQ(11, (*list)[4]->getOffset());
  // invokedynamic shares the class of invokeinterface. It has a zero byte where the other has its
  // count, so the count reads as 0.
  InvokeInterfaceInstruction* indy = static_cast<InvokeInterfaceInstruction*>((*list)[5]);
  EXPECT_EQ(5, indy->getImmediateShort());
  EXPECT_EQ(0, indy->getCount());
  releaseInstructionList(list);
}

TEST(InstructionTest, SwitchPaddingFollowsThePosition) {
  // The argument is the position just after the switch opcode, not that of the opcode: 1 needs 3
  // bytes to reach 4, and 65533 needs 3 to reach 65536.
  EXPECT_EQ(0, paddingBytes(0));
  EXPECT_EQ(3, paddingBytes(1));
  EXPECT_EQ(2, paddingBytes(2));
  EXPECT_EQ(1, paddingBytes(3));
  EXPECT_EQ(0, paddingBytes(4));
  EXPECT_EQ(3, paddingBytes(65533));

  TableSwitchInstruction* table = TableSwitchInstruction::getInstance(170);
  table->setLowByte(0);
  table->setHighByte(1);
  // The size follows the number of jump offsets: 1 opcode byte, 12 for default, low and high, and
  // 4 for each of the two entries.
  table->getJumpOffsets() = {8, 9};
  EXPECT_EQ(21, table->getSize());
  // Here the argument is the position of the switch itself. At 0 the operands would start at 1 and
  // need 3 padding bytes, 21 + 3 = 24; at 2 they need one, and at 3 none.
  EXPECT_EQ(24, table->getPaddedSize(0));
  EXPECT_EQ(21, table->getPaddedSize(3));
  EXPECT_EQ(22, table->getPaddedSize(2));
  table->freeInstance();
  // Taken again it starts without entries.
  TableSwitchInstruction* again = TableSwitchInstruction::getInstance(170);
  EXPECT_TRUE(again->getJumpOffsets().empty());
  again->freeInstance();
}

TEST(InstructionTest, LookupSwitchOwnsItsPairsAndReturnsThemWhenReleased) {
  LookupSwitchInstruction* lookup = LookupSwitchInstruction::getInstance(171);
  MatchOffsetPair* first = MatchOffsetPair::getInstance(1, 10);
  MatchOffsetPair* second = MatchOffsetPair::getInstance(2, 20);
  // From here the pairs belong to the switch, and the test must not release them itself.
  lookup->getMatchOffsetPairs()->push_back(first);
  lookup->getMatchOffsetPairs()->push_back(second);
  // 1 opcode byte, 4 for the default, 4 for the pair count and 8 for each of the two pairs.
  EXPECT_EQ(25, lookup->getSize());
  lookup->freeInstance();
  // Released last, handed out first: the pairs went back to their pool.
  MatchOffsetPair* reused = MatchOffsetPair::getInstance(3, 30);
  // Either pair will do, since the order in which the switch returns them is not part of the
  // check.
  EXPECT_TRUE(reused == first || reused == second);
  reused->freeInstance();
  LookupSwitchInstruction* again = LookupSwitchInstruction::getInstance(171);
  // Only the addresses are compared: the pool hands the released switch out again, now without its
  // pairs.
  EXPECT_EQ(lookup, again);
  EXPECT_TRUE(again->getMatchOffsetPairs()->empty());

  MatchOffsetPairVector* pairs = matchOffsetPairVectorPool.getInstance();
  pairs->push_back(MatchOffsetPair::getInstance(7, 70));
  // Fetched before the exchange, because afterwards the switch no longer gives access to its
  // former vector.
  MatchOffsetPairVector* former = again->getMatchOffsetPairs();
  // The switch takes over the new vector with its pair and gives the former one back, so neither
  // is released by the test.
  again->setMatchOffsetPairs(pairs);
  EXPECT_EQ(pairs, again->getMatchOffsetPairs());
  // The former vector is back in its pool.
  MatchOffsetPairVector* recycled = matchOffsetPairVectorPool.getInstance();
  EXPECT_EQ(former, recycled);
  // The test took this vector out only to identify it, so it goes back to the pool.
  matchOffsetPairVectorPool.freeInstance(recycled);
  // Empties the list but leaves the switch with a vector that can still be used.
  again->deleteMatchOffsetPairs();
  EXPECT_TRUE(again->getMatchOffsetPairs()->empty());
  again->freeInstance();
}

TEST(InstructionTest, PooledInstructionsComeBackAsTheyWereReleased) {
  // The values are unlike the defaults, so that what survives the release can be told from what is
  // reset.
  BranchInstruction* branch = BranchInstruction::getInstance(167, -7);
  branch->setOffset(40);
  branch->freeInstance();
  // The form without operand leaves the operand as it was; the offset is reset.
  BranchInstruction* again = BranchInstruction::getInstance(153);
  // The rest of the test depends on getting the same object back; a fresh one would say nothing
  // about leftover values.
  EXPECT_EQ(branch, again);
  EXPECT_EQ(-7, again->getBranchOffset());
  EXPECT_EQ(0, again->getOffset());
  EXPECT_EQ(153, again->getOpcode());
  again->freeInstance();
}

TEST(InstructionTest, VectorPoolsHandOutEmptyVectorsThatKeepTheirStorage) {
  // Empty the pool first: other tests share it.
  std::vector<InstructionVector*> drained;
  while (InstructionVector* vector = instructionVectorPool.getInstance(true)) drained.push_back(vector);
  // With true the pool returns null when it has nothing to hand out, which is also what ends the
  // draining loop.
  EXPECT_EQ(nullptr, instructionVectorPool.getInstance(true));

  // Without the flag the empty pool has to supply a new vector.
  InstructionVector* vector = instructionVectorPool.getInstance();
  vector->resize(100, nullptr);
  // Noted before the release, to show below that emptying the vector kept its storage.
  size_t capacity = vector->capacity();
  instructionVectorPool.freeInstance(vector);
  InstructionVector* again = instructionVectorPool.getInstance(true);
  EXPECT_EQ(vector, again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(capacity, again->capacity());
  instructionVectorPool.freeInstance(again);
  // Puts the drained vectors back for the tests that run later.
  for (InstructionVector* kept : drained) instructionVectorPool.freeInstance(kept);
}

}  // namespace
