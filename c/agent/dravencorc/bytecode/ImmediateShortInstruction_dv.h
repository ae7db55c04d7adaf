#ifndef DRAVENCOR_BYTECODE_IMMEDIATESHORTINSTRUCTION_DV_H
#define DRAVENCOR_BYTECODE_IMMEDIATESHORTINSTRUCTION_DV_H

#include "dravencorc/bytecode/AbstractInstruction_dv.h"

namespace dravencor {

// An instruction with one unsigned 16-bit operand: sipush (holding 65535
// for -1), ldc_w, ldc2_w, field access, invokevirtual, invokespecial,
// invokestatic, new, anewarray, checkcast, instanceof. Constant-pool indexes
// come from the code and are not checked here.
class ImmediateShortInstruction : public AbstractInstruction {
  DV_RUNTIME_TYPE(AbstractInstruction)
  DV_POOLED(ImmediateShortInstruction)

 public:
  ImmediateShortInstruction() : immediateShort(0) {}

  // The operand is left as the recycled object held it: read fills it.
  static ImmediateShortInstruction* getInstance(int opcode);
  static ImmediateShortInstruction* getInstance(int opcode, int immediateShort);
  void initInstance(int value) { AbstractInstruction::initInstance(value); }
  void initInstance(int value, int operand) {
    initInstance(value);
    immediateShort = operand;
  }

  int getSize() override { return 3; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;

  int getImmediateShort() const { return immediateShort; }
  void setImmediateShort(int value) { immediateShort = value; }

 protected:
  int immediateShort;
};

}  // namespace dravencor

#endif
