#include "dravencorc/structures/ConstantStringInfo_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantStringInfo)

ConstantStringInfo* ConstantStringInfo::getInstance() { return takeInitializedInstance(instancePool); }

void ConstantStringInfo::initInstance() {
  stringIndex = 0;
  CPInfo::initInstance();
}

void ConstantStringInfo::read(DataInput* in) { stringIndex = in->readUnsignedShort(); }

void ConstantStringInfo::write(DataOutput* out) {
  out->writeByte(static_cast<char>(TAG_STRING));
  out->writeShort(stringIndex);
}

const char* ConstantStringInfo::getVerbose() {
  CPInfo* text = classFile->findConstantPoolEntry(stringIndex, nullptr);
  return text != nullptr ? text->getVerbose() : "";
}

bool ConstantStringInfo::equals(kelmorant::Object* other) {
  return isSameKind(other) && static_cast<ConstantStringInfo*>(other)->stringIndex == stringIndex;
}

bool ConstantStringInfo::checkReferences() {
  return classFile->checkConstantIndex(stringIndex, "ConstantUtf8Info");
}

void ConstantStringInfo::debug(const char* prefix) {
  Log::debug("%s %s with string_index %d", prefix, getTagVerbose(), stringIndex);
}

}  // namespace dravencor
