#ifndef DRAVENCOR_STRUCTURES_CONSTANTSTRINGINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTSTRINGINFO_DV_H

#include "dravencorc/structures/CPInfo_dv.h"

namespace dravencor {

// A string literal (tag 8), whose text is a Utf8 entry.
class ConstantStringInfo : public CPInfo {
  DV_RUNTIME_TYPE(CPInfo)
  DV_POOLED(ConstantStringInfo)

 public:
  static ConstantStringInfo* getInstance();
  void initInstance();

  int getTag() override { return TAG_STRING; }
  const char* getTagVerbose() override { return CONSTANT_STRING_VERBOSE; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  const char* getVerbose() override;
  bool equals(kelmorant::Object* other) override;
  unsigned int hashCode() override { return static_cast<unsigned int>(stringIndex); }
  bool checkReferences() override;
  virtual void debug(const char* prefix);

  int getStringIndex() const { return stringIndex; }
  void setStringIndex(int index) { stringIndex = index; }

 private:
  int stringIndex;
};

}  // namespace dravencor

#endif
