#ifndef DRAVENCOR_STRUCTURES_CONSTANTREFERENCE_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTREFERENCE_DV_H

#include "dravencorc/structures/ConstantIndexPair_dv.h"

namespace dravencor {

// A member reference (Fieldref, Methodref, InterfaceMethodref): the indices
// of a Class entry and of a NameAndType entry.
class ConstantReference : public ConstantIndexPair {
  DV_RUNTIME_TYPE(ConstantIndexPair)

 public:
  const char* getVerbose() override;
  bool checkReferences() override;
  virtual void debug(const char* prefix);

  int getClassIndex() const { return firstIndex; }
  void setClassIndex(int index) {
    firstIndex = index;
    changed();
  }
  int getNameAndTypeIndex() const { return secondIndex; }
  void setNameAndTypeIndex(int index) {
    secondIndex = index;
    changed();
  }
};

}  // namespace dravencor

#endif
