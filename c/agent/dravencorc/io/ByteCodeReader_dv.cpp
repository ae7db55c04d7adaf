/*
 * Decodes JVM code in two ways: into a list of instruction objects, or by stepping over the raw
 * bytes to look for array allocations. Both take the operand layout from OpcodesUtil::getFormat,
 * so a new format needs a case in makeInstruction and in operandBytes, and the sizes must agree.
 * Both carry a wide flag from one instruction to the next, since the prefix is an instruction of
 * its own that changes the operand width of its successor. Switch padding is counted from the
 * start of the code, so decoding has to begin at its first byte.
 */
#include "dravencorc/io/ByteCodeReader_dv.h"

#include <cstdint>

#include "dravencorc/bytecode/BranchInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateByteInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateIntInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateShortInstruction_dv.h"
#include "dravencorc/bytecode/IncrementInstruction_dv.h"
#include "dravencorc/bytecode/InvokeInterfaceInstruction_dv.h"
#include "dravencorc/bytecode/LookupSwitchInstruction_dv.h"
#include "dravencorc/bytecode/MultianewarrayInstruction_dv.h"
#include "dravencorc/bytecode/OpcodesUtil_dv.h"
#include "dravencorc/bytecode/SimpleInstruction_dv.h"
#include "dravencorc/bytecode/TableSwitchInstruction_dv.h"
#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/Log_dv.h"

