#ifndef DRAVENCOR_BYTECODE_SIMPLEINSTRUCTION_DV_H
#define DRAVENCOR_BYTECODE_SIMPLEINSTRUCTION_DV_H

#include "dravencorc/bytecode/AbstractInstruction_dv.h"

namespace dravencor {

// An instruction without operands, the wide prefix (196) included.
class SimpleInstruction : public AbstractInstruction {
  DV_RUNTIME_TYPE(AbstractInstruction)
  DV_POOLED(SimpleInstruction)

 public:
  static SimpleInstruction* getInstance(int opcode);
  void initInstance(int value) { AbstractInstruction::initInstance(value); }
};

}  // namespace dravencor

#endif
