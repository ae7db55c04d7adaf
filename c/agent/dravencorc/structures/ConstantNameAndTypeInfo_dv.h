/*
 * Gives the inherited index pair its meaning for a NameAndType entry: firstIndex holds the name
 * and secondIndex the descriptor. Both setters store the index and then call changed().
 */
#ifndef DRAVENCOR_STRUCTURES_CONSTANTNAMEANDTYPEINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTNAMEANDTYPEINFO_DV_H

#include "dravencorc/structures/ConstantIndexPair_dv.h"

namespace dravencor {

// A member's name and descriptor (tag 12), both Utf8 entries.
class ConstantNameAndTypeInfo : public ConstantIndexPair {
  DV_RUNTIME_TYPE(ConstantIndexPair)
  DV_POOLED(ConstantNameAndTypeInfo)

 public:
  static ConstantNameAndTypeInfo* getInstance();

  int getTag() override { return TAG_NAME_AND_TYPE; }
  const char* getTagVerbose() override { return CONSTANT_NAME_AND_TYPE_VERBOSE; }
  const char* getVerbose() override;
  bool checkReferences() override;
  virtual void debug(const char* prefix);

  int getNameIndex() const { return firstIndex; }
  // Takes a pool index, not a text, so the Utf8 entry has to be added to the pool first.
  void setNameIndex(int index) {
    firstIndex = index;
    changed();
  }
  int getDescriptorIndex() const { return secondIndex; }
  void setDescriptorIndex(int index) {
    secondIndex = index;
    changed();
  }
};

}  // namespace dravencor

#endif
