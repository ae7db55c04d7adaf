/*
 * Reads and writes the attribute's single u2 value, the constant pool index of the source file
 * name. On reading, the class file checks that the index names a Utf8 entry, so classFile must be
 * set before read().
 */
#include "dravencorc/structures/SourceFileAttribute_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(SourceFileAttribute)

const char* const SourceFileAttribute::ATTRIBUTE_NAME = "SourceFile";

SourceFileAttribute* SourceFileAttribute::getInstance() { return takeInitializedInstance(instancePool); }

void SourceFileAttribute::initInstance() {
  // Clears the index that a reused instance may still carry.
  sourcefileIndex = 0;
  AttributeInfo::initInstance();
}

void SourceFileAttribute::read(DataInput* in) {
  sourcefileIndex = in->readUnsignedShort();
  classFile->checkConstantIndex(sourcefileIndex, "ConstantUtf8Info");
}

void SourceFileAttribute::write(DataOutput* out) {
  writeHeader(out);
  out->writeShort(sourcefileIndex);
}

void SourceFileAttribute::debug(const char* prefix) {
  Log::debug("%s SourceFile attribute with sourcefile_index %d", prefix, sourcefileIndex);
}

}  // namespace dravencor
