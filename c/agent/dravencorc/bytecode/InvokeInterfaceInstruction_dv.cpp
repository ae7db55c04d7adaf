/*
 * Adds two bytes behind the 16-bit index that the base class reads and writes: a count that is
 * kept and a filler that is not.
 */
#include "dravencorc/bytecode/InvokeInterfaceInstruction_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(InvokeInterfaceInstruction)

InvokeInterfaceInstruction* InvokeInterfaceInstruction::getInstance(int opcode) {
  InvokeInterfaceInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode);
  return instruction;
}

InvokeInterfaceInstruction* InvokeInterfaceInstruction::getInstance(int opcode, int index,
                                                                    int count) {
  InvokeInterfaceInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode, index, count);
  return instruction;
}

void InvokeInterfaceInstruction::read(DataInput* in) {
  ImmediateShortInstruction::read(in);
  count = in->readUnsignedByte();
  // The filler must still be consumed, or the next instruction would be read from one byte too
  // early.
  in->readUnsignedByte();
}

void InvokeInterfaceInstruction::write(DataOutput* out) {
  ImmediateShortInstruction::write(out);
  out->write(static_cast<char>(count));
  // Written even though no field holds it, so that the output matches the five bytes getSize
  // reports.
  out->write(static_cast<char>(0));
}

}  // namespace dravencor
