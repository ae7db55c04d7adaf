/*
 * Takes string constants from the instance pool and answers their text by following utf8Index into
 * the class file's constant pool.
 */
#include "dravencorc/structures/ConstantStringInfo_dv.h"

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantStringInfo)

ConstantStringInfo* ConstantStringInfo::getInstance() { return takeInitializedInstance(instancePool); }

const char* ConstantStringInfo::getVerbose() {
  // For a Utf8 entry the result lies in that class's shared buffer, so a later getVerbose can
  // overwrite it.
  CPInfo* text = classFile->findConstantPoolEntry(utf8Index, nullptr);
  return text != nullptr ? text->getVerbose() : "";
}

void ConstantStringInfo::debug(const char* prefix) {
  Log::debug("%s %s with string_index %d", prefix, getTagVerbose(), utf8Index);
}

}  // namespace dravencor
