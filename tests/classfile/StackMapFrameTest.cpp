/*
 * Inserts nops into tiny hand-assembled methods and compares the resulting StackMapTable byte for
 * byte. A MethodLayout describes the method, LoadedMethod turns it into a parsed class, and
 * insert() decodes the code, applies one insertion and installs the result, after which the table
 * is read back. The tables are given as raw bodies: a two-byte frame count, then the frames. A
 * first frame's delta is its pc; a later frame stands at the previous pc plus delta plus 1, so an
 * insertion between two frames changes the second one's delta. The last two tests call the helper
 * functions directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BytecodeFixture.h"
#include "dravencorc/bytecode/CodeInsertionHelper_dv.h"
#include "dravencorc/bytecode/CodeInsertion_dv.h"
#include "dravencorc/io/ByteCodeWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ConstantPoolUtil_dv.h"

using namespace dravencor;
using bytecodefixture::ByteVector;
using bytecodefixture::instructions;
using bytecodefixture::insertions;
using bytecodefixture::LoadedMethod;
using bytecodefixture::MethodLayout;
using bytecodefixture::nops;

namespace {

// The stack map is the attribute body with its leading frame count. The default version 52 is one
// where a table that cannot be rewritten refuses the method.
MethodLayout layoutOf(const ByteVector& code, const ByteVector& stackMap, int majorVersion = 52) {
  MethodLayout result;
  result.code = code;
  result.majorVersion = majorVersion;
  result.withStackMap = true;
  result.stackMap = stackMap;
  return result;
}

// Leaves the remaining fields, the version among them, at the defaults of MethodLayout.
MethodLayout withoutTable(const ByteVector& code) {
  MethodLayout result;
  result.code = code;
  return result;
}

// Big-endian, as class files store it: 300 becomes 0x01, 0x2C.
ByteVector u2(int value) { return {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)}; }

ByteVector concat(std::initializer_list<ByteVector> parts) {
  ByteVector result;
  for (const ByteVector& part : parts) result.insert(result.end(), part.begin(), part.end());
  return result;
}

// Inserts n nops before (or after) one instruction as a caller does (the new
// code installed on success) and answers apply's error.
struct Insertion {
  // An instruction index, not a pc: in 0x03, 0x57, 0xBB, 0, 1, 0x59 the dup at pc 5 has index 3.
  int position;
  int count;
  bool post = false;
  // When set, references to the instruction at the position lead to the inserted code instead of
  // moving along with the instruction.
  bool shift = false;
};

// handlerSize is the byte length of a handler appended at the end, 0 for none. entryFrame is the
// pc at which a frame is to be added in the new code, -1 for none.
int insert(LoadedMethod& m, Insertion at, int handlerSize = 0, int entryFrame = -1,
           std::string* log = nullptr) {
  InstructionVector* old = m.decodeCode();
  InstructionVector* inserted = nops(at.count);
  CodeInsertionVector* list = insertions({CodeInsertion::getInstance(
      at.position, at.post ? nullptr : inserted, at.post ? inserted : nullptr, at.shift)});
  // Success is 0, so starting at -1 keeps a call that never sets the error from passing for a
  // success.
  int error = -1;
  // Captured even when the caller passes no log, so that expected error messages stay out of the
  // test output. Each capture has to be closed before the next one starts.
  testing::internal::CaptureStderr();
  InstructionVector* rewritten = CodeInsertion::apply(old, list, m.code, m.method, handlerSize, entryFrame, error);
  std::string output = testing::internal::GetCapturedStderr();
  if (log != nullptr) *log = output;
  longInstructionVectorPool.freeInstance(old);
  // A refused method yields no new list, and its installed code then stays as it was.
  if (rewritten != nullptr) {
    char* code = nullptr;
    int length = ByteCodeWriter::writeByteCode(&code, rewritten);
    m.code->setCode(code, length);
  }
  releaseInstructionList(rewritten);
  CodeInsertion::releaseInsertions(list);
  return error;
}

// before and after are complete table bodies, including the frame count.
struct FrameCase {
  const char* name;
  ByteVector code;
  ByteVector before;
  Insertion at;
  ByteVector after;
};

// The cases sit on both sides of the limits of the short forms. A same_frame holds deltas up to
// 63: 10 + 53 = 63 still fits as 0x3F, while 10 + 60 = 70 needs 0xFB with 0x0046. With one stack
// item the short type is 64 plus the delta, so 4 + 59 gives 127, or 0x7F, and 4 + 60 moves to
// 0xF7.
TEST(StackMapFrameTest, FramesAreReencodedAtTheirNewPcs) {
  // Ten nops put the return at pc 10, an instruction boundary on which the frame can stand.
  ByteVector tenNops(10, 0x00);
  tenNops.push_back(0xB1);
  const FrameCase cases[] = {
      // 60 bytes in front of a same_frame at pc 10: its delta needs the extended form.
      {"same_frame widened", tenNops, {0, 1, 0x0A}, {10, 60}, {0, 1, 0xFB, 0, 0x46}},
      {"same_frame kept short", tenNops, {0, 1, 0x0A}, {10, 53}, {0, 1, 0x3F}},
      {"same_locals_1_stack_item widened at delta 64", {0, 0, 0, 0, 0xB1}, {0, 1, 0x44, 0x01}, {4, 60},
       {0, 1, 0xF7, 0, 0x40, 0x01}},
      {"same_locals_1_stack_item kept short at delta 63", {0, 0, 0, 0, 0xB1}, {0, 1, 0x44, 0x01}, {4, 59},
       {0, 1, 0x7F, 0x01}},
      {"extended forms are never narrowed", {0, 0, 0xB1}, {0, 2, 0xFB, 0, 1, 0xF7, 0, 0, 0x02}, {0, 1},
       {0, 2, 0xFB, 0, 2, 0xF7, 0, 0, 0x02}},
      {"chop keeps its type", {0, 0, 0, 0, 0, 0xB1}, {0, 1, 0xF9, 0, 5}, {5, 3}, {0, 1, 0xF9, 0, 8}},
      {"append copies its types", {0, 0, 0xB1}, {0, 1, 0xFD, 0, 2, 0x04, 0x07, 0, 3}, {1, 2},
       {0, 1, 0xFD, 0, 4, 0x04, 0x07, 0, 3}},
      {"later frames keep their distance", {0, 0, 0, 0xB1}, {0, 2, 0x01, 0x00}, {0, 2},
       {0, 2, 0x03, 0x00}},
      // new at pc 2 moves by 6 bytes: the frame at the dup and its type follow.
      {"uninitialized object follows its new", {0x03, 0x57, 0xBB, 0, 1, 0x59, 0xB1},
       {0, 1, 0xFF, 0, 5, 0, 0, 0, 1, 0x08, 0, 2}, {0, 6},
       {0, 1, 0xFF, 0, 11, 0, 0, 0, 1, 0x08, 0, 8}},
      // Code inserted in front of the new with shiftTarget takes the new's
      // references, but an uninitialized type names the new itself.
      {"uninitialized object names the new, not code in front of it",
       {0x03, 0x57, 0xBB, 0, 1, 0x59, 0xB1}, {0, 2, 0x42, 0x01, 0xFF, 0, 2, 0, 0, 0, 1, 0x08, 0, 2},
       {2, 2, false, true}, {0, 2, 0x42, 0x01, 0xFF, 0, 4, 0, 0, 0, 1, 0x08, 0, 4}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedMethod m(layoutOf(c.code, c.before));
    ASSERT_NE(nullptr, m.code);
    EXPECT_EQ(0, insert(m, c.at));
    EXPECT_EQ(c.after, m.stackMapBody());
  }
}

// Inserting code does not by itself create a table; asking for an entry frame does.
TEST(StackMapFrameTest, AMethodWithoutTableGetsNoneUnlessAFrameIsAdded) {
  LoadedMethod m(withoutTable({0x00, 0xB1}));
  EXPECT_EQ(0, insert(m, {0, 2}));
  EXPECT_FALSE(m.hasStackMap());

  // Entry frame 13: a same_frame where the first instruction now stands.
  LoadedMethod entry(withoutTable({0x00, 0xB1}));
  // Thirteen one-byte nops move the first old instruction to pc 13, so the entry frame is the
  // single byte 0x0D.
  EXPECT_EQ(0, insert(entry, {0, 13}, 0, 13));
  EXPECT_EQ((ByteVector{0, 1, 0x0D}), entry.stackMapBody());
}

// Two frames cannot share a pc. In the loop the old frame at pc 0 moves to 13 and serves as the
// entry frame, so the count stays 2. The frame behind the goto moves from 4 to 17, and its delta
// remains 17 - 13 - 1 = 3.
TEST(StackMapFrameTest, TheEntryFrameGoesFirstUnlessAFrameStandsAtPcZero) {
  // Frames at pc 0 (the goto's target) and pc 4 (behind the goto).
  LoadedMethod loop(layoutOf({0x00, 0xA7, 0xFF, 0xFF, 0xB1}, {0, 2, 0x00, 0x03}));
  EXPECT_EQ(0, insert(loop, {0, 13}, 0, 13));
  EXPECT_EQ((ByteVector{0, 2, 0x0D, 0x03}), loop.stackMapBody());

  LoadedMethod later(layoutOf({0x00, 0x00, 0xB1}, {0, 1, 0x02}));
  EXPECT_EQ(0, insert(later, {0, 13}, 0, 13));
  // The old frame moves from pc 2 to 15. With the entry frame now in front of it at 13, its delta
  // becomes 15 - 13 - 1 = 1.
  EXPECT_EQ((ByteVector{0, 2, 0x0D, 0x01}), later.stackMapBody());
}

struct HandlerCase {
  const char* name;
  int accessFlags;
  std::string descriptor;
  ByteVector code = {0xB1};
  // Has no effect on static methods, which have no this to begin with.
  bool withThis = true;  // for instance methods
};

TEST(StackMapFrameTest, AnAppendedHandlerGetsAFullFrameOfThisAndTheThrowable) {
  // Parameters stay out of the frame: a method may store another type into
  // a parameter's slot, and the handler reads none of them.
  const HandlerCase cases[] = {
      {"static (IJ)V", 0x0009, "(IJ)V"},
      {"instance (Ljava/lang/String;[I)V", 0x0001, "(Ljava/lang/String;[I)V"},
      {"static (BCDFSZ[[J)V", 0x0008, "(BCDFSZ[[J)V"},
      // aconst_null; astore_0; return: local 0 is no longer this.
      {"instance storing into local 0", 0x0001, "()V", {0x01, 0x4B, 0xB1}, false},
      // aconst_null; astore 0; return
      {"instance storing into local 0 by index", 0x0001, "()V", {0x01, 0x3A, 0x00, 0xB1}, false},
      // aconst_null; astore_1; return
      {"instance storing into local 1", 0x0001, "(I)V", {0x01, 0x4C, 0xB1}, true},
  };
  for (const HandlerCase& c : cases) {
    SCOPED_TRACE(c.name);
    MethodLayout s = withoutTable(c.code);
    s.accessFlags = c.accessFlags;
    s.descriptor = c.descriptor;
    LoadedMethod m(s);
    // A three-byte handler behind the return.
    InstructionVector* decoded = m.decodeCode();
    // The index of the final return. Inserting behind it places the handler exactly at the old
    // code length.
    const int last = static_cast<int>(decoded->size()) - 1;
    releaseInstructionList(decoded);
    EXPECT_EQ(0, insert(m, {last, 3, true}, 3));
    // True whenever the frame must leave out this: for static methods and also for instance
    // methods that store into local 0, where the slot may hold something else by the time the
    // handler runs.
    const bool isStatic = (c.accessFlags & 0x0008) != 0 || !c.withThis;
    ByteVector locals;
    if (!isStatic) locals = concat({{0x07}, u2(m.cf->getThisClass())});
    // One full frame at the old code length, with no local or this alone, and the Throwable as the
    // single stack item. For aconst_null, astore_0, return it is 0xFF, delta 3, no locals, one
    // stack entry of type 7 with the class index.
    ByteVector expected = concat({{0, 1, 0xFF}, u2(static_cast<int>(c.code.size())), u2(isStatic ? 0 : 1), locals, u2(1),
                                  {0x07}, u2(m.cf->getThrowableClassIndex())});
    EXPECT_EQ(expected, m.stackMapBody());
  }

  // Behind old frames the handler's delta counts from the last of them.
  MethodLayout s = layoutOf({0x00, 0xB1}, {0, 1, 0x01});
  LoadedMethod m(s);
  EXPECT_EQ(0, insert(m, {1, 2, true}, 2));
  ByteVector body = m.stackMapBody();
  ASSERT_GE(body.size(), 6u);
  // The old frame stands at pc 1 and the handler starts at 2, so the delta is 2 - 1 - 1 = 0. The
  // first six bytes cover the count, the old frame, and the new frame's type and delta.
  EXPECT_EQ((ByteVector{0, 2, 0x01, 0xFF, 0, 0}), ByteVector(body.begin(), body.begin() + 6));
}

struct UnrewritableCase {
  const char* name;
  ByteVector code;
  ByteVector table;
  // The varying middle part of the error line; the test adds the fixed text around it.
  const char* reason;
};

const char* const METHOD_LINE = "Kelmorant> in method a/B.m()V\n";

// Runs each bad table through versions 52, 50 and 49, which respectively refuse the method, drop
// the table, and ignore it.
TEST(StackMapFrameTest, ATableThatCannotBeRewrittenRefusesTheMethodFromVersion51) {
  // 0x11 takes two operand bytes, so pc 1 in those cases lies inside an instruction. 0xC8 is 200,
  // and 0x40 is a frame at delta 0 whose one stack item is the verification type that follows.
  const UnrewritableCase cases[] = {
      {"unknown frame type", {0x00, 0xB1}, {0, 1, 0xC8}, "unknown frame type 200"},
      {"frame between instructions", {0x11, 0, 5, 0xB1}, {0, 1, 0x01}, "frame at pc 1 not at an instruction"},
      {"frame behind the code", {0x00, 0xB1}, {0, 1, 0x05}, "frame at pc 5 not at an instruction"},
      {"unknown verification type", {0x00, 0xB1}, {0, 1, 0x40, 0x09}, "unknown verification type 9"},
      {"uninitialized object between instructions", {0x11, 0, 5, 0xB1}, {0, 1, 0x40, 0x08, 0, 1},
       "uninitialized object of pc 1 not at an instruction"},
      {"fewer frames than counted", {0x00, 0xB1}, {0, 2, 0x00}, "truncated or overlong table"},
      {"bytes behind the last frame", {0x00, 0xB1}, {0, 1, 0x00, 0x00}, "truncated or overlong table"},
      {"verification types cut short", {0x00, 0xB1}, {0, 1, 0xFF, 0, 0, 0, 2, 0x01},
       "truncated verification types"},
  };
  for (const UnrewritableCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expectedLog =
        std::string("Kelmorant> ERROR ") + c.reason + " in StackMapTable attribute\n" + METHOD_LINE;

    MethodLayout layout = layoutOf(c.code, c.table, 52);
    // Also the pc of the last instruction, because the return is a single byte.
    int last = static_cast<int>(c.code.size()) - 1;
    // The handler range and the line numbers hold pcs that a rewrite would move, so they reveal a
    // refusal that comes after part of the method was already changed.
    layout.exceptionTable = {{0, last, last, 0}};
    layout.lines = {{0, 1}, {last, 2}};
    LoadedMethod v52(layout);
    std::string log;
    // A refusal has to leave code, table, exception table and line numbers exactly as they were.
    EXPECT_EQ(CodeInsertion::UNREWRITABLE_STACK_MAP, insert(v52, {0, 1}, 0, -1, &log));
    EXPECT_EQ(expectedLog, log);
    EXPECT_EQ(c.code, v52.codeBytes());
    EXPECT_EQ(c.table, v52.stackMapBody());
    EXPECT_EQ((std::vector<std::vector<int>>{{0, last, last, 0}}), v52.exceptionTable());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 1}, {last, 2}}), v52.lines());

    // Version 50 does without: the table goes and the method is rewritten.
    LoadedMethod v50(layoutOf(c.code, c.table, 50));
    EXPECT_EQ(0, insert(v50, {0, 1}, 0, -1, &log));
    EXPECT_EQ(expectedLog, log);
    EXPECT_FALSE(v50.hasStackMap());
    // The one extra byte is the inserted nop, which shows that the rewrite went through without
    // the table.
    EXPECT_EQ(c.code.size() + 1, v50.codeBytes().size());

    // Below version 50 the table is not looked at.
    LoadedMethod v49(layoutOf(c.code, c.table, 49));
    EXPECT_EQ(0, insert(v49, {0, 1}, 0, -1, &log));
    EXPECT_EQ("", log);
    // The code has moved, yet the table keeps its old bytes and nothing is logged.
    EXPECT_EQ(c.table, v49.stackMapBody());
  }
}

// An existing table is replaced, not extended: two old frames give way to one at pc 10. The pc is
// not compared with the length of the code, so the caller has to pass one that suits the final
// code.
TEST(StackMapFrameTest, AnObjectInitTableHoldsExactlyOneFrame) {
  LoadedMethod fresh(withoutTable({0xB1}));
  EXPECT_TRUE(CodeInsertionHelper::addObjectInitStackMapTable(fresh.code, 10));
  EXPECT_EQ((ByteVector{0, 1, 0x0A}), fresh.stackMapBody());

  LoadedMethod replaced(layoutOf({0x00, 0xB1}, {0, 2, 0x00, 0x00}));
  EXPECT_TRUE(CodeInsertionHelper::addObjectInitStackMapTable(replaced.code, 10));
  EXPECT_EQ((ByteVector{0, 1, 0x0A}), replaced.stackMapBody());
}

// An old pc is looked up in oldPcs, its index goes through indexMap, and the result selects from
// newPcs: 3 has index 1, which maps to 2, and newPcs[2] is 5. Pc 2 starts no old instruction and
// comes back unchanged.
TEST(StackMapFrameTest, GetNewPcMapsInstructionPcsAndLeavesOthers) {
  const int oldPcs[] = {0, 3, 4};
  const int newPcs[] = {0, 2, 5, 6, 9};
  const int indexMap[] = {0, 2, 4};
  EXPECT_EQ(0, CodeInsertionHelper::getNewPc(oldPcs, 3, newPcs, 5, indexMap, 3, 0));
  EXPECT_EQ(5, CodeInsertionHelper::getNewPc(oldPcs, 3, newPcs, 5, indexMap, 3, 3));
  EXPECT_EQ(9, CodeInsertionHelper::getNewPc(oldPcs, 3, newPcs, 5, indexMap, 3, 4));
  EXPECT_EQ(2, CodeInsertionHelper::getNewPc(oldPcs, 3, newPcs, 5, indexMap, 3, 2));
  // compareInt takes pointers, in the form qsort and bsearch expect, and only the sign of its
  // answer matters.
  int a = 7, b = 3;
  EXPECT_GT(compareInt(&a, &b), 0);
  EXPECT_LT(compareInt(&b, &a), 0);
  EXPECT_EQ(0, compareInt(&a, &a));
}

}  // namespace
