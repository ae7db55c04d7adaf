#ifndef DRAVENCOR_STRUCTURES_CONSTANTINDEXPAIR_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTINDEXPAIR_DV_H

#include "dravencorc/structures/CPInfo_dv.h"

namespace dravencor {

// An entry whose operands are two u2 indices of other pool entries (member
// references, NameAndType, InvokeDynamic): their form, comparison and hash.
class ConstantIndexPair : public CPInfo {
  DV_RUNTIME_TYPE(CPInfo)

 public:
  void initInstance();
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  bool equals(kelmorant::Object* other) override;
  unsigned int hashCode() override { return static_cast<unsigned int>(firstIndex ^ secondIndex); }

 protected:
  // In the order of the class bytes.
  int firstIndex;
  int secondIndex;
};

}  // namespace dravencor

#endif
