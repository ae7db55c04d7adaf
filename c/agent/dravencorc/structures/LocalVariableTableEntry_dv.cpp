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
  startPc = in->readUnsignedShort();
  length = in->readUnsignedShort();
  nameIndex = in->readUnsignedShort();
  descriptorIndex = in->readUnsignedShort();
  index = in->readUnsignedShort();
  if (in->hasOverrun()) return;
  if (classFile->checkConstantIndex(nameIndex, "ConstantUtf8Info")) {
    classFile->checkConstantIndex(descriptorIndex, "ConstantUtf8Info");
  }
}

void LocalVariableTableEntry::write(DataOutput* out) {
  out->writeShort(startPc);
  out->writeShort(length);
  out->writeShort(nameIndex);
  out->writeShort(descriptorIndex);
  out->writeShort(index);
}

void LocalVariableTableEntry::debug(const char* prefix) {
  Log::debug(
      "%s LocalVariableTable entry with start_pc %d, length %d, name_index %d, "
      "descriptor_index %d",
      prefix, startPc, length, nameIndex, descriptorIndex);
}

}  // namespace dravencor
