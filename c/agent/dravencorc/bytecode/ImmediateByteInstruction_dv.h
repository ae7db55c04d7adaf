#ifndef DRAVENCOR_BYTECODE_IMMEDIATEBYTEINSTRUCTION_DV_H
#define DRAVENCOR_BYTECODE_IMMEDIATEBYTEINSTRUCTION_DV_H

#include "dravencorc/bytecode/AbstractInstruction_dv.h"

namespace dravencor {

// An instruction with one unsigned byte operand (bipush, ldc, the loads and
// stores with an index, ret, newarray). Behind a wide prefix the operand is
// an unsigned 16-bit value. The operand keeps its unsigned value: bipush -1
// holds 255.
class ImmediateByteInstruction : public AbstractInstruction {
  DV_RUNTIME_TYPE(AbstractInstruction)
  DV_POOLED(ImmediateByteInstruction)

 public:
  ImmediateByteInstruction() : wide(false), immediateByte(0) {}

  // The operand is left as the recycled object held it: read fills it.
  static ImmediateByteInstruction* getInstance(int opcode, bool wide);
  static ImmediateByteInstruction* getInstance(int opcode, bool wide, int immediateByte);
  void initInstance(int value, bool isWide) {
    AbstractInstruction::initInstance(value);
    wide = isWide;
  }
  void initInstance(int value, bool isWide, int operand) {
    initInstance(value, isWide);
    immediateByte = operand;
  }

  int getSize() override { return wide ? 3 : 2; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;

  bool isWide() const { return wide; }
  void setWide(bool value) { wide = value; }
  int getImmediateByte() const { return immediateByte; }
  void setImmediateByte(int value) { immediateByte = value; }

 protected:
  bool wide;
  int immediateByte;
};

}  // namespace dravencor

#endif
