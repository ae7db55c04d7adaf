#ifndef DRAVENCOR_STRUCTURES_DEPRECATEDATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_DEPRECATEDATTRIBUTE_DV_H

#include "dravencorc/structures/AttributeInfo_dv.h"

namespace dravencor {

// A marker without body: the member or class is deprecated.
class DeprecatedAttribute : public AttributeInfo {
  DV_RUNTIME_TYPE(AttributeInfo)
  DV_POOLED(DeprecatedAttribute)

 public:
  static const char* const ATTRIBUTE_NAME;  // "Deprecated"
  static DeprecatedAttribute* getInstance();
  void initInstance() { AttributeInfo::initInstance(); }

  void read(DataInput*) override {}
  void write(DataOutput* out) override { writeHeader(out); }
  int getAttributeLength() override { return 0; }
  void debug(const char* prefix);
};

}  // namespace dravencor

#endif
