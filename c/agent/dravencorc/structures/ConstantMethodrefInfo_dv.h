/*
 * Adds the method tag, its printed name and a pool to ConstantReference. Method handles of kinds 5
 * and 8 demand this class by name, so interface methods stay distinct.
 */
#ifndef DRAVENCOR_STRUCTURES_CONSTANTMETHODREFINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTMETHODREFINFO_DV_H

#include "dravencorc/structures/ConstantReference_dv.h"

namespace dravencor {

// A method reference (tag 10).
class ConstantMethodrefInfo : public ConstantReference {
  DV_RUNTIME_TYPE(ConstantReference)
  DV_POOLED(ConstantMethodrefInfo)

 public:
  static ConstantMethodrefInfo* getInstance();

  int getTag() override { return TAG_METHODREF; }
  const char* getTagVerbose() override { return CONSTANT_METHODREF_VERBOSE; }
};

}  // namespace dravencor

#endif
