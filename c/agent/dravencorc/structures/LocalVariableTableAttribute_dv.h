/*
 * Keeps local variable entries and derives the attribute's length from their number. It also
 * serves as the base of the type table, which reuses its reading, writing and freeing.
 */
#ifndef DRAVENCOR_STRUCTURES_LOCALVARIABLETABLEATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_LOCALVARIABLETABLEATTRIBUTE_DV_H

#include <vector>

#include "dravencorc/structures/AttributeInfo_dv.h"
#include "dravencorc/structures/LocalVariableTableEntry_dv.h"

namespace dravencor {

// The local variables of a Code attribute with their live ranges. Owns its
// entries. LocalVariableTypeTableAttribute shares the format.
class LocalVariableTableAttribute : public AttributeInfo {
  DV_RUNTIME_TYPE(AttributeInfo)
  DV_POOLED(LocalVariableTableAttribute)

 public:
  static const char* const ATTRIBUTE_NAME;  // "LocalVariableTable"
  static LocalVariableTableAttribute* getInstance();
  ~LocalVariableTableAttribute() override;
  void initInstance();

  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  // A u2 count, then five u2 values per entry: three entries give 2 + 10 * 3 = 32 bytes.
  int getAttributeLength() override { return 2 + 10 * static_cast<int>(localVariableTable.size()); }
  // Virtual so that the type table prints its own name when called through this class.
  virtual void debug(const char* prefix);

  std::vector<LocalVariableTableEntry*>& getLocalVariableTable() { return localVariableTable; }
  void deleteLocalVariableTable();

 protected:
  // Protected because the type table's debug() reads its size.
  std::vector<LocalVariableTableEntry*> localVariableTable;
};

}  // namespace dravencor

#endif
