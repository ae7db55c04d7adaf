#ifndef DRAVENCOR_BYTECODE_CODEINSERTION_DV_H
#define DRAVENCOR_BYTECODE_CODEINSERTION_DV_H

#include "dravencorc/bytecode/BytecodePools_dv.h"
#include "shared/dv_helper/InstancePool.h"

namespace dravencor {

class CodeAttribute;
class MethodInfo;

// One insertion into a method's instruction list: instructions placed
// immediately before and after the anchor, the old instruction at
// `position`. With shiftTarget, everything that referred to the anchor
// (branch and switch targets, exception ranges and handlers, line numbers,
// local variables, stack-map frames) refers to the first pre-instruction
// afterwards, so the inserted code becomes part of every jump to the
// anchor; without it those references stay on the anchor and jumps bypass
// the pre-instructions.
//
// A plain pooled object; its first field is the pool link. It owns its two
// vectors (from instructionVectorPool), not the instructions in them: once
// applied, those belong to the new list.
class CodeInsertion {
 public:
  // What apply reports.
  enum Error {
    OK = 0,
    CODE_TOO_LARGE = 1,          // over 65000 bytes, or a 16-bit branch beyond 32766
    UNMAPPABLE_EXCEPTION = 2,    // an exception-table entry not at instruction starts
    INVALID_BRANCH_TARGET = 3,   // a branch or switch offset not leading to an instruction
    UNREWRITABLE_STACK_MAP = 4,  // the StackMapTable cannot be rewritten (version 51 and later)
  };
  static const int MAX_CODE_LENGTH = 65000;    // bytes of rewritten code
  static const int MAX_BRANCH_OFFSET = 32766;  // magnitude of a 16-bit branch offset

  static dv_helper::InstancePool<CodeInsertion>* instancePool;

  CodeInsertion()
      : nextInstance(nullptr),
        position(0),
        preInstructions(nullptr),
        postInstructions(nullptr),
        shiftTarget(false) {}
  ~CodeInsertion();

  // pre and post may be null; the insertion adopts them.
  static CodeInsertion* getInstance(int position, InstructionVector* pre, InstructionVector* post,
                                    bool shiftTarget);
  void initInstance(int position, InstructionVector* pre, InstructionVector* post, bool shiftTarget);
  // Returns both vectors to instructionVectorPool (not their instructions)
  // and the insertion to its pool.
  void freeInstance();
  // Frees every insertion of the list and returns it to codeInsertionVectorPool.
  static void releaseInsertions(CodeInsertionVector* insertions);

  int getPosition() const { return position; }
  void setPosition(int value) { position = value; }
  bool isShiftTarget() const { return shiftTarget; }
  void setShiftTarget(bool value) { shiftTarget = value; }
  InstructionVector* getPreInstructions() const { return preInstructions; }
  InstructionVector* getPostInstructions() const { return postInstructions; }
  // The vector replaced, if any, goes back to instructionVectorPool.
  void setPreInstructions(InstructionVector* pre);
  void setPostInstructions(InstructionVector* post);

  // A new vector (instructionVectorPool) with the instructions of a, then
  // those of b; null counts as empty; a and b are left as they are.
  static InstructionVector* mergeInstructions(InstructionVector* a, InstructionVector* b);
  // Two insertions for one anchor as one: second's pre-instructions, then
  // first's; first's post-instructions, then second's, so the first stays
  // next to the anchor. With one of them null the other is answered as it
  // is; otherwise both are freed and a new insertion answered.
  static CodeInsertion* merge(int position, bool shiftTarget, CodeInsertion* first,
                              CodeInsertion* second);

  // Builds the new instruction list for the insertions (sorted by strictly
  // ascending position; one that repeats a position or lies beyond the last
  // instruction is not applied) and remaps branch and switch offsets. With
  // code, also the exception table, LineNumberTable, LocalVariableTable,
  // LocalVariableTypeTable and, for class files of version 50 and later,
  // the StackMapTable: entryFrame (-1 for none) is the new pc of a
  // same_frame written first; handlerSize (0 for none) is the byte length of
  // a catch-all handler the insertions append at the very end, which gets a
  // full frame (a non-zero handlerSize needs method).
  //
  // The old list must be as read (ByteCodeReader), offsets being pcs; with
  // the leading placeholder, the two entries at pc 0 tell apply to map pc 0
  // to the real first instruction, behind code inserted at the placeholder.
  // Insertions must not come between a wide prefix and its instruction.
  //
  // Nothing is committed before every remap has succeeded. On success
  // (error 0) the answer is the new list (longInstructionVectorPool) with
  // every offset set to its new pc; it owns every instruction, old and
  // inserted, and the caller returns only the old vector. On failure the
  // answer is null, every instruction of the new list is already released,
  // and code and its tables are as they were. A StackMapTable that cannot
  // be rewritten is error 4 from version 51 on; for version 50 it is
  // removed and the method rewritten. max_stack is the caller's to raise.
  // Null with error 0: nothing to do (no insertions, or an empty list).
  static InstructionVector* apply(InstructionVector* list, CodeInsertionVector* insertions,
                                  CodeAttribute* code, MethodInfo* method, int handlerSize,
                                  int entryFrame, int& error);

  // The pool link, used by the pool only.
  CodeInsertion* getNextInstance() const { return nextInstance; }
  void setNextInstance(CodeInsertion* next) { nextInstance = next; }

 private:
  CodeInsertion* nextInstance;
  int position;
  InstructionVector* preInstructions;   // owned, may be null
  InstructionVector* postInstructions;  // owned, may be null
  bool shiftTarget;
};

}  // namespace dravencor

#endif
