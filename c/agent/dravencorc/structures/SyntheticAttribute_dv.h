#ifndef DRAVENCOR_STRUCTURES_SYNTHETICATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_SYNTHETICATTRIBUTE_DV_H

#include "dravencorc/structures/AttributeInfo_dv.h"

namespace dravencor {

// A marker without body: the member or class is compiler-made.
class SyntheticAttribute : public AttributeInfo {
  DV_RUNTIME_TYPE(AttributeInfo)
  DV_POOLED(SyntheticAttribute)

 public:
  static const char* const ATTRIBUTE_NAME;  // "Synthetic"
  static SyntheticAttribute* getInstance();
  void initInstance() { AttributeInfo::initInstance(); }

  void read(DataInput*) override {}
  void write(DataOutput* out) override { writeHeader(out); }
  int getAttributeLength() override { return 0; }
  void debug(const char* prefix);
};

}  // namespace dravencor

#endif
