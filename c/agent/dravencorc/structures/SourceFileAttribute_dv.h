/*
 * Holds the constant pool index of the source file name, not the name itself, which has to be
 * looked up in the class file.
 */
#ifndef DRAVENCOR_STRUCTURES_SOURCEFILEATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_SOURCEFILEATTRIBUTE_DV_H

#include "dravencorc/structures/AttributeInfo_dv.h"

namespace dravencor {

// The name of the source file, a Utf8 entry.
class SourceFileAttribute : public AttributeInfo {
  DV_RUNTIME_TYPE(AttributeInfo)
  DV_POOLED(SourceFileAttribute)

 public:
  static const char* const ATTRIBUTE_NAME;  // "SourceFile"
  static SourceFileAttribute* getInstance();
  void initInstance();

  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  // The body is one u2 index, so the length is fixed.
  int getAttributeLength() override { return 2; }
  void debug(const char* prefix);

  int getSourcefileIndex() const { return sourcefileIndex; }
  // Stores the index unchecked; only read() verifies the entry's type.
  void setSourcefileIndex(int index) { sourcefileIndex = index; }

 private:
  int sourcefileIndex;
};

}  // namespace dravencor

#endif
