/*
 * Handles what instructions have in common, the opcode byte and its pc, which subclasses extend
 * with their operands.
 */
#include "dravencorc/bytecode/AbstractInstruction_dv.h"

#include "dravencorc/bytecode/OpcodesUtil_dv.h"
#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

DV_DEFINE_RUNTIME_TYPE(AbstractInstruction)

void AbstractInstruction::read(DataInput* in) { offset = in->getBytesRead() - 1; }

// The cast keeps the low eight bits, so opcode 200 goes out as byte 0xC8.
void AbstractInstruction::write(DataOutput* out) { out->write(static_cast<char>(opcode)); }

const char* AbstractInstruction::getOpcodeVerbose() const {
  const char* verbose = OpcodesUtil::getVerbose(opcode);
  return verbose != nullptr ? verbose : "invalid opcode";
}

}  // namespace dravencor
