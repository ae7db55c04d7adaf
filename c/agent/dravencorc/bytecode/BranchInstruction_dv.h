#ifndef DRAVENCOR_BYTECODE_BRANCHINSTRUCTION_DV_H
#define DRAVENCOR_BYTECODE_BRANCHINSTRUCTION_DV_H

#include "dravencorc/bytecode/AbstractInstruction_dv.h"

namespace dravencor {

// A branch with a signed 16-bit offset from its own pc: the if-family, goto,
// jsr, ifnull, ifnonnull. goto_w and jsr_w are ImmediateIntInstructions.
class BranchInstruction : public AbstractInstruction {
  DV_RUNTIME_TYPE(AbstractInstruction)
  DV_POOLED(BranchInstruction)

 public:
  BranchInstruction() : branchOffset(0) {}

  // The offset is left as the recycled object held it: read fills it.
  static BranchInstruction* getInstance(int opcode);
  static BranchInstruction* getInstance(int opcode, int branchOffset);
  void initInstance(int value) { AbstractInstruction::initInstance(value); }
  void initInstance(int value, int target) {
    initInstance(value);
    branchOffset = target;
  }

  int getSize() override { return 3; }
  void read(DataInput* in) override;
  // Writes the low 16 bits; code insertion refuses offsets that do not fit.
  void write(DataOutput* out) override;

  int getBranchOffset() const { return branchOffset; }
  void setBranchOffset(int value) { branchOffset = value; }

 private:
  int branchOffset;
};

}  // namespace dravencor

#endif
