#include "dravencorc/structures/ConstantInvokeDynamicInfo_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantInvokeDynamicInfo)

ConstantInvokeDynamicInfo* ConstantInvokeDynamicInfo::getInstance() {
  return takeInitializedInstance(instancePool);
}

void ConstantInvokeDynamicInfo::initInstance() {
  nameAndTypeIndex = 0;
  bootstrapIndex = 0;
  CPInfo::initInstance();
}

void ConstantInvokeDynamicInfo::read(DataInput* in) {
  bootstrapIndex = in->readUnsignedShort();
  nameAndTypeIndex = in->readUnsignedShort();
}

void ConstantInvokeDynamicInfo::write(DataOutput* out) {
  out->writeByte(static_cast<char>(TAG_INVOKE_DYNAMIC));
  out->writeShort(bootstrapIndex);
  out->writeShort(nameAndTypeIndex);
}

bool ConstantInvokeDynamicInfo::equals(kelmorant::Object* other) {
  if (!isSameKind(other)) return false;
  ConstantInvokeDynamicInfo* that = static_cast<ConstantInvokeDynamicInfo*>(other);
  return that->bootstrapIndex == bootstrapIndex && that->nameAndTypeIndex == nameAndTypeIndex;
}

bool ConstantInvokeDynamicInfo::checkReferences() {
  return classFile->checkConstantIndex(nameAndTypeIndex, "ConstantNameAndTypeInfo");
}

void ConstantInvokeDynamicInfo::debug(const char* prefix) {
  Log::debug("%s %s with bootstrapIndex %d and nameAndTypeIndex %d", prefix, getTagVerbose(),
             bootstrapIndex, nameAndTypeIndex);
}

}  // namespace dravencor
