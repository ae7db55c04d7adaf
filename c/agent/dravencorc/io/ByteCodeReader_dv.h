#ifndef DRAVENCOR_IO_BYTECODEREADER_DV_H
#define DRAVENCOR_IO_BYTECODEREADER_DV_H

#include "dravencorc/bytecode/BytecodePools_dv.h"

namespace dravencor {

class AbstractInstruction;
class DataInput;

// Decodes a method's code array into a list of instructions in code order;
// each instruction's offset is its pc. Code bytes come from class files and
// are not trusted: an opcode without instruction (203 to 253) or an
// instruction that does not fit in the array makes the code undecodable,
// which is logged and answered with null, never read past the array.
//
// Leading placeholder: a caller that will insert code in front of the first
// instruction passes one leading nop with offset 0 (readByteCodeWithPlaceholder).
// It becomes entry 0, in front of the first real instruction, which also has
// pc 0; code insertion recognises this layout by the two entries at pc 0 and
// maps every table entry and frame at pc 0 to the real instruction. The
// placeholder stays in the list and is written as one nop byte.
class ByteCodeReader {
 public:
  // Reads one opcode and its operands (wide: the previous opcode was the
  // wide prefix). Null, after logging "invalid opcode %x", for 203 to 253.
  // The caller checks the input's overrun flag for a truncated instruction.
  static AbstractInstruction* readNextInstruction(DataInput* in, bool wide);

  // A new list from longInstructionVectorPool: the leadingCount instructions
  // of leading (null when the count is 0) and then the decoded code. The
  // list owns all of them; the caller gives them back with
  // releaseInstructionList. The leading instructions are handed over in
  // every case: when null is answered they are released too.
  static InstructionVector* readByteCode(char* code, int length, AbstractInstruction** leading,
                                         int leadingCount);
  static InstructionVector* readByteCode(char* code, int length);
  // With one leading placeholder nop.
  static InstructionVector* readByteCodeWithPlaceholder(char* code, int length);

  // Whether the code contains newarray, anewarray or multianewarray; the
  // bytes are scanned without making objects. An invalid opcode is logged
  // and answers false, as does a scan that reaches the end of the array.
  static bool hasArrayAllocations(const char* code, int length);

  // Big-endian 32-bit value of the four bytes at p.
  static int getInt(const char* p);
  // paddingBytes(p - start).
  static int getPadding(const char* p, const char* start);
};

}  // namespace dravencor

#endif
