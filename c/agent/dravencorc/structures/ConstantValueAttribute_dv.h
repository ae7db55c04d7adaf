#ifndef DRAVENCOR_STRUCTURES_CONSTANTVALUEATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTVALUEATTRIBUTE_DV_H

#include "dravencorc/structures/AttributeInfo_dv.h"

namespace dravencor {

// The value of a constant field: an Integer, Float, Long, Double or String entry.
class ConstantValueAttribute : public AttributeInfo {
  DV_RUNTIME_TYPE(AttributeInfo)
  DV_POOLED(ConstantValueAttribute)

 public:
  static const char* const ATTRIBUTE_NAME;  // "ConstantValue"
  static ConstantValueAttribute* getInstance();
  void initInstance();

  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  int getAttributeLength() override { return 2; }
  void debug(const char* prefix);

  int getConstantvalueIndex() const { return constantvalueIndex; }
  void setConstantvalueIndex(int index) { constantvalueIndex = index; }

 private:
  int constantvalueIndex;
};

}  // namespace dravencor

#endif
