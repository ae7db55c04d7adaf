// The catch-all handler's entries in the exception table: the handler
// protects only the code that can run, found by walking the control flow
// from pc 0 and from every handler of the method's own table.
#include <algorithm>

#include "dravencorc/bytecode/AbstractInstruction_dv.h"
#include "dravencorc/bytecode/BranchInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateIntInstruction_dv.h"
#include "dravencorc/bytecode/LookupSwitchInstruction_dv.h"
#include "dravencorc/bytecode/MatchOffsetPair_dv.h"
#include "dravencorc/bytecode/PaddedInstruction_dv.h"
#include "dravencorc/bytecode/TableSwitchInstruction_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ExceptionTableEntry_dv.h"
#include "shared/AgentSwitches.h"
#include "shared/Instrumenter.h"

using namespace dravencor;

namespace {

// JVM opcodes that divert or end the straight-line flow; the conditional branches 153 to 166 and
// the returns 172 to 177 are tested as ranges in checkControlFlow.
const int TABLESWITCH = 170;
const int LOOKUPSWITCH = 171;
const int GOTO = 167;
const int JSR = 168;
const int RET = 169;
const int IFNULL = 198;
const int IFNONNULL = 199;
const int GOTO_W = 200;
const int JSR_W = 201;
const int ATHROW = 191;

int branchTarget(AbstractInstruction* instruction, int offset) {
  return offset + static_cast<BranchInstruction*>(instruction)->getBranchOffset();
}

int wideBranchTarget(AbstractInstruction* instruction, int offset) {
  return offset + static_cast<ImmediateIntInstruction*>(instruction)->getImmediateInt();
}

}  // namespace

// A switch pads its operands to a multiple of 4 from the start of the code, so its size depends on
// its pc: at pc 5 the operands start at 8, after two padding bytes.
int Instrumenter::getInstructionSize(AbstractInstruction* instruction, int offset) {
  const int opcode = instruction->getOpcode();
  if (opcode == TABLESWITCH || opcode == LOOKUPSWITCH) {
    return static_cast<PaddedInstruction*>(instruction)->getPaddedSize(offset);
  }
  return instruction->getSize();
}

// Offsets must be summed from pc 0 in list order, because each switch's padding depends on what
// precedes it.
int Instrumenter::calculatePositions(std::map<int, int>& positions, InstructionVector* list) {
  int offset = 0;
  for (size_t i = 0; i < list->size(); ++i) {
    positions[offset] = static_cast<int>(i);
    offset += getInstructionSize((*list)[i], offset);
  }
  return offset;
}

// Pushes the jump targets, which are relative to the instruction's own pc (a goto at 20 with
// offset -12 gives 8), and answers whether the next instruction can run too.
bool Instrumenter::checkControlFlow(std::vector<int>& workList, AbstractInstruction* instruction, int offset) {
  const int opcode = instruction->getOpcode();
  if (opcode == TABLESWITCH) {
    TableSwitchInstruction* table = static_cast<TableSwitchInstruction*>(instruction);
    workList.push_back(offset + table->getDefaultOffset());
    for (int jump : table->getJumpOffsets()) workList.push_back(offset + jump);
    return false;
  }
  if (opcode == LOOKUPSWITCH) {
    LookupSwitchInstruction* lookup = static_cast<LookupSwitchInstruction*>(instruction);
    workList.push_back(offset + lookup->getDefaultOffset());
    for (MatchOffsetPair* pair : *lookup->getMatchOffsetPairs()) workList.push_back(offset + pair->getOffset());
    return false;
  }
  // JSR counts as falling through because the subroutine's RET comes back to the instruction after
  // it; RET itself therefore needs no target.
  if ((opcode >= 153 && opcode <= 166) || opcode == IFNULL || opcode == IFNONNULL || opcode == JSR) {
    workList.push_back(branchTarget(instruction, offset));
    return true;
  }
  if (opcode == JSR_W) {
    workList.push_back(wideBranchTarget(instruction, offset));
    return true;
  }
  if (opcode == GOTO) {
    workList.push_back(branchTarget(instruction, offset));
    return false;
  }
  if (opcode == GOTO_W) {
    workList.push_back(wideBranchTarget(instruction, offset));
    return false;
  }
  return !(opcode == RET || (opcode >= 172 && opcode <= 177) || opcode == ATHROW);
}

