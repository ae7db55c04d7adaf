/*
 * Carries a single operand whose width, one byte or two, depends on the wide flag. The flag must
 * therefore be set before read, and write has to see the same value to reproduce the encoding.
 */
#include "dravencorc/bytecode/ImmediateByteInstruction_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ImmediateByteInstruction)

ImmediateByteInstruction* ImmediateByteInstruction::getInstance(int opcode, bool wide) {
  ImmediateByteInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode, wide);
  return instruction;
}

ImmediateByteInstruction* ImmediateByteInstruction::getInstance(int opcode, bool wide,
                                                                int immediateByte) {
  ImmediateByteInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode, wide, immediateByte);
  return instruction;
}

void ImmediateByteInstruction::read(DataInput* in) {
  AbstractInstruction::read(in);
  immediateByte = wide ? in->readUnsignedShort() : in->readUnsignedByte();
}

void ImmediateByteInstruction::write(DataOutput* out) {
  AbstractInstruction::write(out);
  if (wide) {
    out->writeShort(immediateByte);
  } else {
    // The cast keeps the low eight bits, so the 255 held for bipush -1 goes out as the byte 0xFF.
    out->write(static_cast<char>(immediateByte));
  }
}

}  // namespace dravencor
