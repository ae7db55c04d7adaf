#ifndef DRAVENCOR_STRUCTURES_CONSTANTMETHODHANDLEINFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTMETHODHANDLEINFO_DV_H

#include "dravencorc/structures/CPInfo_dv.h"

namespace dravencor {

// A method handle (tag 15): a reference kind (1 to 9) and the index of the
// field or method reference it designates.
class ConstantMethodHandleInfo : public CPInfo {
  DV_RUNTIME_TYPE(CPInfo)
  DV_POOLED(ConstantMethodHandleInfo)

 public:
  static ConstantMethodHandleInfo* getInstance();
  void initInstance();

  int getTag() override { return TAG_METHOD_HANDLE; }
  const char* getTagVerbose() override { return "method handle"; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  const char* getVerbose() override { return "method handle"; }
  bool equals(kelmorant::Object* other) override;
  unsigned int hashCode() override { return static_cast<unsigned int>(index); }
  bool checkReferences() override;
  virtual void debug(const char* prefix);

  int getIndex() const { return index; }
  void setIndex(int value) {
    index = value;
    changed();
  }

 private:
  int index;
  int kind;
};

}  // namespace dravencor

#endif
