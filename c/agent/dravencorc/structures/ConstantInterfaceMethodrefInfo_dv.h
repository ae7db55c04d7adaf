/*
 * Adds the interface method tag, its printed name and a pool to ConstantReference. Method handles
 * of kind 9 demand this very class, while kinds 6 and 7 accept it through its base.
 */
#ifndef DRAVENCOR_STRUCTURES_CONSTANTINTERFACEMETHODREFINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTINTERFACEMETHODREFINFO_DV_H

#include "dravencorc/structures/ConstantReference_dv.h"

namespace dravencor {

// An interface method reference (tag 11).
class ConstantInterfaceMethodrefInfo : public ConstantReference {
  DV_RUNTIME_TYPE(ConstantReference)
  DV_POOLED(ConstantInterfaceMethodrefInfo)

 public:
  static ConstantInterfaceMethodrefInfo* getInstance();

  int getTag() override { return TAG_INTERFACE_METHODREF; }
  const char* getTagVerbose() override { return CONSTANT_INTERFACE_METHODREF_VERBOSE; }
};

}  // namespace dravencor

#endif
