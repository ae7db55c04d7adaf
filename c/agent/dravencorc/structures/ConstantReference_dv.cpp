#include "dravencorc/structures/ConstantReference_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_RUNTIME_TYPE(ConstantReference)

void ConstantReference::initInstance() {
  classIndex = 0;
  nameAndTypeIndex = 0;
  CPInfo::initInstance();
}

void ConstantReference::read(DataInput* in) {
  classIndex = in->readUnsignedShort();
  nameAndTypeIndex = in->readUnsignedShort();
}

void ConstantReference::write(DataOutput* out) {
  out->writeByte(static_cast<char>(getTag()));
  out->writeShort(classIndex);
  out->writeShort(nameAndTypeIndex);
}

const char* ConstantReference::getVerbose() {
  CPInfo* owner = classFile->findConstantPoolEntry(classIndex, nullptr);
  return owner != nullptr ? owner->getVerbose() : "";
}

bool ConstantReference::equals(kelmorant::Object* other) {
  if (!isSameKind(other)) return false;
  ConstantReference* that = static_cast<ConstantReference*>(other);
  return that->classIndex == classIndex && that->nameAndTypeIndex == nameAndTypeIndex;
}

bool ConstantReference::checkReferences() {
  return classFile->checkConstantIndex(classIndex, "ConstantClassInfo") &&
         classFile->checkConstantIndex(nameAndTypeIndex, "ConstantNameAndTypeInfo");
}

void ConstantReference::debug(const char* prefix) {
  Log::debug("%s %s with class_index %d and name_and_type_index %d", prefix, getTagVerbose(),
             classIndex, nameAndTypeIndex);
}

}  // namespace dravencor
