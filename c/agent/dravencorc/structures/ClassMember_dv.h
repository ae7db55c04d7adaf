#ifndef DRAVENCOR_STRUCTURES_CLASSMEMBER_DV_H
#define DRAVENCOR_STRUCTURES_CLASSMEMBER_DV_H

#include "dravencorc/structures/AbstractStructureWithAttributes_dv.h"

namespace dravencor {

// A field or method: access flags, the Utf8 entries of its name and
// descriptor, and its attributes.
class ClassMember : public AbstractStructureWithAttributes {
  DV_RUNTIME_TYPE(AbstractStructureWithAttributes)

 public:
  void initInstance();

  void read(DataInput* in) override { read(in, false); }
  // The header (flags, name, descriptor; both must be Utf8 entries) and,
  // unless headerOnly, the attributes.
  virtual void read(DataInput* in, bool headerOnly);
  void write(DataOutput* out) override;

  int getAccessFlags() const { return accessFlags; }
  void setAccessFlags(int flags) { accessFlags = flags; }
  int getNameIndex() const { return nameIndex; }
  void setNameIndex(int index) { nameIndex = index; }
  int getDescriptorIndex() const { return descriptorIndex; }
  void setDescriptorIndex(int index) { descriptorIndex = index; }
  // Name and descriptor bytes (not terminated) and lengths; null and 0 when
  // the index does not lead to a Utf8 entry.
  char* getName();
  int getNameLength();
  char* getSignature();
  int getSignatureLength();
  const char* getFormattedAccessFlags() const;

 protected:
  int accessFlags;
  int nameIndex;
  int descriptorIndex;
};

}  // namespace dravencor

#endif
