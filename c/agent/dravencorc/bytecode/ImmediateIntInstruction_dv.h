#ifndef DRAVENCOR_BYTECODE_IMMEDIATEINTINSTRUCTION_DV_H
#define DRAVENCOR_BYTECODE_IMMEDIATEINTINSTRUCTION_DV_H

#include "dravencorc/bytecode/AbstractInstruction_dv.h"

namespace dravencor {

// goto_w and jsr_w: a signed 32-bit branch offset from the instruction's pc.
class ImmediateIntInstruction : public AbstractInstruction {
  DV_RUNTIME_TYPE(AbstractInstruction)
  DV_POOLED(ImmediateIntInstruction)

 public:
  ImmediateIntInstruction() : immediateInt(0) {}

  // The operand is left as the recycled object held it: read fills it.
  static ImmediateIntInstruction* getInstance(int opcode);
  static ImmediateIntInstruction* getInstance(int opcode, int immediateInt);
  void initInstance(int value) { AbstractInstruction::initInstance(value); }
  void initInstance(int value, int operand) {
    initInstance(value);
    immediateInt = operand;
  }

  int getSize() override { return 5; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;

  int getImmediateInt() const { return immediateInt; }
  void setImmediateInt(int value) { immediateInt = value; }

 private:
  int immediateInt;
};

}  // namespace dravencor

#endif
