/*
 * Extends the one-operand instruction by a second operand of the same width. The base class
 * transfers the index first and the constant follows, so the base call must stay ahead in read and
 * write alike.
 */
#include "dravencorc/bytecode/IncrementInstruction_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(IncrementInstruction)

IncrementInstruction* IncrementInstruction::getInstance(int opcode, bool wide) {
  IncrementInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode, wide);
  return instruction;
}

IncrementInstruction* IncrementInstruction::getInstance(int opcode, bool wide, int index,
                                                        int incrementConst) {
  IncrementInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode, wide, index, incrementConst);
  return instruction;
}

void IncrementInstruction::read(DataInput* in) {
  ImmediateByteInstruction::read(in);
  // Without wide, the operand bytes 0x05 0xFF give index 5 and constant 255, which stands for an
  // increment of -1.
  incrementConst = wide ? in->readUnsignedShort() : in->readUnsignedByte();
}

void IncrementInstruction::write(DataOutput* out) {
  ImmediateByteInstruction::write(out);
  if (wide) {
    out->writeShort(incrementConst);
  } else {
    out->write(static_cast<char>(incrementConst));
  }
}

}  // namespace dravencor
