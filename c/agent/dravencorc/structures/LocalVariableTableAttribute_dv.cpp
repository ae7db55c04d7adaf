/*
 * Reads, writes and frees the local variable table through the shared table templates.
 * LocalVariableTypeTableAttribute inherits all of this and differs in its name, its pool and its
 * debug line.
 */
#include "dravencorc/structures/LocalVariableTableAttribute_dv.h"

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/TableEntries_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(LocalVariableTableAttribute)

const char* const LocalVariableTableAttribute::ATTRIBUTE_NAME = "LocalVariableTable";

LocalVariableTableAttribute* LocalVariableTableAttribute::getInstance() {
  return takeInitializedInstance(instancePool);
}

LocalVariableTableAttribute::~LocalVariableTableAttribute() { deleteLocalVariableTable(); }

void LocalVariableTableAttribute::initInstance() {
  // Entries left from an earlier use are freed first, since read() appends to whatever the table
  // holds.
  if (initialized) deleteLocalVariableTable();
  AttributeInfo::initInstance();
}

void LocalVariableTableAttribute::read(DataInput* in) {
  readTableEntries(in, classFile, localVariableTable);
}

void LocalVariableTableAttribute::write(DataOutput* out) {
  // The header goes before the count and entries; getAttributeLength() must match the bytes
  // written after it.
  writeHeader(out);
  writeTableEntries(out, localVariableTable);
}

void LocalVariableTableAttribute::deleteLocalVariableTable() { freeTableEntries(localVariableTable); }

void LocalVariableTableAttribute::debug(const char* prefix) {
  Log::debug("%s LocalVariableTable attribute with %d entries", prefix,
             static_cast<int>(localVariableTable.size()));
}

}  // namespace dravencor
