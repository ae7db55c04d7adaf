/*
 * Adds the Integer tag, its printed name, a pool and access as a signed int to ConstantNumeric.
 */
#ifndef DRAVENCOR_STRUCTURES_CONSTANTINTEGERINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTINTEGERINFO_DV_H

#include "dravencorc/structures/ConstantNumeric_dv.h"

namespace dravencor {

// An Integer constant (tag 3).
class ConstantIntegerInfo : public ConstantNumeric {
  DV_RUNTIME_TYPE(ConstantNumeric)
  DV_POOLED(ConstantIntegerInfo)

 public:
  static ConstantIntegerInfo* getInstance();

  int getTag() override { return TAG_INTEGER; }
  const char* getTagVerbose() override { return CONSTANT_INTEGER_VERBOSE; }
  // The inherited 32 bits are taken as they are, so 0xFFFFFFFF in the class bytes is -1 here.
  int getInt() const { return bytes; }
  void setInt(int value) {
    bytes = value;
    changed();
  }
};

}  // namespace dravencor

#endif
