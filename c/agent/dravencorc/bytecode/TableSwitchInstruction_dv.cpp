/*
 * Decodes and encodes tableswitch: the base class deals with the padding, then the fields follow
 * in class file order, which reading and writing must both keep.
 */
#include "dravencorc/bytecode/TableSwitchInstruction_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(TableSwitchInstruction)

TableSwitchInstruction* TableSwitchInstruction::getInstance(int opcode) {
  TableSwitchInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode);
  return instruction;
}

void TableSwitchInstruction::read(DataInput* in) {
  PaddedInstruction::read(in);
  defaultOffset = in->readInt();
  lowByte = in->readInt();
  highByte = in->readInt();
  jumpOffsets.clear();
  // Widened first because high - low can exceed an int: low 1 and high 3 give 3, the full int
  // range gives 4294967296.
  long long count = static_cast<long long>(highByte) - lowByte + 1;
  // Checked before the vector is sized, so a false count cannot cause a huge allocation; high =
  // low - 1 passes as an empty table.
  if (count < 0 || count > in->remaining() / 4) {
    in->markOverrun();
    return;
  }
  jumpOffsets.resize(static_cast<size_t>(count));
  for (int& jumpOffset : jumpOffsets) jumpOffset = in->readInt();
}

void TableSwitchInstruction::write(DataOutput* out) {
  PaddedInstruction::write(out);
  out->writeInt(defaultOffset);
  out->writeInt(lowByte);
  out->writeInt(highByte);
  for (int jumpOffset : jumpOffsets) out->writeInt(jumpOffset);
}

}  // namespace dravencor
