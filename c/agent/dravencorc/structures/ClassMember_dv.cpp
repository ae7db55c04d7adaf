/*
 * Reads, writes and describes the part that fields and methods of a class have in common. Reading
 * takes three u2 values in file order, checks that both indices lead to Utf8 entries, then hands
 * over to the inherited attribute reader; writing keeps the same order. Name and descriptor text
 * is not stored here but looked up through classFile on each call, so classFile must be set before
 * read or a getter runs.
 */
#include "dravencorc/structures/ClassMember_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/structures/AbstractStructureHelper_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"

namespace dravencor {

DV_DEFINE_RUNTIME_TYPE(ClassMember)

void ClassMember::initInstance() {
  accessFlags = 0;
  nameIndex = 0;
  descriptorIndex = 0;
  AbstractStructureWithAttributes::initInstance();
}

void ClassMember::read(DataInput* in, bool headerOnly) {
  accessFlags = in->readUnsignedShort();
  nameIndex = in->readUnsignedShort();
  descriptorIndex = in->readUnsignedShort();
  // Tested before the indices, so that a truncated class is reported as such and not as a bad
  // index.
  if (in->hasOverrun()) {
    classFile->failRead("member header runs past the end of the class");
    return;
  }
  if (!classFile->checkConstantIndex(nameIndex, "ConstantUtf8Info") ||
      !classFile->checkConstantIndex(descriptorIndex, "ConstantUtf8Info")) {
    return;
  }
  // With headerOnly the input is left just after the descriptor index, in front of the attributes.
  if (!headerOnly) readAttributes(in);
}

void ClassMember::write(DataOutput* out) {
  out->writeShort(accessFlags);
  out->writeShort(nameIndex);
  out->writeShort(descriptorIndex);
  writeAttributes(out);
}

char* ClassMember::getName() {
  ConstantUtf8Info* name = classFile->findConstantPoolUtf8Entry(nameIndex);
  return name != nullptr ? name->getString() : nullptr;
}

int ClassMember::getNameLength() {
  ConstantUtf8Info* name = classFile->findConstantPoolUtf8Entry(nameIndex);
  return name != nullptr ? name->getStringLength() : 0;
}

char* ClassMember::getSignature() {
  ConstantUtf8Info* descriptor = classFile->findConstantPoolUtf8Entry(descriptorIndex);
  return descriptor != nullptr ? descriptor->getString() : nullptr;
}

int ClassMember::getSignatureLength() {
  ConstantUtf8Info* descriptor = classFile->findConstantPoolUtf8Entry(descriptorIndex);
  return descriptor != nullptr ? descriptor->getStringLength() : 0;
}

const char* ClassMember::getFormattedAccessFlags() const {
  return AbstractStructureHelper::printAccessFlags(accessFlags);
}

}  // namespace dravencor
