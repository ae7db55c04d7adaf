#include "dravencorc/structures/ConstantClassInfo_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantClassInfo)

ConstantClassInfo* ConstantClassInfo::getInstance() { return takeInitializedInstance(instancePool); }

void ConstantClassInfo::initInstance() {
  nameIndex = 0;
  CPInfo::initInstance();
}

void ConstantClassInfo::read(DataInput* in) { nameIndex = in->readUnsignedShort(); }

void ConstantClassInfo::write(DataOutput* out) {
  out->writeByte(static_cast<char>(TAG_CLASS));
  out->writeShort(nameIndex);
}

// The name comes back terminated (through the Utf8 entry's buffer): the bytes
// in the pool are not, and callers print the answer as a C string.
const char* ConstantClassInfo::getVerbose() {
  ConstantUtf8Info* name = classFile->findConstantPoolUtf8Entry(nameIndex);
  return name != nullptr ? name->getVerbose() : "";
}

bool ConstantClassInfo::equals(kelmorant::Object* other) {
  return isSameKind(other) && static_cast<ConstantClassInfo*>(other)->nameIndex == nameIndex;
}

bool ConstantClassInfo::checkReferences() {
  return classFile->checkConstantIndex(nameIndex, "ConstantUtf8Info");
}

void ConstantClassInfo::debug(const char* prefix) {
  Log::debug("%s %s with name_index %d", prefix, getTagVerbose(), nameIndex);
}

char* ConstantClassInfo::getName() {
  ConstantUtf8Info* name = classFile->findConstantPoolUtf8Entry(nameIndex);
  return name != nullptr ? name->getString() : nullptr;
}

int ConstantClassInfo::getNameLength() {
  ConstantUtf8Info* name = classFile->findConstantPoolUtf8Entry(nameIndex);
  return name != nullptr ? name->getStringLength() : 0;
}

}  // namespace dravencor
