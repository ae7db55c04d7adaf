#ifndef DRAVENCOR_STRUCTURES_CONSTANTMETHODTYPEINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTMETHODTYPEINFO_DV_H

#include "dravencorc/structures/CPInfo_dv.h"

namespace dravencor {

// A method type (tag 16): the index of a Utf8 entry holding a descriptor.
class ConstantMethodTypeInfo : public CPInfo {
  DV_RUNTIME_TYPE(CPInfo)
  DV_POOLED(ConstantMethodTypeInfo)

 public:
  static ConstantMethodTypeInfo* getInstance();
  void initInstance();

  int getTag() override { return TAG_METHOD_TYPE; }
  const char* getTagVerbose() override { return "method type"; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  const char* getVerbose() override { return "method type"; }
  bool equals(kelmorant::Object* other) override;
  unsigned int hashCode() override { return static_cast<unsigned int>(index); }
  bool checkReferences() override;
  virtual void debug(const char* prefix);

  int getIndex() const { return index; }
  void setIndex(int value) { index = value; }

 private:
  int index;
};

}  // namespace dravencor

#endif
