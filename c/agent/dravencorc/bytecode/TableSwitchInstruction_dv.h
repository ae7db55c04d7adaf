#ifndef DRAVENCOR_BYTECODE_TABLESWITCHINSTRUCTION_DV_H
#define DRAVENCOR_BYTECODE_TABLESWITCHINSTRUCTION_DV_H

#include <vector>

#include "dravencorc/bytecode/PaddedInstruction_dv.h"

namespace dravencor {

// tableswitch: the default offset, the low and high keys and one jump
// offset per key from low to high, all relative to the switch's own pc.
// A table whose entries (high - low + 1, which must not be negative) do not
// fit in the code that remains is not read: the input is marked overrun.
class TableSwitchInstruction : public PaddedInstruction {
  DV_RUNTIME_TYPE(PaddedInstruction)
  DV_POOLED(TableSwitchInstruction)

 public:
  TableSwitchInstruction() : defaultOffset(0), lowByte(0), highByte(0) {}

  // The jump offsets come back empty, keeping their storage.
  static TableSwitchInstruction* getInstance(int opcode);
  void initInstance(int value) {
    PaddedInstruction::initInstance(value);
    jumpOffsets.clear();
  }

  int getSize() override { return 13 + 4 * static_cast<int>(jumpOffsets.size()); }
  void read(DataInput* in) override;
  // Low and high are written as stored; the entries are the vector's.
  void write(DataOutput* out) override;

  int getDefaultOffset() const { return defaultOffset; }
  void setDefaultOffset(int value) { defaultOffset = value; }
  int getLowByte() const { return lowByte; }
  void setLowByte(int value) { lowByte = value; }
  int getHighByte() const { return highByte; }
  void setHighByte(int value) { highByte = value; }
  // The vector itself, edited in place.
  std::vector<int>& getJumpOffsets() { return jumpOffsets; }

 private:
  int defaultOffset;
  int lowByte;
  int highByte;
  std::vector<int> jumpOffsets;
};

}  // namespace dravencor

#endif
