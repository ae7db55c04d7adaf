/*
 * Keeps the line number entries of a Code attribute and derives the attribute's length from their
 * number. Reading appends to the table, and the destructor frees what it holds.
 */
#ifndef DRAVENCOR_STRUCTURES_LINENUMBERTABLEATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_LINENUMBERTABLEATTRIBUTE_DV_H

#include <vector>

#include "dravencorc/structures/AttributeInfo_dv.h"
#include "dravencorc/structures/LineNumberTableEntry_dv.h"

namespace dravencor {

// The map from code positions to source lines of a Code attribute. Owns its entries.
class LineNumberTableAttribute : public AttributeInfo {
  DV_RUNTIME_TYPE(AttributeInfo)
  DV_POOLED(LineNumberTableAttribute)

 public:
  static const char* const ATTRIBUTE_NAME;  // "LineNumberTable"
  static LineNumberTableAttribute* getInstance();
  ~LineNumberTableAttribute() override;
  void initInstance();

  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  // A u2 count, then two u2 values per entry: three entries give 2 + 4 * 3 = 14 bytes.
  int getAttributeLength() override { return 2 + 4 * static_cast<int>(lineNumberTable.size()); }
  void debug(const char* prefix);

  // Gives the table itself, not a copy: an entry appended to it is later freed by this attribute.
  std::vector<LineNumberTableEntry*>& getLineNumberTable() { return lineNumberTable; }
  void deleteLineNumberTable();

 private:
  std::vector<LineNumberTableEntry*> lineNumberTable;
};

}  // namespace dravencor

#endif
