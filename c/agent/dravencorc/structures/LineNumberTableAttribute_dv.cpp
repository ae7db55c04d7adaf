/*
 * Reads, writes and frees the line number table through the templates shared by the entry tables.
 * The attribute owns its entries: both the destructor and a renewed initInstance() release them.
 */
#include "dravencorc/structures/LineNumberTableAttribute_dv.h"

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/TableEntries_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(LineNumberTableAttribute)

const char* const LineNumberTableAttribute::ATTRIBUTE_NAME = "LineNumberTable";

LineNumberTableAttribute* LineNumberTableAttribute::getInstance() { return takeInitializedInstance(instancePool); }

LineNumberTableAttribute::~LineNumberTableAttribute() { deleteLineNumberTable(); }

void LineNumberTableAttribute::initInstance() {
  // An instance used before may still hold entries; they are freed here so that the next read(),
  // which appends, starts from an empty table.
  if (initialized) deleteLineNumberTable();
  AttributeInfo::initInstance();
}

void LineNumberTableAttribute::read(DataInput* in) { readTableEntries(in, classFile, lineNumberTable); }

void LineNumberTableAttribute::write(DataOutput* out) {
  writeHeader(out);
  writeTableEntries(out, lineNumberTable);
}

void LineNumberTableAttribute::deleteLineNumberTable() { freeTableEntries(lineNumberTable); }

void LineNumberTableAttribute::debug(const char* prefix) {
  Log::debug("%s LineNumberTable attribute with %d entries", prefix, static_cast<int>(lineNumberTable.size()));
}

}  // namespace dravencor
