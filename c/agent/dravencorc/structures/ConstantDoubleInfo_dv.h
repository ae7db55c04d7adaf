#ifndef DRAVENCOR_STRUCTURES_CONSTANTDOUBLEINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTDOUBLEINFO_DV_H

#include "dravencorc/structures/ConstantLargeNumeric_dv.h"

namespace dravencor {

// A Double constant (tag 6), held as its IEEE bits.
class ConstantDoubleInfo : public ConstantLargeNumeric {
  DV_RUNTIME_TYPE(ConstantLargeNumeric)
  DV_POOLED(ConstantDoubleInfo)

 public:
  static ConstantDoubleInfo* getInstance();

  int getTag() override { return TAG_DOUBLE; }
  const char* getTagVerbose() override { return CONSTANT_DOUBLE_VERBOSE; }
};

}  // namespace dravencor

#endif
