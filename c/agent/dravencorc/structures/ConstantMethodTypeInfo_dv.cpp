#include "dravencorc/structures/ConstantMethodTypeInfo_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantMethodTypeInfo)

ConstantMethodTypeInfo* ConstantMethodTypeInfo::getInstance() {
  return takeInitializedInstance(instancePool);
}

void ConstantMethodTypeInfo::initInstance() {
  index = 0;
  CPInfo::initInstance();
}

void ConstantMethodTypeInfo::read(DataInput* in) { index = in->readUnsignedShort(); }

void ConstantMethodTypeInfo::write(DataOutput* out) {
  out->writeByte(static_cast<char>(TAG_METHOD_TYPE));
  out->writeShort(index);
}

bool ConstantMethodTypeInfo::equals(kelmorant::Object* other) {
  return isSameKind(other) && static_cast<ConstantMethodTypeInfo*>(other)->index == index;
}

bool ConstantMethodTypeInfo::checkReferences() {
  return classFile->checkConstantIndex(index, "ConstantUtf8Info");
}

void ConstantMethodTypeInfo::debug(const char* prefix) {
  Log::debug("%s %s with index %d", prefix, getTagVerbose(), index);
}

}  // namespace dravencor
