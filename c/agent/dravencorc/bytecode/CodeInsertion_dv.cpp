#include "dravencorc/bytecode/CodeInsertion_dv.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dravencorc/bytecode/BranchInstruction_dv.h"
#include "dravencorc/bytecode/CodeInsertionHelper_dv.h"
#include "dravencorc/bytecode/ImmediateByteInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateIntInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateShortInstruction_dv.h"
#include "dravencorc/bytecode/IncrementInstruction_dv.h"
#include "dravencorc/bytecode/InvokeInterfaceInstruction_dv.h"
#include "dravencorc/bytecode/LookupSwitchInstruction_dv.h"
#include "dravencorc/bytecode/MatchOffsetPair_dv.h"
#include "dravencorc/bytecode/MultianewarrayInstruction_dv.h"
#include "dravencorc/bytecode/PcMap_dv.h"
#include "dravencorc/bytecode/SimpleInstruction_dv.h"
#include "dravencorc/bytecode/TableSwitchInstruction_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ConstantClassInfo_dv.h"
#include "dravencorc/structures/ExceptionTableEntry_dv.h"
#include "dravencorc/structures/LineNumberTableAttribute_dv.h"
#include "dravencorc/structures/LocalVariableTableAttribute_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"

namespace dravencor {

dv_helper::InstancePool<CodeInsertion>* CodeInsertion::instancePool = nullptr;

namespace {

const int FIRST_VERSION_WITH_FRAMES = 50;
const int FIRST_VERSION_REQUIRING_FRAMES = 51;

// The working arrays of apply, kept from call to call so that a warm
// rewrite allocates nothing for them.
struct Workspace {
  std::vector<int> indexMap;     // per old instruction: where references to it go
  std::vector<int> placedIndex;  // per old instruction: where it stands now
  std::vector<int> oldPcs;
  std::vector<int> newPcs;
  std::vector<int> exceptionPcs;  // start, end and handler per entry, staged
  std::vector<unsigned char> newKinds;  // per new instruction: its InstructionKind
};
Workspace workspace;

void releaseVector(InstructionVector* vector) {
  if (vector != nullptr) instructionVectorPool.freeInstance(vector);
}

int addInstructions(InstructionVector* dst, InstructionVector* src) {
  if (src == nullptr) return 0;
  dst->insert(dst->end(), src->begin(), src->end());
  return static_cast<int>(src->size());
}

// How code insertion treats an instruction.
enum InstructionKind {
  PLAIN,
  BRANCH,       // BranchInstruction: a 16-bit offset
  WIDE_BRANCH,  // ImmediateIntInstruction: goto_w, jsr_w
  TABLE_SWITCH,
  LOOKUP_SWITCH,
  PADDED,  // a PaddedInstruction that is neither switch
};

// The class test of every instruction, done on each pass over a method: the
// library's own classes are told by their name pointers, anything else with
// instanceOf (goto_w first, then the switches, then branches).
InstructionKind kindOf(AbstractInstruction* instruction) {
  const char* name = instruction->tiClassName();
  if (name == SimpleInstruction::CLASS_NAME || name == ImmediateByteInstruction::CLASS_NAME ||
      name == ImmediateShortInstruction::CLASS_NAME || name == IncrementInstruction::CLASS_NAME ||
      name == InvokeInterfaceInstruction::CLASS_NAME || name == MultianewarrayInstruction::CLASS_NAME) {
    return PLAIN;
  }
  if (name == BranchInstruction::CLASS_NAME) return BRANCH;
  if (name == ImmediateIntInstruction::CLASS_NAME) return WIDE_BRANCH;
  if (name == TableSwitchInstruction::CLASS_NAME) return TABLE_SWITCH;
  if (name == LookupSwitchInstruction::CLASS_NAME) return LOOKUP_SWITCH;
  if (instruction->instanceOf("ImmediateIntInstruction")) return WIDE_BRANCH;
  if (instruction->instanceOf("TableSwitchInstruction")) return TABLE_SWITCH;
  if (instruction->instanceOf("LookupSwitchInstruction")) return LOOKUP_SWITCH;
  if (instruction->instanceOf("BranchInstruction")) return BRANCH;
  if (instruction->instanceOf("PaddedInstruction")) return PADDED;
  return PLAIN;
}

// The bytes the instruction, of the kind given, occupies when its opcode
// stands at pc.
int sizeAt(AbstractInstruction* instruction, InstructionKind kind, int pc) {
  if (kind == TABLE_SWITCH || kind == LOOKUP_SWITCH || kind == PADDED) {
    return static_cast<PaddedInstruction*>(instruction)->getPaddedSize(pc);
  }
  return instruction->getSize();
}

int sizeAt(AbstractInstruction* instruction, int pc) { return sizeAt(instruction, kindOf(instruction), pc); }

InstructionVector* insertCode(InstructionVector* list, CodeInsertionVector* insertions) {
  int n = static_cast<int>(list->size());
  size_t newSize = list->size();
  for (CodeInsertion* insertion : *insertions) {
    if (insertion->getPreInstructions() != nullptr) newSize += insertion->getPreInstructions()->size();
    if (insertion->getPostInstructions() != nullptr) newSize += insertion->getPostInstructions()->size();
  }
  InstructionVector* newList = longInstructionVectorPool.getInstance();
  newList->reserve(newSize);
  size_t cursor = 0;
  for (int i = 0; i < n; i++) {
    while (cursor < insertions->size() && (*insertions)[cursor]->getPosition() < i) cursor++;
    CodeInsertion* insertion = nullptr;
    if (cursor < insertions->size() && (*insertions)[cursor]->getPosition() == i) {
      insertion = (*insertions)[cursor++];
    }
    int start = static_cast<int>(newList->size());
    if (insertion != nullptr) addInstructions(newList, insertion->getPreInstructions());
    workspace.placedIndex[i] = static_cast<int>(newList->size());
    newList->push_back((*list)[i]);
    if (insertion != nullptr) addInstructions(newList, insertion->getPostInstructions());
    workspace.indexMap[i] =
        insertion != nullptr && insertion->isShiftTarget() ? start : workspace.placedIndex[i];
  }
  return newList;
}

// Also notes every instruction's kind in workspace.newKinds, so that the
// passes after it test each class once.
int calculateOffsets(InstructionVector* list, std::vector<int>& pcs) {
  pcs.resize(list->size());
  workspace.newKinds.resize(list->size());
  int pc = 0;
  for (size_t k = 0; k < list->size(); k++) {
    InstructionKind kind = kindOf((*list)[k]);
    workspace.newKinds[k] = static_cast<unsigned char>(kind);
    pcs[k] = pc;
    pc += sizeAt((*list)[k], kind, pc);
  }
  return pc;
}

// The new offset from old instruction i for its old offset, or false when
// the old offset does not lead to an instruction. An offset of 0 targets
// the instruction itself (a switch may jump to itself).
bool remapOffset(const PcMap& map, int i, int& offset) {
  int target = offset == 0 ? i : map.findOld(static_cast<long long>(map.oldPcs[i]) + offset);
  if (target < 0) {
    Log::error("Invalid branch target");
    return false;
  }
  offset = map.newPcs[map.indexMap[target]] - map.newPcs[map.placedIndex[i]];
  return true;
}

// Old branch and switch offsets made relative to the new pcs, in the
// instruction objects the old and the new list share.
int adjustOffsets(InstructionVector* list, const PcMap& map) {
  for (int i = 0; i < map.oldCount; i++) {
    AbstractInstruction* instruction = (*list)[i];
    InstructionKind kind = static_cast<InstructionKind>(workspace.newKinds[map.placedIndex[i]]);
    int offset = 0;
    if (kind == WIDE_BRANCH) {
      ImmediateIntInstruction* branch = static_cast<ImmediateIntInstruction*>(instruction);
      offset = branch->getImmediateInt();
      if (!remapOffset(map, i, offset)) return CodeInsertion::INVALID_BRANCH_TARGET;
      branch->setImmediateInt(offset);
    } else if (kind == TABLE_SWITCH) {
      TableSwitchInstruction* table = static_cast<TableSwitchInstruction*>(instruction);
      for (int& jumpOffset : table->getJumpOffsets()) {
        if (!remapOffset(map, i, jumpOffset)) return CodeInsertion::INVALID_BRANCH_TARGET;
      }
      offset = table->getDefaultOffset();
      if (!remapOffset(map, i, offset)) return CodeInsertion::INVALID_BRANCH_TARGET;
      table->setDefaultOffset(offset);
    } else if (kind == LOOKUP_SWITCH) {
      LookupSwitchInstruction* lookup = static_cast<LookupSwitchInstruction*>(instruction);
      for (MatchOffsetPair* pair : *lookup->getMatchOffsetPairs()) {
        offset = pair->getOffset();
        if (!remapOffset(map, i, offset)) return CodeInsertion::INVALID_BRANCH_TARGET;
        pair->setOffset(offset);
      }
      offset = lookup->getDefaultOffset();
      if (!remapOffset(map, i, offset)) return CodeInsertion::INVALID_BRANCH_TARGET;
      lookup->setDefaultOffset(offset);
    } else if (kind == BRANCH) {
      BranchInstruction* branch = static_cast<BranchInstruction*>(instruction);
      offset = branch->getBranchOffset();
      if (!remapOffset(map, i, offset)) return CodeInsertion::INVALID_BRANCH_TARGET;
      branch->setBranchOffset(offset);
    }
  }
  return CodeInsertion::OK;
}

// goto_w, jsr_w and the switches have 32-bit offsets and are not limited.
bool checkForInvalidBranches(InstructionVector* list) {
  for (size_t k = 0; k < list->size(); k++) {
    if (workspace.newKinds[k] == BRANCH &&
        std::abs(static_cast<BranchInstruction*>((*list)[k])->getBranchOffset()) >
            CodeInsertion::MAX_BRANCH_OFFSET) {
      return true;
    }
  }
  return false;
}

// The new end of a range that ended at old pc end: the instruction there,
// or, for the end of the code, right behind the old last instruction (in
// front of anything inserted after it). -1 when end is neither.
int newRangeEnd(const PcMap& map, int end) {
  int newEnd = map.newTargetPc(end);
  if (newEnd >= 0 || end != map.oldLength) return newEnd;
  int behindLast = map.placedIndex[map.oldCount - 1] + 1;
  return behindLast < map.newCount ? map.newPcs[behindLast] : map.newLength;
}

// Maps every entry into workspace.exceptionPcs; false, with nothing
// changed, when one does not lie on instruction starts.
bool stageExceptionTable(CodeAttribute* code, const PcMap& map) {
  std::vector<ExceptionTableEntry*>& table = code->getExceptionTable();
  workspace.exceptionPcs.resize(3 * table.size());
  for (size_t k = 0; k < table.size(); k++) {
    int start = map.newTargetPc(table[k]->getStartPc());
    int end = newRangeEnd(map, table[k]->getEndPc());
    int handler = map.newTargetPc(table[k]->getHandlerPc());
    if (start < 0 || end < 0 || handler < 0) return false;
    workspace.exceptionPcs[3 * k] = start;
    workspace.exceptionPcs[3 * k + 1] = end;
    workspace.exceptionPcs[3 * k + 2] = handler;
  }
  return true;
}

void commitExceptionTable(CodeAttribute* code) {
  std::vector<ExceptionTableEntry*>& table = code->getExceptionTable();
  for (size_t k = 0; k < table.size(); k++) {
    table[k]->setStartPc(workspace.exceptionPcs[3 * k]);
    table[k]->setEndPc(workspace.exceptionPcs[3 * k + 1]);
    table[k]->setHandlerPc(workspace.exceptionPcs[3 * k + 2]);
  }
}

// Entries whose pc is not an instruction's stay as they are.
void adjustLineNumberTable(LineNumberTableAttribute* attribute, const PcMap& map) {
  for (LineNumberTableEntry* entry : attribute->getLineNumberTable()) {
    int start = map.newTargetPc(entry->getStartPc());
    if (start >= 0) entry->setStartPc(start);
  }
}

// A LocalVariableTable or LocalVariableTypeTable. A variable live to an end
// that is no instruction's (the end of the code) stays live to the new end.
void adjustLocalVariableTable(LocalVariableTableAttribute* attribute, const PcMap& map) {
  for (LocalVariableTableEntry* entry : attribute->getLocalVariableTable()) {
    int start = map.newTargetPc(entry->getStartPc());
    if (start < 0) continue;
    int end = map.newTargetPc(entry->getStartPc() + entry->getLength());
    entry->setStartPc(start);
    entry->setLength((end >= 0 ? end : map.newLength) - start);
  }
}

// A Code attribute may carry several tables of a kind; each is remapped.
void adjustDebugTables(CodeAttribute* code, const PcMap& map) {
  for (AttributeInfo* attribute : code->getAttributes()) {
    if (sameName(attribute->tiClassName(), "LineNumberTableAttribute")) {
      adjustLineNumberTable(static_cast<LineNumberTableAttribute*>(attribute), map);
    } else if (attribute->instanceOf("LocalVariableTableAttribute")) {
      adjustLocalVariableTable(static_cast<LocalVariableTableAttribute*>(attribute), map);
    }
  }
}

void printMethodLine(ClassFile* cf, MethodInfo* method) {
  ConstantClassInfo* thisClass =
      static_cast<ConstantClassInfo*>(cf->findConstantPoolEntry(cf->getThisClass(), "ConstantClassInfo"));
  const char* className = thisClass != nullptr ? thisClass->getName() : nullptr;
  std::fprintf(stderr, "Kelmorant> in method %.*s.%.*s%.*s\n",
               className != nullptr ? thisClass->getNameLength() : 0, className != nullptr ? className : "",
               method->getNameLength(), method->getName() != nullptr ? method->getName() : "",
               method->getSignatureLength(),
               method->getSignature() != nullptr ? method->getSignature() : "");
  std::fflush(stderr);
}

// Every table of the code remapped, or, on error, none of them touched.
int adjustTables(const PcMap& map, CodeAttribute* code, MethodInfo* method, int handlerSize,
                 int entryFrame) {
  if (!stageExceptionTable(code, map)) return CodeInsertion::UNMAPPABLE_EXCEPTION;
  ClassFile* cf = code->getClassFile();
  CodeInsertionHelper::FrameResult frames = CodeInsertionHelper::FRAMES_NONE;
  if (cf != nullptr && cf->getOriginalMajorVersion() >= FIRST_VERSION_WITH_FRAMES) {
    int handlerPc = handlerSize != 0 ? map.newLength - handlerSize : -1;
    frames = CodeInsertionHelper::buildStackMapTable(map, handlerPc, code, method, entryFrame);
    if (frames == CodeInsertionHelper::FRAMES_UNREWRITABLE) {
      if (method != nullptr) printMethodLine(cf, method);
      if (cf->getOriginalMajorVersion() >= FIRST_VERSION_REQUIRING_FRAMES) {
        return CodeInsertion::UNREWRITABLE_STACK_MAP;
      }
    }
  }
  commitExceptionTable(code);
  adjustDebugTables(code, map);
  if (frames == CodeInsertionHelper::FRAMES_BUILT) {
    CodeInsertionHelper::installStackMapTable(code);
  } else if (frames == CodeInsertionHelper::FRAMES_UNREWRITABLE) {
    // Version 50 may do without: the VM then infers the types itself.
    code->removeAttributeWithName("StackMapTable");
  }
  return CodeInsertion::OK;
}

}  // namespace

CodeInsertion::~CodeInsertion() {
  releaseVector(preInstructions);
  releaseVector(postInstructions);
}

CodeInsertion* CodeInsertion::getInstance(int position, InstructionVector* pre,
                                          InstructionVector* post, bool shiftTarget) {
  CodeInsertion* insertion = takeInstance(instancePool);
  insertion->initInstance(position, pre, post, shiftTarget);
  return insertion;
}

void CodeInsertion::initInstance(int at, InstructionVector* pre, InstructionVector* post,
                                 bool shift) {
  position = at;
  preInstructions = pre;
  postInstructions = post;
  shiftTarget = shift;
}

void CodeInsertion::freeInstance() {
  releaseVector(preInstructions);
  releaseVector(postInstructions);
  preInstructions = nullptr;
  postInstructions = nullptr;
  instancePool->freeInstance(this);
}

void CodeInsertion::releaseInsertions(CodeInsertionVector* insertions) {
  if (insertions == nullptr) return;
  for (CodeInsertion* insertion : *insertions) insertion->freeInstance();
  codeInsertionVectorPool.freeInstance(insertions);
}

void CodeInsertion::setPreInstructions(InstructionVector* pre) {
  if (pre != preInstructions) releaseVector(preInstructions);
  preInstructions = pre;
}

void CodeInsertion::setPostInstructions(InstructionVector* post) {
  if (post != postInstructions) releaseVector(postInstructions);
  postInstructions = post;
}

InstructionVector* CodeInsertion::mergeInstructions(InstructionVector* a, InstructionVector* b) {
  InstructionVector* merged = instructionVectorPool.getInstance();
  addInstructions(merged, a);
  addInstructions(merged, b);
  return merged;
}

CodeInsertion* CodeInsertion::merge(int position, bool shiftTarget, CodeInsertion* first,
                                    CodeInsertion* second) {
  if (second == nullptr) return first;
  if (first == nullptr) return second;
  CodeInsertion* merged = getInstance(
      position, mergeInstructions(second->preInstructions, first->preInstructions),
      mergeInstructions(first->postInstructions, second->postInstructions), shiftTarget);
  first->freeInstance();
  second->freeInstance();
  return merged;
}

InstructionVector* CodeInsertion::apply(InstructionVector* list, CodeInsertionVector* insertions,
                                        CodeAttribute* code, MethodInfo* method, int handlerSize,
                                        int entryFrame, int& error) {
  error = OK;
  if (insertions == nullptr || insertions->empty() || list == nullptr || list->empty()) {
    return nullptr;
  }
  int n = static_cast<int>(list->size());
  workspace.indexMap.resize(n);
  workspace.placedIndex.resize(n);
  workspace.oldPcs.resize(n);
  InstructionVector* newList = insertCode(list, insertions);
  for (int k = 0; k < n; k++) workspace.oldPcs[k] = (*list)[k]->getOffset();
  int newLength = calculateOffsets(newList, workspace.newPcs);
  AbstractInstruction* last = (*list)[n - 1];
  PcMap map{workspace.oldPcs.data(),
            n,
            workspace.newPcs.data(),
            static_cast<int>(newList->size()),
            workspace.indexMap.data(),
            workspace.placedIndex.data(),
            last->getOffset() + sizeAt(last, last->getOffset()),
            newLength};

  error = adjustOffsets(list, map);
  if (error == OK && (newLength > MAX_CODE_LENGTH || checkForInvalidBranches(newList))) {
    error = CODE_TOO_LARGE;
  }
  if (error == OK && code != nullptr) {
    error = adjustTables(map, code, method, handlerSize, entryFrame);
  }
  if (error != OK) {
    releaseInstructionList(newList);
    return nullptr;
  }
  for (size_t k = 0; k < newList->size(); k++) (*newList)[k]->setOffset(workspace.newPcs[k]);
  return newList;
}

}  // namespace dravencor
