#ifndef DRAVENCOR_BYTECODE_PADDEDINSTRUCTION_DV_H
#define DRAVENCOR_BYTECODE_PADDEDINSTRUCTION_DV_H

#include "dravencorc/bytecode/AbstractInstruction_dv.h"

namespace dravencor {

// Bytes of padding in front of position n so that the next field starts at
// a multiple of 4: 0, 3, 2, 1 for n mod 4 = 0, 1, 2, 3.
int paddingBytes(int n);

// Base of the two switches, whose four-byte fields start at a multiple of 4
// counted from the start of the method's code. Reading and writing therefore
// need a DataInput or DataOutput that starts at the code's first byte.
// Padding is skipped when read and written as zero bytes.
class PaddedInstruction : public AbstractInstruction {
  DV_RUNTIME_TYPE(AbstractInstruction)
  DV_POOLED(PaddedInstruction)

 public:
  static PaddedInstruction* getInstance(int opcode);
  void initInstance(int value) { AbstractInstruction::initInstance(value); }

  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  // The size with the padding the instruction has when its opcode is at pc.
  int getPaddedSize(int pc) { return getSize() + paddingBytes(pc + 1); }
};

}  // namespace dravencor

#endif
