/*
 * Creates fields in two ways: from class bytes through create, or from texts through createField,
 * which adds them to the constant pool.
 */
#include "dravencorc/structures/FieldInfo_dv.h"

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ConstantPoolUtil_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(FieldInfo)

FieldInfo* FieldInfo::getInstance() { return takeInitializedInstance(instancePool); }

FieldInfo* FieldInfo::create(DataInput* in, ClassFile* cf) {
  FieldInfo* field = getInstance();
  // Set before read, so the field knows its class while it is being read.
  field->setClassFile(cf);
  field->read(in, false);
  return field;
}

FieldInfo* FieldInfo::createField(ClassFile* cf, const char* name, const char* descriptor,
                                  int accessFlags) {
  FieldInfo* field = getInstance();
  field->setClassFile(cf);
  // An index of 0 means the text could not be added. The field is returned all the same, and the
  // failure shows on cf.
  field->setNameIndex(ConstantPoolUtil::addConstantUTF8Info(cf, name));
  field->setDescriptorIndex(ConstantPoolUtil::addConstantUTF8Info(cf, descriptor));
  field->setAccessFlags(accessFlags);
  return field;
}

void FieldInfo::debug(const char* prefix) {
  Log::debug("%s field with access flags %s, name_index %d, descriptor_index %d, %d attributes",
             prefix, getFormattedAccessFlags(), nameIndex, descriptorIndex,
             static_cast<int>(attributes.size()));
}

}  // namespace dravencor
