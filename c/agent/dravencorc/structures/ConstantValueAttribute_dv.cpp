/*
 * Reads and writes the one index that makes up a ConstantValue attribute. Reading also looks the
 * entry up, so the class file must be set and its constant pool filled beforehand.
 */
#include "dravencorc/structures/ConstantValueAttribute_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/CPInfo_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantValueAttribute)

const char* const ConstantValueAttribute::ATTRIBUTE_NAME = "ConstantValue";

ConstantValueAttribute* ConstantValueAttribute::getInstance() {
  return takeInitializedInstance(instancePool);
}

void ConstantValueAttribute::initInstance() {
  constantvalueIndex = 0;
  AttributeInfo::initInstance();
}

void ConstantValueAttribute::read(DataInput* in) {
  constantvalueIndex = in->readUnsignedShort();
  // Any kind of entry passes this first test, which has to come before the lookup because its
  // result is used without a null test.
  if (!classFile->checkConstantIndex(constantvalueIndex, "CPInfo")) return;
  CPInfo* value = classFile->findConstantPoolEntry(constantvalueIndex, nullptr);
  // Integer and Float share the first base class, Long and Double the second. An index of a Class
  // entry, for example, ends in failRead.
  if (!value->instanceOf("ConstantNumeric") && !value->instanceOf("ConstantLargeNumeric") &&
      !value->instanceOf("ConstantStringInfo")) {
    classFile->failRead("constant pool entry %d is not a constant value", constantvalueIndex);
  }
}

void ConstantValueAttribute::write(DataOutput* out) {
  writeHeader(out);
  out->writeShort(constantvalueIndex);
}

void ConstantValueAttribute::debug(const char* prefix) {
  Log::debug("%s ConstantValue attribute with constantvalue_index %d", prefix, constantvalueIndex);
}

}  // namespace dravencor
