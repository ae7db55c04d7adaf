#ifndef DRAVENCOR_STRUCTURES_CONSTANTCLASSINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTCLASSINFO_DV_H

#include "dravencorc/structures/CPInfo_dv.h"

namespace dravencor {

// A class or array type (tag 7), named by a Utf8 entry in internal form.
class ConstantClassInfo : public CPInfo {
  DV_RUNTIME_TYPE(CPInfo)
  DV_POOLED(ConstantClassInfo)

 public:
  static ConstantClassInfo* getInstance();
  void initInstance();

  int getTag() override { return TAG_CLASS; }
  const char* getTagVerbose() override { return CONSTANT_CLASS_VERBOSE; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  const char* getVerbose() override;
  bool equals(kelmorant::Object* other) override;
  unsigned int hashCode() override { return static_cast<unsigned int>(nameIndex); }
  bool checkReferences() override;
  virtual void debug(const char* prefix);

  int getNameIndex() const { return nameIndex; }
  void setNameIndex(int index) { nameIndex = index; }
  // The name's bytes (not terminated) and length; null and 0 when the name
  // index does not lead to a Utf8 entry.
  char* getName();
  int getNameLength();

 private:
  int nameIndex;
};

}  // namespace dravencor

#endif
