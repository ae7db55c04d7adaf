/*
 * Reads and writes the padding between a switch's opcode and its four-byte fields; a derived
 * switch calls these methods before it handles its own fields.
 */
#include "dravencorc/bytecode/PaddedInstruction_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(PaddedInstruction)

int paddingBytes(int n) {
  // For n = 5 this is 4 - 1 = 3; a multiple of 4 gives 4, which stands for no padding.
  int padding = 4 - n % 4;
  return padding == 4 ? 0 : padding;
}

PaddedInstruction* PaddedInstruction::getInstance(int opcode) {
  PaddedInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode);
  return instruction;
}

void PaddedInstruction::read(DataInput* in) {
  AbstractInstruction::read(in);
  in->skipBytes(paddingBytes(in->getBytesRead()));
}

void PaddedInstruction::write(DataOutput* out) {
  AbstractInstruction::write(out);
  // The count is taken once, before the zero bytes change the output's size.
  for (int i = paddingBytes(out->getSize()); i > 0; i--) out->write(static_cast<char>(0));
}

}  // namespace dravencor
