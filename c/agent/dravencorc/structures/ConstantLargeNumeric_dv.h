#ifndef DRAVENCOR_STRUCTURES_CONSTANTLARGENUMERIC_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTLARGENUMERIC_DV_H

#include "dravencorc/structures/CPInfo_dv.h"

namespace dravencor {

// An eight-byte constant (Long, Double): two u4 halves, high first. It takes
// two pool slots; the second one stays empty.
class ConstantLargeNumeric : public CPInfo {
  DV_RUNTIME_TYPE(CPInfo)

 public:
  void initInstance();
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  const char* getVerbose() override;
  bool equals(kelmorant::Object* other) override;
  unsigned int hashCode() override { return static_cast<unsigned int>(highBytes ^ lowBytes); }
  int getSlotCount() override { return 2; }
  virtual void debug(const char* prefix);

  int getHighBytes() const { return highBytes; }
  void setHighBytes(int value) {
    highBytes = value;
    changed();
  }
  int getLowBytes() const { return lowBytes; }
  void setLowBytes(int value) {
    lowBytes = value;
    changed();
  }
  const char* getFormattedHighBytes() const;
  const char* getFormattedLowBytes() const;

 protected:
  int highBytes;
  int lowBytes;
};

}  // namespace dravencor

#endif
