/*
 * Reads and writes one record of five u2 values, ten bytes in all, and checks its two constant
 * pool indexes. The type table uses the same entries, so a signature index gets the same Utf8
 * check as a descriptor index.
 */
#include "dravencorc/structures/LocalVariableTableEntry_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(LocalVariableTableEntry)

LocalVariableTableEntry* LocalVariableTableEntry::create(DataInput* in, ClassFile* cf) {
  LocalVariableTableEntry* entry = getInstance();
  entry->setClassFile(cf);
  entry->read(in);
  return entry;
}

void LocalVariableTableEntry::read(DataInput* in) {
  // The whole record is decoded from one block when take() gives a pointer; otherwise the same
  // values are read singly. Both branches must keep the same field order.
  if (const unsigned char* at = in->take(10)) {
    startPc = DataInput::u2At(at);
    length = DataInput::u2At(at + 2);
    nameIndex = DataInput::u2At(at + 4);
    descriptorIndex = DataInput::u2At(at + 6);
    index = DataInput::u2At(at + 8);
  } else {
    startPc = in->readUnsignedShort();
    length = in->readUnsignedShort();
    nameIndex = in->readUnsignedShort();
    descriptorIndex = in->readUnsignedShort();
    index = in->readUnsignedShort();
  }
  // After an overrun the indexes need not come from the input, so they are not checked.
  if (in->hasOverrun()) return;
  if (classFile->checkConstantIndex(nameIndex, "ConstantUtf8Info")) {
    classFile->checkConstantIndex(descriptorIndex, "ConstantUtf8Info");
  }
}

void LocalVariableTableEntry::write(DataOutput* out) {
  // Room for the whole record is claimed once; the offsets 0, 2, 4, 6 and 8 match those in read().
  unsigned char* at = out->claim(10);
  DataOutput::putU2(at, startPc);
  DataOutput::putU2(at + 2, length);
  DataOutput::putU2(at + 4, nameIndex);
  DataOutput::putU2(at + 6, descriptorIndex);
  DataOutput::putU2(at + 8, index);
}

void LocalVariableTableEntry::debug(const char* prefix) {
  Log::debug(
      "%s LocalVariableTable entry with start_pc %d, length %d, name_index %d, "
      "descriptor_index %d",
      prefix, startPc, length, nameIndex, descriptorIndex);
}

}  // namespace dravencor
