#ifndef DRAVENCOR_STRUCTURES_CONSTANTREFERENCE_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTREFERENCE_DV_H

#include "dravencorc/structures/CPInfo_dv.h"

namespace dravencor {

// A member reference (Fieldref, Methodref, InterfaceMethodref): the indices
// of a Class entry and of a NameAndType entry.
class ConstantReference : public CPInfo {
  DV_RUNTIME_TYPE(CPInfo)

 public:
  void initInstance();
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  const char* getVerbose() override;
  bool equals(kelmorant::Object* other) override;
  unsigned int hashCode() override {
    return static_cast<unsigned int>(classIndex ^ nameAndTypeIndex);
  }
  bool checkReferences() override;
  virtual void debug(const char* prefix);

  int getClassIndex() const { return classIndex; }
  void setClassIndex(int index) { classIndex = index; }
  int getNameAndTypeIndex() const { return nameAndTypeIndex; }
  void setNameAndTypeIndex(int index) { nameAndTypeIndex = index; }

 protected:
  int classIndex;
  int nameAndTypeIndex;
};

}  // namespace dravencor

#endif
