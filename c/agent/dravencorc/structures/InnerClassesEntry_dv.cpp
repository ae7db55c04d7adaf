/*
 * Reads and writes one record of four u2 values, eight bytes in all, and checks its constant pool
 * indexes against the class file. create() ties a pooled entry to its class file and fills it from
 * the input; write() puts the fields out in the order read() took them.
 */
#include "dravencorc/structures/InnerClassesEntry_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/AbstractStructureHelper_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(InnerClassesEntry)

InnerClassesEntry* InnerClassesEntry::create(DataInput* in, ClassFile* cf) {
  InnerClassesEntry* entry = getInstance();
  // Must come before read(), which checks the indexes through classFile.
  entry->setClassFile(cf);
  entry->read(in);
  return entry;
}

void InnerClassesEntry::read(DataInput* in) {
  innerClassInfoIndex = in->readUnsignedShort();
  outerClassInfoIndex = in->readUnsignedShort();
  innerNameIndex = in->readUnsignedShort();
  innerClassAccessFlags = in->readUnsignedShort();
  // After an overrun the values need not come from the input, so they are not checked.
  if (in->hasOverrun()) return;
  // The first check that fails skips the rest. The true argument admits index 0, as in the name of
  // an anonymous class.
  if (classFile->checkConstantIndex(innerClassInfoIndex, "ConstantClassInfo") &&
      classFile->checkConstantIndex(outerClassInfoIndex, "ConstantClassInfo", true)) {
    classFile->checkConstantIndex(innerNameIndex, "ConstantUtf8Info", true);
  }
}

void InnerClassesEntry::write(DataOutput* out) {
  out->writeShort(innerClassInfoIndex);
  out->writeShort(outerClassInfoIndex);
  out->writeShort(innerNameIndex);
  out->writeShort(innerClassAccessFlags);
}

const char* InnerClassesEntry::getInnerClassFormattedAccessFlags() const {
  return AbstractStructureHelper::printAccessFlags(innerClassAccessFlags);
}

void InnerClassesEntry::debug(const char* prefix) {
  Log::debug(
      "%s InnerClasses entry with inner_class_info_index %d, outer_class_info_index %d, "
      "inner_name_index %d, access flags %s",
      prefix, innerClassInfoIndex, outerClassInfoIndex, innerNameIndex,
      getInnerClassFormattedAccessFlags());
}

}  // namespace dravencor
