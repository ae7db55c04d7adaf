/*
 * Holds a switch as a default offset and a list of pooled pairs, read and written behind the part
 * the padded base class handles. The pair vector stays with the object while it rests in its pool;
 * only the pairs are given back, so a recycled instruction starts with an empty list.
 */
#include "dravencorc/bytecode/LookupSwitchInstruction_dv.h"

#include "dravencorc/bytecode/MatchOffsetPair_dv.h"
#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "shared/KelmorantAssert.h"

namespace dravencor {

DV_DEFINE_RUNTIME_TYPE(LookupSwitchInstruction)
dv_helper::InstancePool<LookupSwitchInstruction>* LookupSwitchInstruction::instancePool = nullptr;

LookupSwitchInstruction::LookupSwitchInstruction()
    : defaultOffset(0), matchOffsetPairs(matchOffsetPairVectorPool.getInstance()) {}

LookupSwitchInstruction::~LookupSwitchInstruction() {
  deleteMatchOffsetPairs();
  matchOffsetPairVectorPool.freeInstance(matchOffsetPairs);
}

LookupSwitchInstruction* LookupSwitchInstruction::getInstance(int opcode) {
  LookupSwitchInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode);
  return instruction;
}

void LookupSwitchInstruction::freeInstance() {
  // Must come before the object enters its pool, since getInstance does not clear the list.
  deleteMatchOffsetPairs();
  instancePool->freeInstance(this);
}

void LookupSwitchInstruction::setMatchOffsetPairs(MatchOffsetPairVector* pairs) {
  KELMORANT_ASSERT(pairs != nullptr);
  // Without this return, passing the current vector would free its pairs and then the vector
  // itself while it is still in use.
  if (pairs == matchOffsetPairs) return;
  deleteMatchOffsetPairs();
  matchOffsetPairVectorPool.freeInstance(matchOffsetPairs);
  matchOffsetPairs = pairs;
}

void LookupSwitchInstruction::deleteMatchOffsetPairs() {
  for (MatchOffsetPair* pair : *matchOffsetPairs) pair->freeInstance();
  matchOffsetPairs->clear();
}

void LookupSwitchInstruction::read(DataInput* in) {
  PaddedInstruction::read(in);
  // Reading into an instruction that already has pairs replaces them instead of appending.
  deleteMatchOffsetPairs();
  defaultOffset = in->readInt();
  int count = in->readInt();
  // Each pair takes 8 bytes, so with 20 bytes left at most 2 pairs are accepted. Dividing avoids
  // the overflow that count * 8 could cause. On rejection the default offset is already set and
  // the list is empty.
  if (count < 0 || count > in->remaining() / 8) {
    in->markOverrun();
    return;
  }
  matchOffsetPairs->reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    int match = in->readInt();
    int offset = in->readInt();
    matchOffsetPairs->push_back(MatchOffsetPair::getInstance(match, offset));
  }
}

void LookupSwitchInstruction::write(DataOutput* out) {
  PaddedInstruction::write(out);
  out->writeInt(defaultOffset);
  out->writeInt(static_cast<int>(matchOffsetPairs->size()));
  for (MatchOffsetPair* pair : *matchOffsetPairs) {
    out->writeInt(pair->getMatch());
    out->writeInt(pair->getOffset());
  }
}

}  // namespace dravencor
