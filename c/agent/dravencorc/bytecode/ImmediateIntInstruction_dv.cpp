/*
 * Reads and writes an instruction with a 32-bit operand, letting the base class handle its part
 * first in both directions. The operand is kept signed, so a backward jump is held as a negative
 * offset and needs no conversion before it is added to a pc.
 */
#include "dravencorc/bytecode/ImmediateIntInstruction_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ImmediateIntInstruction)

ImmediateIntInstruction* ImmediateIntInstruction::getInstance(int opcode) {
  ImmediateIntInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode);
  return instruction;
}

ImmediateIntInstruction* ImmediateIntInstruction::getInstance(int opcode, int immediateInt) {
  ImmediateIntInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode, immediateInt);
  return instruction;
}

void ImmediateIntInstruction::read(DataInput* in) {
  AbstractInstruction::read(in);
  immediateInt = in->readInt();
}

void ImmediateIntInstruction::write(DataOutput* out) {
  AbstractInstruction::write(out);
  out->writeInt(immediateInt);
}

}  // namespace dravencor
