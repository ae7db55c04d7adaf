/*
 * Pools, checks, prints and logs entries that pair a name with a descriptor, both given as pool
 * indices.
 */
#include "dravencorc/structures/ConstantNameAndTypeInfo_dv.h"

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantNameAndTypeInfo)

ConstantNameAndTypeInfo* ConstantNameAndTypeInfo::getInstance() {
  return takeInitializedInstance(instancePool);
}

// Shows the name alone, without the descriptor; if no entry is found the answer is an empty
// string, not null.
const char* ConstantNameAndTypeInfo::getVerbose() {
  CPInfo* name = classFile->findConstantPoolEntry(getNameIndex(), nullptr);
  return name != nullptr ? name->getVerbose() : "";
}

bool ConstantNameAndTypeInfo::checkReferences() {
  // A bad name index ends the check, so the descriptor index is then not looked at.
  return classFile->checkConstantIndex(getNameIndex(), "ConstantUtf8Info") &&
         classFile->checkConstantIndex(getDescriptorIndex(), "ConstantUtf8Info");
}

void ConstantNameAndTypeInfo::debug(const char* prefix) {
  Log::debug("%s %s with name_index %d and descriptor_index %d", prefix, getTagVerbose(),
             getNameIndex(), getDescriptorIndex());
}

}  // namespace dravencor
