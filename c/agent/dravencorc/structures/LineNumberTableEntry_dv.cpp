/*
 * Reads and writes one record of two u2 values, start_pc and then line_number. Neither is checked
 * against the code here; liesWithin() tests start_pc once the code length is known.
 */
#include "dravencorc/structures/LineNumberTableEntry_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(LineNumberTableEntry)

LineNumberTableEntry* LineNumberTableEntry::create(DataInput* in, ClassFile* cf) {
  LineNumberTableEntry* entry = getInstance();
  entry->setClassFile(cf);
  entry->read(in);
  return entry;
}

void LineNumberTableEntry::read(DataInput* in) {
  // Both values are decoded from one four-byte block; if take() gives no pointer, they are read
  // singly below.
  if (const unsigned char* at = in->take(4)) {
    startPc = DataInput::u2At(at);
    lineNumber = DataInput::u2At(at + 2);
    return;
  }
  startPc = in->readUnsignedShort();
  lineNumber = in->readUnsignedShort();
}

void LineNumberTableEntry::write(DataOutput* out) {
  unsigned char* at = out->claim(4);
  DataOutput::putU2(at, startPc);
  DataOutput::putU2(at + 2, lineNumber);
}

void LineNumberTableEntry::debug(const char* prefix) {
  Log::debug("%s LineNumberTable entry with start_pc %d, line_number %d", prefix, startPc,
             lineNumber);
}

}  // namespace dravencor
