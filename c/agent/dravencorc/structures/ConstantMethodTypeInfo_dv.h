#ifndef DRAVENCOR_STRUCTURES_CONSTANTMETHODTYPEINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTMETHODTYPEINFO_DV_H

#include "dravencorc/structures/ConstantUtf8Index_dv.h"

namespace dravencor {

// A method type (tag 16): the index of a Utf8 entry holding a descriptor.
class ConstantMethodTypeInfo : public ConstantUtf8Index {
  DV_RUNTIME_TYPE(ConstantUtf8Index)
  DV_POOLED(ConstantMethodTypeInfo)

 public:
  static ConstantMethodTypeInfo* getInstance();

  int getTag() override { return TAG_METHOD_TYPE; }
  const char* getTagVerbose() override { return "method type"; }
  const char* getVerbose() override { return "method type"; }
  virtual void debug(const char* prefix);

  int getIndex() const { return utf8Index; }
  void setIndex(int value) {
    utf8Index = value;
    changed();
  }
};

}  // namespace dravencor

#endif
