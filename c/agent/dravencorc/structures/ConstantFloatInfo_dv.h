/*
 * Adds the Float tag, its printed name, a pool and raw bit access to ConstantNumeric.
 */
#ifndef DRAVENCOR_STRUCTURES_CONSTANTFLOATINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTFLOATINFO_DV_H

#include "dravencorc/structures/ConstantNumeric_dv.h"

namespace dravencor {

// A Float constant (tag 4), held as its IEEE bits.
class ConstantFloatInfo : public ConstantNumeric {
  DV_RUNTIME_TYPE(ConstantNumeric)
  DV_POOLED(ConstantFloatInfo)

 public:
  static ConstantFloatInfo* getInstance();

  int getTag() override { return TAG_FLOAT; }
  const char* getTagVerbose() override { return CONSTANT_FLOAT_VERBOSE; }
  int getBytes() const { return bytes; }
  // Takes the bit pattern, not a number to convert: 1.0f is passed as 0x3f800000.
  void setBytes(int value) {
    bytes = value;
    changed();
  }
};

}  // namespace dravencor

#endif
