/*
 * Adds a one-byte dimension count to an instruction with a 16-bit index. The base class transfers
 * the index first, and the count follows it in both directions, as an unsigned value from 0 to 255
 * when read.
 */
#include "dravencorc/bytecode/MultianewarrayInstruction_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(MultianewarrayInstruction)

MultianewarrayInstruction* MultianewarrayInstruction::getInstance(int opcode) {
  MultianewarrayInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode);
  return instruction;
}

void MultianewarrayInstruction::read(DataInput* in) {
  ImmediateShortInstruction::read(in);
  dimensions = in->readUnsignedByte();
}

void MultianewarrayInstruction::write(DataOutput* out) {
  ImmediateShortInstruction::write(out);
  out->write(static_cast<char>(dimensions));
}

}  // namespace dravencor
