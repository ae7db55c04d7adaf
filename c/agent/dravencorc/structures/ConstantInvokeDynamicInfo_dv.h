#ifndef DRAVENCOR_STRUCTURES_CONSTANTINVOKEDYNAMICINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTINVOKEDYNAMICINFO_DV_H

#include "dravencorc/structures/CPInfo_dv.h"

namespace dravencor {

// A dynamic call site (tag 18): an index into the class's BootstrapMethods
// attribute (kept raw, so not checked here) and a NameAndType entry.
class ConstantInvokeDynamicInfo : public CPInfo {
  DV_RUNTIME_TYPE(CPInfo)
  DV_POOLED(ConstantInvokeDynamicInfo)

 public:
  static ConstantInvokeDynamicInfo* getInstance();
  void initInstance();

  int getTag() override { return TAG_INVOKE_DYNAMIC; }
  const char* getTagVerbose() override { return "CONSTANT_InvokeDynamic_info"; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  const char* getVerbose() override { return "invoke dynamic"; }
  bool equals(kelmorant::Object* other) override;
  unsigned int hashCode() override {
    return static_cast<unsigned int>(bootstrapIndex ^ nameAndTypeIndex);
  }
  bool checkReferences() override;
  virtual void debug(const char* prefix);

  int getBootstrapIndex() const { return bootstrapIndex; }
  void setBootstrapIndex(int index) { bootstrapIndex = index; }
  int getNameAndTypeIndex() const { return nameAndTypeIndex; }
  void setNameAndTypeIndex(int index) { nameAndTypeIndex = index; }

 private:
  int nameAndTypeIndex;
  int bootstrapIndex;
};

}  // namespace dravencor

#endif
