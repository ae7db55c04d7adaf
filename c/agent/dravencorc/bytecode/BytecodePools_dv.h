#ifndef DRAVENCOR_BYTECODE_BYTECODEPOOLS_DV_H
#define DRAVENCOR_BYTECODE_BYTECODEPOOLS_DV_H

#include <vector>

#include "shared/dv_helper/StandaloneInstancePool.h"

namespace dravencor {

class AbstractInstruction;
class CodeInsertion;
class MatchOffsetPair;

typedef std::vector<AbstractInstruction*> InstructionVector;
typedef std::vector<CodeInsertion*> CodeInsertionVector;
typedef std::vector<MatchOffsetPair*> MatchOffsetPairVector;

// The vector pools of the bytecode side, process globals from library load
// to exit. Whoever takes a vector returns it to the pool it came from; the
// elements are the taker's to release first. No locking: the class-load
// path serialises all bytecode work.
//
// Short lists: the pre- and post-instructions of code insertions, merged
// lists, instruction lists built by hook builders.
extern dv_helper::StandaloneInstancePool<InstructionVector> instructionVectorPool;
// Whole-method lists: those of ByteCodeReader::readByteCode and CodeInsertion::apply.
extern dv_helper::StandaloneInstancePool<InstructionVector> longInstructionVectorPool;
// Insertion lists.
extern dv_helper::StandaloneInstancePool<CodeInsertionVector> codeInsertionVectorPool;
// The pair vector each LookupSwitchInstruction object keeps for its life.
extern dv_helper::StandaloneInstancePool<MatchOffsetPairVector> matchOffsetPairVectorPool;

// Gives every instruction of a whole-method list back to its pool and the
// vector back to longInstructionVectorPool; null is ignored.
void releaseInstructionList(InstructionVector* list);

}  // namespace dravencor

#endif
