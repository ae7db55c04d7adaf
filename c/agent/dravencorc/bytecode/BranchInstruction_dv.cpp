/*
 * Takes branches from a pool and moves their 16-bit operand in and out after the base class has
 * dealt with the opcode.
 */
#include "dravencorc/bytecode/BranchInstruction_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(BranchInstruction)

BranchInstruction* BranchInstruction::getInstance(int opcode) {
  BranchInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode);
  return instruction;
}

BranchInstruction* BranchInstruction::getInstance(int opcode, int branchOffset) {
  BranchInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode, branchOffset);
  return instruction;
}

void BranchInstruction::read(DataInput* in) {
  // Must precede readShort: the pc is bytes read minus one, so 11 bytes read gives 10; after the
  // operand it would give 12.
  AbstractInstruction::read(in);
  branchOffset = in->readShort();
}

void BranchInstruction::write(DataOutput* out) {
  AbstractInstruction::write(out);
  out->writeShort(branchOffset);
}

}  // namespace dravencor
