#ifndef DRAVENCOR_STRUCTURES_CONSTANTCLASSINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTCLASSINFO_DV_H

#include "dravencorc/structures/ConstantUtf8Index_dv.h"

namespace dravencor {

// A class or array type (tag 7), named by a Utf8 entry in internal form.
class ConstantClassInfo : public ConstantUtf8Index {
  DV_RUNTIME_TYPE(ConstantUtf8Index)
  DV_POOLED(ConstantClassInfo)

 public:
  static ConstantClassInfo* getInstance();

  int getTag() override { return TAG_CLASS; }
  const char* getTagVerbose() override { return CONSTANT_CLASS_VERBOSE; }
  const char* getVerbose() override;
  virtual void debug(const char* prefix);

  int getNameIndex() const { return utf8Index; }
  void setNameIndex(int index) {
    utf8Index = index;
    changed();
  }
  // The name's bytes (not terminated) and length; null and 0 when the name
  // index does not lead to a Utf8 entry.
  char* getName();
  int getNameLength();
};

}  // namespace dravencor

#endif
