#ifndef DRAVENCOR_STRUCTURES_ATTRIBUTEINFO_DV_H
#define DRAVENCOR_STRUCTURES_ATTRIBUTEINFO_DV_H

#include "dravencorc/structures/AbstractStructureWithAttributes_dv.h"

namespace dravencor {

// An attribute. This class itself holds the attributes the library does not
// parse, raw: a body inside the class bytes (`info`) or a replacement body
// it owns (`ownedInfo`, written in place of `info`). The parsed kinds derive
// from it, compute their length from their content and ignore
// `attributeLength`.
class AttributeInfo : public AbstractStructureWithAttributes {
  DV_RUNTIME_TYPE(AbstractStructureWithAttributes)

 public:
  static dv_helper::InstancePool<AttributeInfo>* instancePool;
  static AttributeInfo* getInstance();
  static AttributeInfo* getInstance(int length);
  // Reads a header and the attribute of the kind its name selects (a raw one
  // for names not parsed). The body is read from its own bounded input and
  // must fill exactly the declared length. Null when the read of cf fails.
  static AttributeInfo* createOrSkip(DataInput* in, ClassFile* cf);

  AttributeInfo();
  ~AttributeInfo() override;
  void initInstance();
  void initInstance(int length);
  void freeInstance() override;

  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  virtual int getAttributeLength() { return attributeLength; }

  int getAttributeNameIndex() const { return attributeNameIndex; }
  void setAttributeNameIndex(int index) { attributeNameIndex = index; }
  // The name's bytes (not terminated) and length; null and 0 when the name
  // index does not lead to a Utf8 entry.
  char* getName();
  int getNameLength();
  bool hasName(const char* name);

  void setAttributeLength(int length) { attributeLength = length; }
  const char* getInfo() const { return info; }
  void setInfo(const char* body) { info = body; }
  char* getOwnedInfo() const { return ownedInfo; }
  // Adopts a replacement body (allocated with new[]) of the given length.
  void setOwnedInfo(char* body, int length);

 protected:
  // The u2 name index and the u4 length that every kind writes first.
  void writeHeader(DataOutput* out);

  int attributeNameIndex;
  int attributeLength;
  const char* info;  // inside the class bytes; not owned
  char* ownedInfo;

 private:
  void releaseOwnedInfo();
};

}  // namespace dravencor

#endif
