/*
 * Reads and writes an instruction with a 16-bit operand, after the base class has handled its own
 * part.
 */
#include "dravencorc/bytecode/ImmediateShortInstruction_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ImmediateShortInstruction)

ImmediateShortInstruction* ImmediateShortInstruction::getInstance(int opcode) {
  ImmediateShortInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode);
  return instruction;
}

ImmediateShortInstruction* ImmediateShortInstruction::getInstance(int opcode, int immediateShort) {
  ImmediateShortInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode, immediateShort);
  return instruction;
}

void ImmediateShortInstruction::read(DataInput* in) {
  AbstractInstruction::read(in);
  // Read unsigned so that constant-pool indexes above 32767 stay positive; a signed operand such
  // as 65535 for -1 is written back as the same 16 bits.
  immediateShort = in->readUnsignedShort();
}

void ImmediateShortInstruction::write(DataOutput* out) {
  AbstractInstruction::write(out);
  out->writeShort(immediateShort);
}

}  // namespace dravencor
