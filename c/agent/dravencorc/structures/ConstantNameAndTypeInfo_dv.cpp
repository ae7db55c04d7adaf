#include "dravencorc/structures/ConstantNameAndTypeInfo_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantNameAndTypeInfo)

ConstantNameAndTypeInfo* ConstantNameAndTypeInfo::getInstance() {
  return takeInitializedInstance(instancePool);
}

void ConstantNameAndTypeInfo::initInstance() {
  nameIndex = 0;
  descriptorIndex = 0;
  CPInfo::initInstance();
}

void ConstantNameAndTypeInfo::read(DataInput* in) {
  nameIndex = in->readUnsignedShort();
  descriptorIndex = in->readUnsignedShort();
}

void ConstantNameAndTypeInfo::write(DataOutput* out) {
  out->writeByte(static_cast<char>(TAG_NAME_AND_TYPE));
  out->writeShort(nameIndex);
  out->writeShort(descriptorIndex);
}

const char* ConstantNameAndTypeInfo::getVerbose() {
  CPInfo* name = classFile->findConstantPoolEntry(nameIndex, nullptr);
  return name != nullptr ? name->getVerbose() : "";
}

bool ConstantNameAndTypeInfo::equals(kelmorant::Object* other) {
  if (!isSameKind(other)) return false;
  ConstantNameAndTypeInfo* that = static_cast<ConstantNameAndTypeInfo*>(other);
  return that->nameIndex == nameIndex && that->descriptorIndex == descriptorIndex;
}

bool ConstantNameAndTypeInfo::checkReferences() {
  return classFile->checkConstantIndex(nameIndex, "ConstantUtf8Info") &&
         classFile->checkConstantIndex(descriptorIndex, "ConstantUtf8Info");
}

void ConstantNameAndTypeInfo::debug(const char* prefix) {
  Log::debug("%s %s with name_index %d and descriptor_index %d", prefix, getTagVerbose(),
             nameIndex, descriptorIndex);
}

}  // namespace dravencor
