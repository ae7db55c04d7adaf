#ifndef DRAVENCOR_BYTECODE_INCREMENTINSTRUCTION_DV_H
#define DRAVENCOR_BYTECODE_INCREMENTINSTRUCTION_DV_H

#include "dravencorc/bytecode/ImmediateByteInstruction_dv.h"

namespace dravencor {

// iinc: the local-variable index (the base's operand) and the constant, one
// unsigned byte each, or 16 bits each behind a wide prefix. The constant
// keeps its unsigned value: iinc by -1 holds 255 (65535 when wide).
class IncrementInstruction : public ImmediateByteInstruction {
  DV_RUNTIME_TYPE(ImmediateByteInstruction)
  DV_POOLED(IncrementInstruction)

 public:
  IncrementInstruction() : incrementConst(0) {}

  static IncrementInstruction* getInstance(int opcode, bool wide);
  static IncrementInstruction* getInstance(int opcode, bool wide, int index, int incrementConst);
  void initInstance(int value, bool isWide) { ImmediateByteInstruction::initInstance(value, isWide); }
  void initInstance(int value, bool isWide, int index, int constant) {
    ImmediateByteInstruction::initInstance(value, isWide, index);
    incrementConst = constant;
  }

  int getSize() override { return wide ? 5 : 3; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;

  int getIncrementConst() const { return incrementConst; }
  void setIncrementConst(int value) { incrementConst = value; }

 private:
  int incrementConst;
};

}  // namespace dravencor

#endif
