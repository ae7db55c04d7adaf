#ifndef DRAVENCOR_BYTECODE_ABSTRACTINSTRUCTION_DV_H
#define DRAVENCOR_BYTECODE_ABSTRACTINSTRUCTION_DV_H

#include "dravencorc/structures/AbstractStructure_dv.h"

namespace dravencor {

class DataInput;
class DataOutput;

// One JVM instruction of a method's code: its opcode and the pc of the
// opcode byte. Subclasses add the operands; every multi-byte operand is
// big-endian, and every instruction writes back exactly the bytes it was
// read from. Branch offsets stay relative to `offset`, as in the class file.
//
// Instructions are pooled: getInstance() of a class takes one from its pool,
// freeInstance() gives it back; objects are never destroyed. An instruction
// sits in at most one list at a time, and whoever holds the list releases it.
class AbstractInstruction : public kelmorant::Object {
  DV_RUNTIME_TYPE(kelmorant::Object)

 public:
  AbstractInstruction() : opcode(0), offset(0) {}

  // Returns the object to its class's pool; this abstract class has none.
  virtual void freeInstance() {}
  // Bytes the instruction occupies; a switch's padding is not included.
  virtual int getSize() { return 1; }
  // The reader has consumed the opcode byte already: offset becomes the
  // position of that byte; subclasses then read their operands.
  virtual void read(DataInput* in);
  virtual void write(DataOutput* out);

  int getOpcode() const { return opcode; }
  void setOpcode(int value) { opcode = value; }
  int getOffset() const { return offset; }
  void setOffset(int pc) { offset = pc; }
  // The mnemonic, or "invalid opcode" for an opcode without one.
  const char* getOpcodeVerbose() const;

  void initInstance(int value) {
    opcode = value;
    offset = 0;
  }

 protected:
  int opcode;  // 0 to 255
  int offset;  // pc of the opcode byte
};

}  // namespace dravencor

#endif
