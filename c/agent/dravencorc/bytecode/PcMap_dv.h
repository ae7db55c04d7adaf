#ifndef DRAVENCOR_BYTECODE_PCMAP_DV_H
#define DRAVENCOR_BYTECODE_PCMAP_DV_H

namespace dravencor {

// Where the pcs of a method's old code lie in the new code once insertions
// have been placed (code insertion builds it; the table and frame rewriting
// read it). Old instruction k stood at oldPcs[k] (ascending); new
// instruction j stands at newPcs[j].
//
// Two new indexes belong to each old instruction: indexMap[k], where
// references to it go (branch targets, handlers, ranges, frames; the first
// pre-instruction when its insertion shifts targets), and placedIndex[k],
// where the instruction itself now stands.
//
// A list read with the leading placeholder has two entries at pc 0; a look-up
// of pc 0 then answers the later one, the method's real first instruction.
struct PcMap {
  const int* oldPcs;
  int oldCount;
  const int* newPcs;
  int newCount;
  const int* indexMap;
  const int* placedIndex;
  int oldLength;  // bytes of the old code
  int newLength;  // bytes of the new code

  // The last old instruction at pc, or -1 when no instruction starts there.
  int findOld(long long pc) const;
  // The new pc that references to old pc go to; -1 when pc is not an instruction's.
  int newTargetPc(long long pc) const;
  // The new pc of the old instruction at pc itself; -1 as above.
  int newInstructionPc(long long pc) const;
};

}  // namespace dravencor

#endif
