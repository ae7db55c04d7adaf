/*
 * Puts a push and a pop in front of the instructions of each method with code and records how each
 * attempt ended. A method's bytes are decoded into an instruction list, one insertion is built per
 * position, CodeInsertion::apply merges them into a new list, and that list is encoded back into
 * the code attribute. The attribute is changed only after apply succeeds, so a method that fails
 * keeps its old code. Lists and insertions come from shared pools and must be handed back there.
 */
#include "NopInsertion.h"

#include "dravencorc/bytecode/CodeInsertion_dv.h"
#include "dravencorc/bytecode/OpcodesUtil_dv.h"
#include "dravencorc/bytecode/SimpleInstruction_dv.h"
#include "dravencorc/io/ByteCodeReader_dv.h"
#include "dravencorc/io/ByteCodeWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"

namespace nops {

using namespace dravencor;

namespace {

// max_stack is an unsigned 16-bit field in the class file, so this is its largest value.
const int MAX_STACK = 65535;

// The position is an index into the instruction list, not a bytecode offset. Each call builds its
// own pair, so no instruction is shared between insertions.
CodeInsertion* pairBefore(int position, bool shiftTarget) {
  InstructionVector* pair = instructionVectorPool.getInstance();
  pair->push_back(SimpleInstruction::getInstance(OpcodesUtil::ICONST_0));
  pair->push_back(SimpleInstruction::getInstance(OpcodesUtil::POP));
  return CodeInsertion::getInstance(position, pair, nullptr, shiftTarget);
}

// The error code of the method's rewrite, 0 when rewritten, -1 when its
// code cannot be decoded.
int rewrite(MethodInfo* method, CodeAttribute* code, bool placeholder) {
  // The pair needs one more stack slot, which max_stack must be able to hold.
  if (code->getMaxStack() >= MAX_STACK) return CodeInsertion::CODE_TOO_LARGE;
  char* bytes = nullptr;
  int length = code->getCode(&bytes);
  InstructionVector* list = placeholder ? ByteCodeReader::readByteCodeWithPlaceholder(bytes, length)
                                        : ByteCodeReader::readByteCode(bytes, length);
  if (list == nullptr) return -1;
  CodeInsertionVector* insertions = codeInsertionVectorPool.getInstance();
  // wide changes the meaning of the instruction that follows it, so nothing may come between them.
  // For iload, wide, iinc the pairs go to positions 0 and 1, and none to 2.
  bool afterWide = false;
  for (size_t i = 0; i < list->size(); i++) {
    // With the placeholder at index 0, its pair gets shiftTarget false and those from index 1 on
    // get true.
    bool entryCode = placeholder && i == 0;
    if (!afterWide) insertions->push_back(pairBefore(static_cast<int>(i), !entryCode));
    afterWide = (*list)[i]->getOpcode() == OpcodesUtil::WIDE;
  }
  int error = CodeInsertion::OK;
  InstructionVector* rewritten = CodeInsertion::apply(list, insertions, code, method, 0, -1, error);
  // Its instructions belong to the new list now, or have been released.
  longInstructionVectorPool.freeInstance(list);
  if (rewritten != nullptr) {
    char* newCode = nullptr;
    int newLength = ByteCodeWriter::writeByteCode(&newCode, rewritten);
    code->setCode(newCode, newLength);
    // The pair may run where the stack is already at its full depth: a method with max_stack 3
    // needs 4. One extra slot is enough, as each pair pops its value before the next one pushes.
    code->setMaxStack(code->getMaxStack() + 1);
    releaseInstructionList(rewritten);
  }
  CodeInsertion::releaseInsertions(insertions);
  return error;
}

}  // namespace

void insertNops(ClassFile* cf, bool placeholder, Tally* tally) {
  for (MethodInfo* method : cf->getMethods()) {
    CodeAttribute* code = static_cast<CodeAttribute*>(method->findAttribute("CodeAttribute"));
    // Abstract and native methods have no code and are not counted.
    if (code == nullptr) continue;
    int error = rewrite(method, code, placeholder);
    if (error == 0) {
      tally->rewritten++;
      continue;
    }
    // Name and signature are taken by length and not as terminated strings.
    std::string name(method->getName(), static_cast<size_t>(method->getNameLength()));
    name.append(method->getSignature(), static_cast<size_t>(method->getSignatureLength()));
    if (error < 0) {
      tally->undecodable++;
      tally->notRewritten.push_back(name + ": undecodable");
    } else {
      // Positive codes index the array directly, so they must stay within its five slots.
      tally->refused[error]++;
      tally->notRewritten.push_back(name + ": refused with error " + std::to_string(error));
    }
  }
}

}  // namespace nops
