#ifndef DRAVENCOR_BYTECODE_INVOKEINTERFACEINSTRUCTION_DV_H
#define DRAVENCOR_BYTECODE_INVOKEINTERFACEINSTRUCTION_DV_H

#include "dravencorc/bytecode/ImmediateShortInstruction_dv.h"

namespace dravencor {

// invokeinterface (index, argument count, a zero byte) and invokedynamic
// (index and two zero bytes, read as count 0). The last byte is dropped when
// read and written as zero.
class InvokeInterfaceInstruction : public ImmediateShortInstruction {
  DV_RUNTIME_TYPE(ImmediateShortInstruction)
  DV_POOLED(InvokeInterfaceInstruction)

 public:
  InvokeInterfaceInstruction() : count(0) {}

  static InvokeInterfaceInstruction* getInstance(int opcode);
  static InvokeInterfaceInstruction* getInstance(int opcode, int index, int count);
  void initInstance(int value) { ImmediateShortInstruction::initInstance(value); }
  void initInstance(int value, int index, int argumentCount) {
    ImmediateShortInstruction::initInstance(value, index);
    count = argumentCount;
  }

  int getSize() override { return 5; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;

  int getCount() const { return count; }
  void setCount(int value) { count = value; }

 private:
  int count;
};

}  // namespace dravencor

#endif
