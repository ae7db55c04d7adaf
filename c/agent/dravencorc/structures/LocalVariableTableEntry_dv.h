#ifndef DRAVENCOR_STRUCTURES_LOCALVARIABLETABLEENTRY_DV_H
#define DRAVENCOR_STRUCTURES_LOCALVARIABLETABLEENTRY_DV_H

#include "dravencorc/structures/AbstractStructure_dv.h"

namespace dravencor {

// One local variable of a LocalVariableTable or LocalVariableTypeTable (in
// the latter `descriptorIndex` holds the signature). Entries from the pool
// are not initialised: read or the caller sets every field.
class LocalVariableTableEntry : public AbstractStructure {
  DV_RUNTIME_TYPE(AbstractStructure)
  DV_POOLED(LocalVariableTableEntry)

 public:
  static LocalVariableTableEntry* getInstance() { return takeInstance(instancePool); }
  static LocalVariableTableEntry* create(DataInput* in, ClassFile* cf);

  // Name and descriptor must be Utf8 entries.
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  void debug(const char* prefix);
  // Whether the live range lies inside code of that length.
  bool liesWithin(int codeLength) const {
    return startPc <= codeLength && length <= codeLength - startPc;
  }

  int getStartPc() const { return startPc; }
  void setStartPc(int pc) { startPc = pc; }
  int getLength() const { return length; }
  void setLength(int value) { length = value; }
  int getNameIndex() const { return nameIndex; }
  void setNameIndex(int index) { nameIndex = index; }
  int getDescriptorIndex() const { return descriptorIndex; }
  void setDescriptorIndex(int index) { descriptorIndex = index; }
  int getIndex() const { return index; }
  void setIndex(int slot) { index = slot; }

 private:
  int startPc;
  int length;
  int nameIndex;
  int descriptorIndex;
  int index;
};

}  // namespace dravencor

#endif
