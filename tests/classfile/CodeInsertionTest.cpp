/*
 * Checks how inserting instructions into a decoded method moves offsets and remaps what refers to
 * them: branches, switches, exception ranges, line and variable tables. Raw bytes are decoded into
 * a list, and insertions address entries of that list by index, not by pc. CodeInsertion::apply
 * then gives a new list and updates the method's tables, or answers null with an error number: 1
 * for a limit exceeded, 2 for an exception table entry between instructions, 3 for a bad branch
 * target. The Applied helper wraps that call together with the release of its arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "BytecodeFixture.h"
#include "dravencorc/bytecode/AbstractInstruction_dv.h"
#include "dravencorc/bytecode/BranchInstruction_dv.h"
#include "dravencorc/bytecode/CodeInsertion_dv.h"
#include "dravencorc/bytecode/ImmediateIntInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateShortInstruction_dv.h"
#include "dravencorc/bytecode/LookupSwitchInstruction_dv.h"
#include "dravencorc/bytecode/MatchOffsetPair_dv.h"
#include "dravencorc/bytecode/SimpleInstruction_dv.h"
#include "dravencorc/bytecode/TableSwitchInstruction_dv.h"

using namespace dravencor;
using bytecodefixture::ByteVector;
using bytecodefixture::decode;
using bytecodefixture::instructions;
using bytecodefixture::insertions;
using bytecodefixture::LoadedMethod;
using bytecodefixture::MethodLayout;
using bytecodefixture::nops;
using bytecodefixture::offsets;

namespace {

// Used for two tables: in line tables a pair is pc and line number, in variable tables it is start
// pc and length.
typedef std::vector<std::pair<int, int>> PcPairs;
// A row of an exception table: start, exclusive end, handler and catch type.
typedef std::vector<std::vector<int>> Rows;

// Opcode 17 takes 3 bytes, which makes inserted code easy to spot among one-byte instructions and
// moves offsets by more than its count.
AbstractInstruction* sipush(int value) { return ImmediateShortInstruction::getInstance(17, value); }

std::vector<int> opcodes(InstructionVector* list) {
  std::vector<int> result;
  for (AbstractInstruction* instruction : *list) result.push_back(instruction->getOpcode());
  return result;
}

// One apply and the clean-up its callers do: the old vector goes back alone,
// the new list with its instructions, the insertions with their vectors.
struct Applied {
  InstructionVector* list = nullptr;
  // Starts at -1 so that a test expecting 0 also proves that apply set it.
  int error = -1;

  Applied(InstructionVector* old, CodeInsertionVector* inserted, CodeAttribute* code = nullptr,
          MethodInfo* method = nullptr, int handlerSize = 0, int entryFrame = -1) {
    list = CodeInsertion::apply(old, inserted, code, method, handlerSize, entryFrame, error);
    // Just the vector is returned to its pool here, since the new list holds the old instructions
    // too. Freeing them as well would leave that list with released objects.
    longInstructionVectorPool.freeInstance(old);
    CodeInsertion::releaseInsertions(inserted);
  }
  // Also runs after a refused insertion, when list is null.
  ~Applied() { releaseInstructionList(list); }
  // A copy would release the same list a second time.
  Applied(const Applied&) = delete;
  Applied& operator=(const Applied&) = delete;
};

MethodLayout layoutOf(const ByteVector& code) {
  MethodLayout result;
  result.code = code;
  return result;
}

TEST(CodeInsertionTest, EntryCodeGoesInFrontOfThePlaceholderAndTablesMoveBehindIt) {
  MethodLayout s = layoutOf({0x03, 0xA7, 0xFF, 0xFF, 0xB1});  // iconst_0; goto -1; return
  s.lines = {{0, 1}, {1, 2}};
  LoadedMethod m(s);
  // true puts a placeholder in front of the decoded code. It shows up as the nop with opcode 0 and
  // becomes entry 0, so an insertion at position 0 lands before it.
  InstructionVector* old = m.decodeCode(true);
  Applied applied(old,
                  insertions({CodeInsertion::getInstance(0, instructions({sipush(1), sipush(2)}),
                                                         nullptr, false)}),
                  m.code, m.method);
  ASSERT_EQ(0, applied.error);
  ASSERT_NE(nullptr, applied.list);
  EXPECT_EQ((std::vector<int>{17, 17, 0, 3, 167, 177}), opcodes(applied.list));
  EXPECT_EQ((std::vector<int>{0, 3, 6, 7, 8, 11}), offsets(applied.list));
  // The goto now stands at 8 and still jumps by -1, to the iconst_0 at 7. The loop thus skips both
  // the inserted code and the placeholder, as shiftTarget is false.
  EXPECT_EQ(-1, static_cast<BranchInstruction*>((*applied.list)[4])->getBranchOffset());
  EXPECT_EQ((PcPairs{{7, 1}, {8, 2}}), m.lines());
}

TEST(CodeInsertionTest, ShiftTargetPullsInsertedCodeIntoTheLoop) {
  InstructionVector* old = decode({0x03, 0xA7, 0xFF, 0xFF, 0xB1});
  Applied applied(old, insertions({CodeInsertion::getInstance(
                           0, instructions({sipush(1), sipush(2)}), nullptr, true)}));
  ASSERT_EQ(0, applied.error);
  EXPECT_EQ((std::vector<int>{0, 3, 6, 7, 10}), offsets(applied.list));
  // With shiftTarget set, jumps to entry 0 go to the first instruction inserted there. The goto at
  // 7 needs -7 to reach pc 0, so the inserted pair runs again on each round.
  EXPECT_EQ(-7, static_cast<BranchInstruction*>((*applied.list)[3])->getBranchOffset());
}

// Tables at pc 0 follow the method's first real instruction: without the
// placeholder that is entry 0 itself, with it the entry behind it.
TEST(CodeInsertionTest, TablesAtPcZeroStayOnTheFirstInstruction) {
  struct Case {
    bool placeholder;
    Rows exceptions;
    PcPairs lines;
    PcPairs locals;
  };
  // Two sipush add 6 bytes. Without the placeholder iconst_0 moves to 6 and return to 8; with it
  // they stand at 7 and 9, one byte further. The variable keeps its length 3 in both cases.
  const Case cases[] = {
      {false, {{6, 8, 8, 0}}, {{6, 1}, {8, 2}}, {{6, 3}}},
      {true, {{7, 9, 9, 0}}, {{7, 1}, {9, 2}}, {{7, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.placeholder ? "with placeholder" : "without placeholder");
    MethodLayout s = layoutOf({0x03, 0x57, 0xB1});  // iconst_0; pop; return
    s.exceptionTable = {{0, 2, 2, 0}};
    s.lines = {{0, 1}, {2, 2}};
    s.locals = {{0, 3}};
    LoadedMethod m(s);
    Applied applied(m.decodeCode(c.placeholder),
                    insertions({CodeInsertion::getInstance(
                        0, instructions({sipush(1), sipush(2)}), nullptr, false)}),
                    m.code, m.method);
    ASSERT_EQ(0, applied.error);
    EXPECT_EQ(c.exceptions, m.exceptionTable());
    EXPECT_EQ(c.lines, m.lines());
    EXPECT_EQ(c.locals, m.locals());
  }
}

// The limit applies to the whole new code, not to the inserted part: 64999 nops and the old return
// make 65000 bytes, one nop more gives error 1.
TEST(CodeInsertionTest, NewCodeMayHave65000BytesButNotOneMore) {
  struct Case {
    int inserted;
    int error;
  };
  for (const Case& c : {Case{64999, 0}, Case{65000, 1}}) {
    SCOPED_TRACE(c.inserted);
    Applied applied(decode({0xB1}),
                    insertions({CodeInsertion::getInstance(0, nops(c.inserted), nullptr, false)}));
    EXPECT_EQ(c.error, applied.error);
    EXPECT_EQ(c.error == 0, applied.list != nullptr);
  }
}

TEST(CodeInsertionTest, SixteenBitBranchesReachAtMost32766) {
  struct Case {
    const char* name;
    ByteVector code;
    // Index in the instruction list: in the forward cases 1 is the return at pc 3.
    int position;
    bool post;
    int inserted;
    int error;
    int offset;  // of the branch at list index 0 or 1 afterwards
  };
  const Case cases[] = {
      {"forward 32766", {0xA7, 0x00, 0x03, 0xB1}, 1, false, 32763, 0, 32766},
      {"forward 32767", {0xA7, 0x00, 0x03, 0xB1}, 1, false, 32764, 1, 0},
      {"backward -32766", {0x00, 0xA7, 0xFF, 0xFF, 0xB1}, 0, true, 32765, 0, -32766},
      {"backward -32767", {0x00, 0xA7, 0xFF, 0xFF, 0xB1}, 0, true, 32766, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forward, the nops go before the return, so 3 + 32763 = 32766 is the last distance allowed.
    // Backward, they go behind the first nop and push the goto from 1 to 1 + 32765. The limit is
    // the same both ways, although a signed 16-bit offset could hold slightly more.
    InstructionVector* inserted = nops(c.inserted);
    Applied applied(decode(c.code),
                    insertions({CodeInsertion::getInstance(c.position, c.post ? nullptr : inserted,
                                                           c.post ? inserted : nullptr, false)}));
    EXPECT_EQ(c.error, applied.error);
    if (c.error != 0) continue;
    ASSERT_NE(nullptr, applied.list);
    for (AbstractInstruction* instruction : *applied.list) {
      // The branch is found by its type because its index depends on how many nops were put before
      // it.
      if (instruction->instanceOf("BranchInstruction")) {
        EXPECT_EQ(c.offset, static_cast<BranchInstruction*>(instruction)->getBranchOffset());
      }
    }
  }
  // goto_w has 32 bits.
  Applied wide(decode({0xC8, 0, 0, 0, 5, 0xB1}),
               insertions({CodeInsertion::getInstance(1, nops(40000), nullptr, false)}));
  // The return moves from 5 to 40005, which a 16-bit branch would be refused for.
  ASSERT_EQ(0, wide.error);
  EXPECT_EQ(40005, static_cast<ImmediateIntInstruction*>((*wide.list)[0])->getImmediateInt());
}

TEST(CodeInsertionTest, ASwitchThatJumpsToItselfIsRemappedToItself) {
  // tableswitch at 0: default and case 0 jump to the switch, case 1 to the return at 24.
  ByteVector table = {0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 24, 0xB1};
  // lookupswitch at 0: default to itself, the pair to the return at 20.
  ByteVector lookup = {0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 20, 0xB1};
  for (bool shift : {true, false}) {
    SCOPED_TRACE(shift ? "shifting targets" : "keeping targets");
    // The two nops put the switch at pc 2. When targets shift, a jump to itself goes to the first
    // nop, 0 - 2 = -2; otherwise it stays 0.
    int self = shift ? -2 : 0;
    Applied applied(decode(table), insertions({CodeInsertion::getInstance(0, nops(2), nullptr, shift)}));
    ASSERT_EQ(0, applied.error);
    TableSwitchInstruction* newTable = static_cast<TableSwitchInstruction*>((*applied.list)[2]);
    EXPECT_EQ(2, newTable->getOffset());
    // Padding depends on the position. At pc 0 the switch has 3 padding bytes and is 24 long; at
    // pc 2 one byte is enough, which makes 22. The return therefore stays at 24, and the offset to
    // it shrinks from 24 to 22.
    EXPECT_EQ(22, newTable->getPaddedSize(2));
    EXPECT_EQ(self, newTable->getDefaultOffset());
    EXPECT_EQ((std::vector<int>{self, 22}), newTable->getJumpOffsets());
    EXPECT_EQ(24, (*applied.list)[3]->getOffset());

    Applied other(decode(lookup), insertions({CodeInsertion::getInstance(0, nops(2), nullptr, shift)}));
    ASSERT_EQ(0, other.error);
    LookupSwitchInstruction* newLookup = static_cast<LookupSwitchInstruction*>((*other.list)[2]);
    EXPECT_EQ(self, newLookup->getDefaultOffset());
    // The same effect here: 20 bytes shrink to 18, so the return lies at pc 20 and 18 behind the
    // switch.
    EXPECT_EQ(18, (*newLookup->getMatchOffsetPairs())[0]->getOffset());
  }
}

TEST(CodeInsertionTest, ARangeToTheEndOfTheCodeEndsBehindTheOldLastInstruction) {
  struct Case {
    const char* name;
    int position;
    bool pre;
    bool shift;
    Rows exceptions;
  };
  // A range end equal to the code length has no instruction to follow, so it is tied to the end of
  // the old last one. In the first case that is still 3; in the second the return moves to 4 and
  // ends at 5. The handler stays 2 there because it shifts onto the inserted code.
  const Case cases[] = {
      // A handler appended after the last instruction stays outside the range.
      {"appended after the return", 2, false, false, {{0, 3, 2, 0}}},
      {"inserted before the return", 2, true, true, {{0, 5, 2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MethodLayout s = layoutOf({0x03, 0x57, 0xB1});
    s.exceptionTable = {{0, 3, 2, 0}};
    s.locals = {{1, 2}};
    LoadedMethod m(s);
    InstructionVector* inserted = nops(2);
    Applied applied(m.decodeCode(),
                    insertions({CodeInsertion::getInstance(c.position, c.pre ? inserted : nullptr,
                                                           c.pre ? nullptr : inserted, c.shift)}),
                    m.code, m.method);
    ASSERT_EQ(0, applied.error);
    EXPECT_EQ(c.exceptions, m.exceptionTable());
    // A variable live to the end of the code stays live to the new end.
    EXPECT_EQ((PcPairs{{1, 4}}), m.locals());
  }
}

TEST(CodeInsertionTest, LineEntriesBetweenInstructionsStayAsTheyAre) {
  MethodLayout s = layoutOf({0x11, 0x00, 0x05, 0x57, 0xB1});  // sipush 5; pop; return
  s.lines = {{1, 7}, {3, 8}};
  LoadedMethod m(s);
  Applied applied(m.decodeCode(), insertions({CodeInsertion::getInstance(0, nops(2), nullptr, false)}),
                  m.code, m.method);
  ASSERT_EQ(0, applied.error);
  // No instruction starts at pc 1, so that entry cannot be mapped and keeps its value, while the
  // pop moves from 3 to 5. In an exception table the same situation refuses the whole insertion.
  EXPECT_EQ((PcPairs{{1, 7}, {5, 8}}), m.lines());
}

// A refusal must leave the method as it was, so the checks have to come before the first table is
// changed. The bad value sits in the exception table or in a branch, while the line, variable and
// frame entries are valid and would show an early update.
TEST(CodeInsertionTest, RefusedMethodsKeepTheirCodeAndEveryTable) {
  struct Case {
    const char* name;
    ByteVector code;
    Rows exceptions;
    int error;
    const char* log;
  };
  const Case cases[] = {
      // A handler range starting inside the sipush; the line and variable
      // entries before it would have been mapped.
      {"exception range between instructions", {0x11, 0x00, 0x05, 0x57, 0xB1}, {{1, 4, 4, 0}}, 2, ""},
      {"exception handler between instructions", {0x11, 0x00, 0x05, 0x57, 0xB1}, {{0, 4, 2, 0}}, 2, ""},
      {"exception end between instructions", {0x11, 0x00, 0x05, 0x57, 0xB1}, {{0, 2, 4, 0}}, 2, ""},
      {"branch into its own operand", {0xA7, 0x00, 0x02, 0x00, 0xB1}, {{0, 4, 4, 0}}, 3,
       "[error]Invalid branch target\n"},
      {"branch behind the code", {0xA7, 0x00, 0x05, 0x00, 0xB1}, {{0, 4, 4, 0}}, 3,
       "[error]Invalid branch target\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MethodLayout s = layoutOf(c.code);
    s.exceptionTable = c.exceptions;
    s.lines = {{0, 1}, {3, 2}};
    s.locals = {{0, 5}};
    s.withStackMap = true;
    s.stackMap = {0x00, 0x01, 0x03};  // a same_frame at pc 3
    LoadedMethod m(s);
    // The capture has to start before Applied is constructed, because its constructor makes the
    // call that logs.
    testing::internal::CaptureStderr();
    Applied applied(m.decodeCode(), insertions({CodeInsertion::getInstance(0, nops(1), nullptr, false)}),
                    m.code, m.method);
    EXPECT_EQ(c.log, testing::internal::GetCapturedStderr());
    EXPECT_EQ(c.error, applied.error);
    EXPECT_EQ(nullptr, applied.list);
    EXPECT_EQ(c.code, m.codeBytes());
    EXPECT_EQ(c.exceptions, m.exceptionTable());
    EXPECT_EQ((PcPairs{{0, 1}, {3, 2}}), m.lines());
    EXPECT_EQ((PcPairs{{0, 5}}), m.locals());
    EXPECT_EQ((ByteVector{0x00, 0x01, 0x03}), m.stackMapBody());
  }
}

// Null with error 0 means there was nothing to do: no insertions, or no code to insert into. In
// both cases ownership does not pass, so the caller still holds the old list and the instructions
// meant for it.
TEST(CodeInsertionTest, NothingToInsertAnswersNullWithoutError) {
  int error = -1;
  InstructionVector* old = decode({0xB1});
  CodeInsertionVector* none = insertions({});
  EXPECT_EQ(nullptr, CodeInsertion::apply(old, none, nullptr, nullptr, 0, -1, error));
  EXPECT_EQ(0, error);
  releaseInstructionList(old);

  error = -1;
  InstructionVector* empty = longInstructionVectorPool.getInstance();
  CodeInsertionVector* one = insertions({CodeInsertion::getInstance(0, nops(1), nullptr, false)});
  EXPECT_EQ(nullptr, CodeInsertion::apply(empty, one, nullptr, nullptr, 0, -1, error));
  EXPECT_EQ(0, error);
  // These were never taken into a list and releaseInsertions returns just the vectors, so they are
  // freed first, while the vector still leads to them.
  for (AbstractInstruction* instruction : *(*one)[0]->getPreInstructions()) instruction->freeInstance();
  CodeInsertion::releaseInsertions(none);
  CodeInsertion::releaseInsertions(one);
  longInstructionVectorPool.freeInstance(empty);
}

// For a position given twice the first insertion wins, and a position past the list, here 5 with 2
// entries, is passed over. Neither counts as an error.
TEST(CodeInsertionTest, RepeatedAndOutOfRangePositionsAreNotApplied) {
  AbstractInstruction* repeated = sipush(9);
  AbstractInstruction* beyond = SimpleInstruction::getInstance(0);
  Applied applied(decode({0x00, 0xB1}),
                  insertions({CodeInsertion::getInstance(1, nops(1), nullptr, false),
                              CodeInsertion::getInstance(1, instructions({repeated}), nullptr, false),
                              CodeInsertion::getInstance(5, instructions({beyond}), nullptr, false)}));
  ASSERT_EQ(0, applied.error);
  EXPECT_EQ((std::vector<int>{0, 0, 177}), opcodes(applied.list));
  // Skipped instructions are not part of the new list, so Applied does not release them. The test
  // kept these pointers because the vectors are already gone.
  repeated->freeInstance();
  beyond->freeInstance();
}

TEST(CodeInsertionTest, MergeWrapsTheSecondAroundTheFirst) {
  AbstractInstruction* x = sipush(1);
  AbstractInstruction* y = sipush(2);
  AbstractInstruction* u = sipush(3);
  AbstractInstruction* v = sipush(4);
  CodeInsertion* first = CodeInsertion::getInstance(4, instructions({x}), instructions({y}), false);
  CodeInsertion* second = CodeInsertion::getInstance(4, instructions({u}), instructions({v}), false);
  // With one side null, the other object itself comes back and not a copy.
  EXPECT_EQ(first, CodeInsertion::merge(4, true, first, nullptr));
  EXPECT_EQ(second, CodeInsertion::merge(4, true, nullptr, second));
  CodeInsertion* merged = CodeInsertion::merge(7, true, first, second);
  EXPECT_EQ(7, merged->getPosition());
  EXPECT_TRUE(merged->isShiftTarget());
  // The second insertion goes outside: its code comes before the first's pre part and after the
  // first's post part. Swapping the arguments would therefore change the order in which the code
  // runs.
  EXPECT_EQ((InstructionVector{u, x}), *merged->getPreInstructions());
  EXPECT_EQ((InstructionVector{y, v}), *merged->getPostInstructions());
  merged->freeInstance();

  CodeInsertion* empty = CodeInsertion::merge(
      1, false, CodeInsertion::getInstance(1, nullptr, nullptr, false),
      CodeInsertion::getInstance(1, nullptr, nullptr, false));
  // Even when neither side has vectors the merged insertion does, so its lists can be used without
  // a null check.
  ASSERT_NE(nullptr, empty->getPreInstructions());
  EXPECT_TRUE(empty->getPreInstructions()->empty());
  EXPECT_TRUE(empty->getPostInstructions()->empty());
  empty->freeInstance();
  for (AbstractInstruction* instruction : {x, y, u, v}) instruction->freeInstance();
}

TEST(CodeInsertionTest, HandlersAndBranchTargetsFollowShiftTarget) {
  // 0: iconst_0; 1: ifeq +4 (to 5); 4: return; 5: return, handler of [0, 4).
  MethodLayout s = layoutOf({0x03, 0x99, 0x00, 0x04, 0xB1, 0xB1});
  s.exceptionTable = {{0, 4, 5, 0}};
  LoadedMethod m(s);
  // The range's end keeps its target, the nop in front of it joins the range;
  // the handler and the branch target move onto the inserted pair.
  Applied applied(m.decodeCode(),
                  insertions({CodeInsertion::getInstance(2, nops(1), nullptr, false),
                              CodeInsertion::getInstance(3, nops(2), nullptr, true)}),
                  m.code, m.method);
  ASSERT_EQ(0, applied.error);
  // The single nop lands at 4 and moves the first return to 5. The pair takes 6 and 7, and the
  // last return ends up at 8.
  EXPECT_EQ((std::vector<int>{0, 1, 4, 5, 6, 7, 8}), offsets(applied.list));
  // The ifeq at 1 now jumps to 6, the first nop of the pair, and not to the return at 8.
  EXPECT_EQ(5, static_cast<BranchInstruction*>((*applied.list)[1])->getBranchOffset());
  EXPECT_EQ((Rows{{0, 5, 6, 0}}), m.exceptionTable());
}

}  // namespace
