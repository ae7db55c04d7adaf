#ifndef DRAVENCOR_BYTECODE_MULTIANEWARRAYINSTRUCTION_DV_H
#define DRAVENCOR_BYTECODE_MULTIANEWARRAYINSTRUCTION_DV_H

#include "dravencorc/bytecode/ImmediateShortInstruction_dv.h"

namespace dravencor {

// multianewarray: the class index and the number of dimensions.
class MultianewarrayInstruction : public ImmediateShortInstruction {
  DV_RUNTIME_TYPE(ImmediateShortInstruction)
  DV_POOLED(MultianewarrayInstruction)

 public:
  MultianewarrayInstruction() : dimensions(0) {}

  // Index and dimensions are left as the recycled object held them: read fills them.
  static MultianewarrayInstruction* getInstance(int opcode);
  void initInstance(int value) { ImmediateShortInstruction::initInstance(value); }

  int getSize() override { return 4; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;

  int getDimensions() const { return dimensions; }
  void setDimensions(int value) { dimensions = value; }

 private:
  int dimensions;
};

}  // namespace dravencor

#endif
