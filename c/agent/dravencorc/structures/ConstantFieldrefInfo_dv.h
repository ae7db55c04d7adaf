/*
 * Adds the field tag, its printed name and a pool to ConstantReference. The separate class lets
 * checks by class name, such as that for method handles, tell fields from methods.
 */
#ifndef DRAVENCOR_STRUCTURES_CONSTANTFIELDREFINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTFIELDREFINFO_DV_H

#include "dravencorc/structures/ConstantReference_dv.h"

namespace dravencor {

// A field reference (tag 9).
class ConstantFieldrefInfo : public ConstantReference {
  DV_RUNTIME_TYPE(ConstantReference)
  DV_POOLED(ConstantFieldrefInfo)

 public:
  static ConstantFieldrefInfo* getInstance();

  int getTag() override { return TAG_FIELDREF; }
  const char* getTagVerbose() override { return CONSTANT_FIELDREF_VERBOSE; }
};

}  // namespace dravencor

#endif
