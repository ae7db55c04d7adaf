#ifndef DRAVENCOR_STRUCTURES_CONSTANTINVOKEDYNAMICINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTINVOKEDYNAMICINFO_DV_H

#include "dravencorc/structures/ConstantIndexPair_dv.h"

namespace dravencor {

// A dynamic call site (tag 18): an index into the class's BootstrapMethods
// attribute (kept raw, so not checked here) and a NameAndType entry.
class ConstantInvokeDynamicInfo : public ConstantIndexPair {
  DV_RUNTIME_TYPE(ConstantIndexPair)
  DV_POOLED(ConstantInvokeDynamicInfo)

 public:
  static ConstantInvokeDynamicInfo* getInstance();

  int getTag() override { return TAG_INVOKE_DYNAMIC; }
  const char* getTagVerbose() override { return "CONSTANT_InvokeDynamic_info"; }
  const char* getVerbose() override { return "invoke dynamic"; }
  bool checkReferences() override;
  virtual void debug(const char* prefix);

  int getBootstrapIndex() const { return firstIndex; }
  void setBootstrapIndex(int index) {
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
