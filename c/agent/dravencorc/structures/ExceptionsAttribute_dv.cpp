/*
 * Reads and writes a counted list of Class indices. read appends to the table, so initInstance
 * must have emptied it first.
 */
#include "dravencorc/structures/ExceptionsAttribute_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "shared/KelmorantAssert.h"

namespace dravencor {

DV_DEFINE_POOLED(ExceptionsAttribute)

const char* const ExceptionsAttribute::ATTRIBUTE_NAME = "Exceptions";

ExceptionsAttribute* ExceptionsAttribute::getInstance() { return takeInitializedInstance(instancePool); }

void ExceptionsAttribute::initInstance() {
  deleteExceptionIndexTable();
  AttributeInfo::initInstance();
}

void ExceptionsAttribute::read(DataInput* in) {
  int count = in->readUnsignedShort();
  for (int i = 0; i < count && !in->hasOverrun(); i++) {
    int index = in->readUnsignedShort();
    // Stops at the first index that is missing or not a Class entry; the table keeps the ones
    // before it.
    if (in->hasOverrun() || !classFile->checkConstantIndex(index, "ConstantClassInfo")) return;
    exceptionIndexTable.push_back(index);
  }
}

void ExceptionsAttribute::write(DataOutput* out) {
  writeHeader(out);
  // The count is written as a u2, so a larger table would not match its count.
  KELMORANT_ASSERT(exceptionIndexTable.size() <= 0xFFFF);
  out->writeShort(static_cast<int>(exceptionIndexTable.size()));
  for (int index : exceptionIndexTable) out->writeShort(index);
}

void ExceptionsAttribute::debug(const char* prefix) {
  Log::debug("%s Exception attribute with %d exceptions", prefix,
             static_cast<int>(exceptionIndexTable.size()));
}

}  // namespace dravencor
