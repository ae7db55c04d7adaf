#include "dravencorc/io/ByteCodeWriter_dv.h"

#include <cstring>

#include "dravencorc/bytecode/AbstractInstruction_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

namespace {

// Reused from call to call so that encoding seldom grows a buffer.
DataOutput scratch;

}  // namespace

int ByteCodeWriter::writeByteCode(char** out, InstructionVector* list) {
  scratch.reset();
  for (AbstractInstruction* instruction : *list) instruction->write(&scratch);
  int length = scratch.getSize();
  *out = new char[length > 0 ? length : 1];
  if (length > 0) std::memcpy(*out, scratch.getBuffer(), static_cast<size_t>(length));
  return length;
}

}  // namespace dravencor
