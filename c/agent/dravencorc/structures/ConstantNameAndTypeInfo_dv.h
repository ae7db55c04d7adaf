#ifndef DRAVENCOR_STRUCTURES_CONSTANTNAMEANDTYPEINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTNAMEANDTYPEINFO_DV_H

#include "dravencorc/structures/CPInfo_dv.h"

namespace dravencor {

// A member's name and descriptor (tag 12), both Utf8 entries.
class ConstantNameAndTypeInfo : public CPInfo {
  DV_RUNTIME_TYPE(CPInfo)
  DV_POOLED(ConstantNameAndTypeInfo)

 public:
  static ConstantNameAndTypeInfo* getInstance();
  void initInstance();

  int getTag() override { return TAG_NAME_AND_TYPE; }
  const char* getTagVerbose() override { return CONSTANT_NAME_AND_TYPE_VERBOSE; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  const char* getVerbose() override;
  bool equals(kelmorant::Object* other) override;
  unsigned int hashCode() override {
    return static_cast<unsigned int>(nameIndex ^ descriptorIndex);
  }
  bool checkReferences() override;
  virtual void debug(const char* prefix);

  int getNameIndex() const { return nameIndex; }
  void setNameIndex(int index) { nameIndex = index; }
  int getDescriptorIndex() const { return descriptorIndex; }
  void setDescriptorIndex(int index) { descriptorIndex = index; }

 private:
  int nameIndex;
  int descriptorIndex;
};

}  // namespace dravencor

#endif
