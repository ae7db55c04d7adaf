/*
 * Declares the common base of constants whose whole content is one 32-bit value. The tag is left
 * to the derived class, and write asks for it through getTag.
 */
#ifndef DRAVENCOR_STRUCTURES_CONSTANTNUMERIC_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTNUMERIC_DV_H

#include "dravencorc/structures/CPInfo_dv.h"

namespace dravencor {

// A four-byte constant (Integer, Float): one u4 after the tag.
class ConstantNumeric : public CPInfo {
  DV_RUNTIME_TYPE(CPInfo)

 public:
  void initInstance();
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  const char* getVerbose() override;
  bool equals(kelmorant::Object* other) override;
  // Hashes the same bits that equals compares, so equal entries hash alike.
  unsigned int hashCode() override { return static_cast<unsigned int>(bytes); }
  virtual void debug(const char* prefix);

  const char* getFormattedBytes() const;

 protected:
  int bytes;
};

}  // namespace dravencor

#endif
