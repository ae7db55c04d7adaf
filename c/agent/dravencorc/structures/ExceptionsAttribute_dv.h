/*
 * Holds the exception list of a method in a vector whose size serves as the count, so no separate
 * counter has to be kept.
 */
#ifndef DRAVENCOR_STRUCTURES_EXCEPTIONSATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_EXCEPTIONSATTRIBUTE_DV_H

#include <vector>

#include "dravencorc/structures/AttributeInfo_dv.h"

namespace dravencor {

// The checked exceptions a method declares: indices of Class entries.
class ExceptionsAttribute : public AttributeInfo {
  DV_RUNTIME_TYPE(AttributeInfo)
  DV_POOLED(ExceptionsAttribute)

 public:
  static const char* const ATTRIBUTE_NAME;  // "Exceptions"
  static ExceptionsAttribute* getInstance();
  void initInstance();

  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  // Two bytes for the count and two per index: three exceptions give 8.
  int getAttributeLength() override { return 2 + 2 * static_cast<int>(exceptionIndexTable.size()); }
  void debug(const char* prefix);

  // Hands out the table itself, so edits by the caller change the length and the written output.
  std::vector<int>& getExceptionIndexTable() { return exceptionIndexTable; }
  void deleteExceptionIndexTable() { exceptionIndexTable.clear(); }

 private:
  std::vector<int> exceptionIndexTable;
};

}  // namespace dravencor

#endif