// Fills ranges with sorted, disjoint intervals whose end is exclusive. On false the caller must
// ignore ranges and protect the code as a whole; an empty list ends that way, as pc 0 has no
// instruction.
bool Instrumenter::calculateReachableIntervals(std::vector<Range>& ranges, InstructionVector* list,
                                               CodeAttribute* code) {
  std::map<int, int> positions;
  const int total = calculatePositions(positions, list);
  std::vector<int> workList = {0};
  for (ExceptionTableEntry* entry : code->getExceptionTable()) workList.push_back(entry->getHandlerPc());
  std::vector<Range> walked;
  std::vector<bool> visited(static_cast<size_t>(total) + 1, false);
  while (!workList.empty()) {
    const int start = workList.back();
    workList.pop_back();
    if (start < 0 || start > total) return false;
    // Only walk starts are marked, so walks may overlap, but each start is walked once and loops
    // in the code terminate.
    if (visited[static_cast<size_t>(start)]) continue;
    visited[static_cast<size_t>(start)] = true;
    auto position = positions.find(start);
    // A target inside an instruction, or at the very end of the code, has no position and makes
    // the analysis fail.
    if (position == positions.end()) return false;
    size_t index = static_cast<size_t>(position->second);
    int offset = start;
    bool falls = true;
    while (falls && index < list->size()) {
      AbstractInstruction* instruction = (*list)[index];
      falls = checkControlFlow(workList, instruction, offset);
      offset += getInstructionSize(instruction, offset);
      ++index;
    }
    walked.push_back({start, offset});
  }
  if (walked.empty()) return false;
  std::sort(walked.begin(), walked.end());
  Range current = walked[0];
  for (size_t i = 1; i < walked.size(); ++i) {
    const Range& next = walked[i];
    // Touching or overlapping walks merge: [0,10), [10,14) and [20,30) become [0,14) and [20,30).
    if (current.second < next.first) {
      if (current.first < 0 || current.second > total) return false;
      ranges.push_back(current);
      current = next;
    } else {
      current.second = std::max(current.second, next.second);
    }
  }
  if (current.first < 0 || current.second > total) return false;
  ranges.push_back(current);
  return true;
}

void Instrumenter::addFinallyHandlerToExceptionTable(ClassFile* cf, CodeAttribute* code, InstructionVector* list,
                                                     int firstProtected, int catchAllSize) {
  char* bytes = nullptr;
  // The handler occupies the last catchAllSize bytes: with 120 bytes of code and a size of 20 it
  // starts at pc 100.
  const int handler = code->getCode(&bytes) - catchAllSize;
  const int throwable = cf->getThrowableClassIndex();
  std::vector<ExceptionTableEntry*>& table = code->getExceptionTable();
  if (!g_disableReachableAnalysis) {
    std::vector<Range> ranges;
    // Must run before the new entries are added, since the walk also starts from each handler in
    // the table.
    if (calculateReachableIntervals(ranges, list, code)) {
      for (const Range& range : ranges) {
        // With firstProtected 6, a range [0,4) is dropped and [0,14) is cut to [6,14).
        if (range.second <= firstProtected) continue;
        // Entries go at the end because the JVM takes the first match in table order, so the
        // method's own handlers keep precedence.
        table.push_back(ExceptionTableEntry::getInstance(std::max(firstProtected, range.first), range.second,
                                                         handler, throwable));
      }
      return;
    }
  }
  // Used when the analysis is switched off or fails. The exclusive end at handler keeps the
  // catch-all from protecting itself.
  table.push_back(ExceptionTableEntry::getInstance(firstProtected, handler, handler, throwable));
}
