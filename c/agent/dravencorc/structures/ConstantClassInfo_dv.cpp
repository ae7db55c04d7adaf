#include "dravencorc/structures/ConstantClassInfo_dv.h"

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantClassInfo)

ConstantClassInfo* ConstantClassInfo::getInstance() { return takeInitializedInstance(instancePool); }

// The name comes back terminated (through the Utf8 entry's buffer): the bytes
// in the pool are not, and callers print the answer as a C string.
const char* ConstantClassInfo::getVerbose() {
  ConstantUtf8Info* name = classFile->findConstantPoolUtf8Entry(utf8Index);
  return name != nullptr ? name->getVerbose() : "";
}

void ConstantClassInfo::debug(const char* prefix) {
  Log::debug("%s %s with name_index %d", prefix, getTagVerbose(), utf8Index);
}

char* ConstantClassInfo::getName() {
  ConstantUtf8Info* name = classFile->findConstantPoolUtf8Entry(utf8Index);
  return name != nullptr ? name->getString() : nullptr;
}

int ConstantClassInfo::getNameLength() {
  ConstantUtf8Info* name = classFile->findConstantPoolUtf8Entry(utf8Index);
  return name != nullptr ? name->getStringLength() : 0;
}

}  // namespace dravencor