namespace dravencor {

namespace {

// wide is passed on just for the two formats whose operands it doubles. Null means that the opcode
// has no instruction.
AbstractInstruction* makeInstruction(int opcode, bool wide) {
  switch (OpcodesUtil::getFormat(opcode)) {
    case FORMAT_SIMPLE:
      return SimpleInstruction::getInstance(opcode);
    case FORMAT_IMMEDIATE_BYTE:
      return ImmediateByteInstruction::getInstance(opcode, wide);
    case FORMAT_INCREMENT:
      return IncrementInstruction::getInstance(opcode, wide);
    case FORMAT_IMMEDIATE_SHORT:
      return ImmediateShortInstruction::getInstance(opcode);
    case FORMAT_INVOKE_INTERFACE:
      return InvokeInterfaceInstruction::getInstance(opcode);
    case FORMAT_MULTIANEWARRAY:
      return MultianewarrayInstruction::getInstance(opcode);
    case FORMAT_BRANCH:
      return BranchInstruction::getInstance(opcode);
    case FORMAT_IMMEDIATE_INT:
      return ImmediateIntInstruction::getInstance(opcode);
    case FORMAT_TABLESWITCH:
      return TableSwitchInstruction::getInstance(opcode);
    case FORMAT_LOOKUPSWITCH:
      return LookupSwitchInstruction::getInstance(opcode);
    case FORMAT_INVALID:
      break;
  }
  return nullptr;
}

// Bytes of the instruction at p without its opcode byte, or -1 when it does
// not fit before end; the switches' counts are read from the bytes.
long long operandBytes(const char* p, const char* start, const char* end, bool wide) {
  int opcode = static_cast<unsigned char>(*p);
  switch (OpcodesUtil::getFormat(opcode)) {
    case FORMAT_SIMPLE:
      return 0;
    case FORMAT_IMMEDIATE_BYTE:
      return wide ? 2 : 1;
    case FORMAT_INCREMENT:
      return wide ? 4 : 2;
    case FORMAT_IMMEDIATE_SHORT:
    case FORMAT_BRANCH:
      return 2;
    case FORMAT_MULTIANEWARRAY:
      return 3;
    case FORMAT_INVOKE_INTERFACE:
    case FORMAT_IMMEDIATE_INT:
      return 4;
    case FORMAT_TABLESWITCH:
    case FORMAT_LOOKUPSWITCH: {
      // The fields start at the next multiple of 4 from start: with the opcode at pc 4, position 5
      // needs 3 bytes, so they begin at 8.
      const char* fields = p + 1 + ByteCodeReader::getPadding(p + 1, start);
      bool table = opcode == OpcodesUtil::TABLESWITCH;
      // tableswitch has three fixed ints (default, low, high), lookupswitch two (default, pair
      // count); they must fit before the count is taken from them.
      if (end - fields < (table ? 12 : 8)) return -1;
      long long entries = table ? static_cast<long long>(ByteCodeReader::getInt(fields + 8)) -
                                      ByteCodeReader::getInt(fields + 4) + 1
                                : ByteCodeReader::getInt(fields + 4);
      if (entries < 0) return -1;
      // Three padding bytes and a table of 2 entries give 3 + 12 + 8 = 23. The sum is a long long,
      // so a huge count does not overflow; the caller compares it with the bytes left.
      return (fields - p - 1) + (table ? 12 + 4 * entries : 8 + 8 * entries);
    }
    case FORMAT_INVALID:
      break;
  }
  return -1;
}

}  // namespace

AbstractInstruction* ByteCodeReader::readNextInstruction(DataInput* in, bool wide) {
  int opcode = in->readUnsignedByte();
  AbstractInstruction* instruction = makeInstruction(opcode, wide);
  if (instruction == nullptr) {
    Log::error("invalid opcode %x", opcode);
    return nullptr;
  }
  // The opcode byte is consumed already, so the input stands right behind it.
  instruction->read(in);
  return instruction;
}

InstructionVector* ByteCodeReader::readByteCode(char* code, int length,
                                                AbstractInstruction** leading, int leadingCount) {
  DataInput in(code, length);
  InstructionVector* list = longInstructionVectorPool.getInstance();
  for (int i = 0; i < leadingCount; i++) list->push_back(leading[i]);
  bool wide = false;
  while (in.getBytesRead() < length) {
    AbstractInstruction* instruction = readNextInstruction(&in, wide);
    // Checked after each instruction: one that was cut off is not in the list yet and must be
    // freed by itself, while releasing the list gives back the earlier ones and the leading
    // instructions.
    if (instruction == nullptr || in.hasOverrun()) {
      if (instruction != nullptr) {
        Log::error("%s at pc %d does not fit in code of length %d",
                   instruction->getOpcodeVerbose(), instruction->getOffset(), length);
        instruction->freeInstance();
      }
      releaseInstructionList(list);
      return nullptr;
    }
    list->push_back(instruction);
    // Set anew each time, so the prefix reaches just the next instruction.
    wide = instruction->getOpcode() == OpcodesUtil::WIDE;
  }
  return list;
}

InstructionVector* ByteCodeReader::readByteCode(char* code, int length) {
  return readByteCode(code, length, nullptr, 0);
}

InstructionVector* ByteCodeReader::readByteCodeWithPlaceholder(char* code, int length) {
  AbstractInstruction* placeholder = SimpleInstruction::getInstance(OpcodesUtil::NOP);
  return readByteCode(code, length, &placeholder, 1);
}

bool ByteCodeReader::hasArrayAllocations(const char* code, int length) {
  const char* end = code + length;
  bool wide = false;
  for (const char* p = code; p < end;) {
    int opcode = static_cast<unsigned char>(*p);
    if (opcode == OpcodesUtil::NEWARRAY || opcode == OpcodesUtil::ANEWARRAY ||
        opcode == OpcodesUtil::MULTIANEWARRAY) {
      return true;
    }
    // Tested before operandBytes, whose -1 would not tell an invalid opcode from a truncated
    // instruction.
    if (OpcodesUtil::getFormat(opcode) == FORMAT_INVALID) {
      Log::error("invalid opcode %x", opcode);
      return false;
    }
    long long operands = operandBytes(p, code, end, wide);
    // The opcode takes one of the end - p bytes left, so operands must be smaller: a bipush as the
    // last byte has 1 >= 1 and ends the scan.
    if (operands < 0 || operands >= end - p) return false;
    p += 1 + operands;
    wide = opcode == OpcodesUtil::WIDE;
  }
  return false;
}

int ByteCodeReader::getInt(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  // Unsigned bytes keep a set high bit from spreading into the upper bytes: ff ff ff fe gives -2.
  uint32_t value = (static_cast<uint32_t>(u[0]) << 24) | (static_cast<uint32_t>(u[1]) << 16) |
                   (static_cast<uint32_t>(u[2]) << 8) | u[3];
  return static_cast<int32_t>(value);
}

int ByteCodeReader::getPadding(const char* p, const char* start) {
  return paddingBytes(static_cast<int>(p - start));
}

}  // namespace dravencor
