#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BytecodeFixture.h"
#include "dravencorc/bytecode/BytecodePools_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "shared/AgentSwitches.h"
#include "shared/Instrumenter.h"

// The catch-all handler's entries over methods built with the class writer:
// each table row is code whose last byte(s) stand for the catch-all block,
// and the entries the handler gets.
namespace {

using bytecodefixture::ByteVector;
using bytecodefixture::LoadedMethod;
using bytecodefixture::MethodLayout;
typedef std::vector<std::vector<int>> Table;

struct ReachableCase {
  const char* name;
  ByteVector code;
  Table ownTable;   // the method's own handlers (start, end, handler, type)
  int firstProtected;
  int catchAllSize;
  bool disabled;    // disable-reachable-analysis
  Table added;      // start, end, handler of the added entries
};

class ReachableRanges : public ::testing::TestWithParam<ReachableCase> {
 protected:
  void TearDown() override { g_disableReachableAnalysis = false; }
};

TEST_P(ReachableRanges, TheCatchAllProtectsTheReachableCode) {
  const ReachableCase& c = GetParam();
  MethodLayout layout;
  layout.code = c.code;
  layout.exceptionTable = c.ownTable;
  LoadedMethod m(layout);
  dravencor::InstructionVector* list = m.decodeCode();
  ASSERT_NE(list, nullptr);
  g_disableReachableAnalysis = c.disabled;
  Instrumenter::addFinallyHandlerToExceptionTable(m.cf, m.code, list, c.firstProtected, c.catchAllSize);
  dravencor::releaseInstructionList(list);
  Table table = m.exceptionTable();
  ASSERT_GE(table.size(), c.ownTable.size());
  // The method's own entries come first and keep their priority.
  for (size_t i = 0; i < c.ownTable.size(); ++i) EXPECT_EQ(c.ownTable[i], table[i]);
  Table added;
  for (size_t i = c.ownTable.size(); i < table.size(); ++i) {
    EXPECT_EQ(m.cf->getThrowableClassIndex(), table[i][3]);
    added.push_back({table[i][0], table[i][1], table[i][2]});
  }
  EXPECT_EQ(c.added, added);
}

const ByteVector ATHROW = {0xBF};

ByteVector code(std::initializer_list<ByteVector> parts) {
  ByteVector result;
  for (const ByteVector& part : parts) result.insert(result.end(), part.begin(), part.end());
  return result;
}

const ReachableCase CASES[] = {
    {"DeadCodeAfterGotoSplitsTheRange",
     // 0 goto 4; 3 nop (dead); 4 return; 5 catch-all
     code({{0xA7, 0x00, 0x04, 0x00, 0xB1}, ATHROW}), {}, 0, 1, false, {{0, 3, 5}, {4, 5, 5}}},
    {"DeadCodeAtTheEndStaysOutside",
     // 0 return; 1 nop nop (dead); 3 catch-all
     code({{0xB1, 0x00, 0x00}, ATHROW}), {}, 0, 1, false, {{0, 1, 3}}},
    {"TheEntrySequenceStaysOutside",
     // 0..2 entry code (three nops); 3 return; 4 catch-all
     code({{0x00, 0x00, 0x00, 0xB1}, ATHROW}), {}, 3, 1, false, {{3, 4, 4}}},
    {"ASubroutineAndTheCodeAfterJsrAreWalked",
     // 0 jsr 5; 3 return; 4 nop (dead); 5 astore_0; 6 ret 0; 8 catch-all
     code({{0xA8, 0x00, 0x05, 0xB1, 0x00, 0x4B, 0xA9, 0x00}, ATHROW}), {}, 0, 1, false, {{0, 4, 8}, {5, 8, 8}}},
    {"AHandlerIsARoot",
     // 0 nop; 1 return; 2 pop (handler); 3 return; 4 catch-all
     code({{0x00, 0xB1, 0x57, 0xB1}, ATHROW}), {{0, 1, 2, 0}}, 0, 1, false, {{0, 4, 4}}},
    {"WithoutTheHandlerItsCodeIsDead",
     code({{0x00, 0xB1, 0x57, 0xB1}, ATHROW}), {}, 0, 1, false, {{0, 2, 4}}},
    {"BothBranchesOfAConditionalAreWalked",
     // 0 iconst_0; 1 ifeq 6; 4 nop; 5 return; 6 return; 7 catch-all
     code({{0x03, 0x99, 0x00, 0x05, 0x00, 0xB1, 0xB1}, ATHROW}), {}, 0, 1, false, {{0, 7, 7}}},
    {"SwitchTargetsAreWalked",
     // 0 iconst_0; 1 tableswitch (pad 2) default 22, 0..0 -> 23; 20 nop (dead); 21 nop (dead);
     // 22 return; 23 return; 24 catch-all
     code({{0x03, 0xAA, 0x00, 0x00, 0, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 22, 0x00, 0x00, 0xB1, 0xB1},
           ATHROW}),
     {}, 0, 1, false, {{0, 20, 24}, {22, 24, 24}}},
    {"DisabledAnalysisGivesOneEntry",
     code({{0xA7, 0x00, 0x04, 0x00, 0xB1}, ATHROW}), {}, 0, 1, true, {{0, 5, 5}}},
    {"AJumpIntoAnInstructionFallsBackToOneEntry",
     // 0 goto 1 (inside itself); 3 return; 4 catch-all
     code({{0xA7, 0x00, 0x01, 0xB1}, ATHROW}), {}, 0, 1, false, {{0, 4, 4}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReachableRanges, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<ReachableCase>& info) { return info.param.name; });

}  // namespace
