/*
 * Defines the shared vector pools and the release of a whole instruction list.
 */
#include "dravencorc/bytecode/BytecodePools_dv.h"

#include "dravencorc/bytecode/AbstractInstruction_dv.h"

namespace dravencor {

dv_helper::StandaloneInstancePool<InstructionVector> instructionVectorPool;
dv_helper::StandaloneInstancePool<InstructionVector> longInstructionVectorPool;
dv_helper::StandaloneInstancePool<CodeInsertionVector> codeInsertionVectorPool;
dv_helper::StandaloneInstancePool<MatchOffsetPairVector> matchOffsetPairVectorPool;

void releaseInstructionList(InstructionVector* list) {
  if (list == nullptr) return;
  // Instructions go back first, while the list is still ours to walk; the list then goes to the
  // long pool, not instructionVectorPool.
  for (AbstractInstruction* instruction : *list) instruction->freeInstance();
  longInstructionVectorPool.freeInstance(list);
}

}  // namespace dravencor
