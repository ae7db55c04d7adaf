#ifndef DRAVENCOR_BYTECODE_LOOKUPSWITCHINSTRUCTION_DV_H
#define DRAVENCOR_BYTECODE_LOOKUPSWITCHINSTRUCTION_DV_H

#include "dravencorc/bytecode/BytecodePools_dv.h"
#include "dravencorc/bytecode/PaddedInstruction_dv.h"

namespace dravencor {

// lookupswitch: the default offset and (match, offset) pairs, offsets
// relative to the switch's own pc. The object owns its pairs and its pair
// vector, which it takes from matchOffsetPairVectorPool when constructed and
// keeps for its whole life. A pair count that is negative or larger than
// the code that remains is not read: the input is marked overrun.
class LookupSwitchInstruction : public PaddedInstruction {
  DV_RUNTIME_TYPE(PaddedInstruction)

 public:
  static dv_helper::InstancePool<LookupSwitchInstruction>* instancePool;

  LookupSwitchInstruction();
  ~LookupSwitchInstruction() override;

  // The pair list is empty: it was emptied when the object was released.
  static LookupSwitchInstruction* getInstance(int opcode);
  void initInstance(int value) { PaddedInstruction::initInstance(value); }
  // Returns the pairs to their pool first.
  void freeInstance() override;

  int getSize() override { return 9 + 8 * static_cast<int>(matchOffsetPairs->size()); }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;

  int getDefaultOffset() const { return defaultOffset; }
  void setDefaultOffset(int value) { defaultOffset = value; }
  // The vector itself, edited in place.
  MatchOffsetPairVector* getMatchOffsetPairs() { return matchOffsetPairs; }
  // Releases the current pairs and vector and adopts pairs (not null); the
  // vector it holds already is kept as it is.
  void setMatchOffsetPairs(MatchOffsetPairVector* pairs);
  // Returns every pair to its pool and empties the vector.
  void deleteMatchOffsetPairs();

 private:
  int defaultOffset;
  MatchOffsetPairVector* matchOffsetPairs;  // owned, never null
};

}  // namespace dravencor

#endif
