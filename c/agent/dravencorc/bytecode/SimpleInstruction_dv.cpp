/*
 * Hands out operand-free instructions from a pool, setting the opcode on each before it is
 * returned.
 */
#include "dravencorc/bytecode/SimpleInstruction_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(SimpleInstruction)

SimpleInstruction* SimpleInstruction::getInstance(int opcode) {
  SimpleInstruction* instruction = takeInstance(instancePool);
  instruction->initInstance(opcode);
  return instruction;
}

}  // namespace dravencor
