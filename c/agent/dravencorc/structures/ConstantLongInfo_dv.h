/*
 * Adds the Long tag, its printed name and a pool to ConstantLargeNumeric, which provides the two
 * halves, the count of two slots and the comparison.
 */
#ifndef DRAVENCOR_STRUCTURES_CONSTANTLONGINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTLONGINFO_DV_H

#include "dravencorc/structures/ConstantLargeNumeric_dv.h"

namespace dravencor {

// A Long constant (tag 5).
class ConstantLongInfo : public ConstantLargeNumeric {
  DV_RUNTIME_TYPE(ConstantLargeNumeric)
  DV_POOLED(ConstantLongInfo)

 public:
  static ConstantLongInfo* getInstance();

  int getTag() override { return TAG_LONG; }
  const char* getTagVerbose() override { return CONSTANT_LONG_VERBOSE; }
};

}  // namespace dravencor

#endif
