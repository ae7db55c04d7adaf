/*
 * Pools dynamic call site entries, checks their NameAndType reference and logs them. Storage,
 * reading and writing come from ConstantIndexPair, whose first index serves as the bootstrap index
 * and whose second leads to the NameAndType entry.
 */
#include "dravencorc/structures/ConstantInvokeDynamicInfo_dv.h"

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantInvokeDynamicInfo)

ConstantInvokeDynamicInfo* ConstantInvokeDynamicInfo::getInstance() {
  return takeInitializedInstance(instancePool);
}

bool ConstantInvokeDynamicInfo::checkReferences() {
  return classFile->checkConstantIndex(getNameAndTypeIndex(), "ConstantNameAndTypeInfo");
}

void ConstantInvokeDynamicInfo::debug(const char* prefix) {
  Log::debug("%s %s with bootstrapIndex %d and nameAndTypeIndex %d", prefix, getTagVerbose(),
             getBootstrapIndex(), getNameAndTypeIndex());
}

}  // namespace dravencor
