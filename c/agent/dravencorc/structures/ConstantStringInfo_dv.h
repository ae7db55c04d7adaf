/*
 * Names the single index of ConstantUtf8Index as the string's text and adds the tag; reading,
 * writing, comparison and the reference check are inherited.
 */
#ifndef DRAVENCOR_STRUCTURES_CONSTANTSTRINGINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTSTRINGINFO_DV_H

#include "dravencorc/structures/ConstantUtf8Index_dv.h"

namespace dravencor {

// A string literal (tag 8), whose text is a Utf8 entry.
class ConstantStringInfo : public ConstantUtf8Index {
  DV_RUNTIME_TYPE(ConstantUtf8Index)
  DV_POOLED(ConstantStringInfo)

 public:
  static ConstantStringInfo* getInstance();

  int getTag() override { return TAG_STRING; }
  const char* getTagVerbose() override { return CONSTANT_STRING_VERBOSE; }
  const char* getVerbose() override;
  virtual void debug(const char* prefix);

  int getStringIndex() const { return utf8Index; }
  // The index decides both equals and hashCode, so a new value changes which entries this one
  // matches.
  void setStringIndex(int index) {
    utf8Index = index;
    changed();
  }
};

}  // namespace dravencor

#endif
