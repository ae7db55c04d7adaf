#ifndef DRAVENCOR_STRUCTURES_CONSTANTUTF8INDEX_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTUTF8INDEX_DV_H

#include "dravencorc/structures/CPInfo_dv.h"

namespace dravencor {

// An entry whose one operand is the u2 index of a Utf8 entry (Class, String,
// MethodType): the operand's form, comparison, hash and check.
class ConstantUtf8Index : public CPInfo {
  DV_RUNTIME_TYPE(CPInfo)

 public:
  void initInstance();
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  bool equals(kelmorant::Object* other) override;
  unsigned int hashCode() override { return static_cast<unsigned int>(utf8Index); }
  bool checkReferences() override;

 protected:
  int utf8Index;
};

}  // namespace dravencor

#endif
