#ifndef DRAVENCOR_STRUCTURES_INNERCLASSESENTRY_DV_H
#define DRAVENCOR_STRUCTURES_INNERCLASSESENTRY_DV_H

#include "dravencorc/structures/AbstractStructure_dv.h"

namespace dravencor {

// One class of an InnerClasses attribute. Entries from the pool are not
// initialised: read or the caller sets every field.
class InnerClassesEntry : public AbstractStructure {
  DV_RUNTIME_TYPE(AbstractStructure)
  DV_POOLED(InnerClassesEntry)

 public:
  static InnerClassesEntry* getInstance() { return takeInstance(instancePool); }
  static InnerClassesEntry* create(DataInput* in, ClassFile* cf);

  // The inner class must be a Class entry, the outer class 0 or a Class
  // entry, the inner name 0 or a Utf8 entry.
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  void debug(const char* prefix);
  const char* getInnerClassFormattedAccessFlags() const;

  int getInnerClassInfoIndex() const { return innerClassInfoIndex; }
  void setInnerClassInfoIndex(int index) { innerClassInfoIndex = index; }
  int getOuterClassInfoIndex() const { return outerClassInfoIndex; }
  void setOuterClassInfoIndex(int index) { outerClassInfoIndex = index; }
  int getInnerNameIndex() const { return innerNameIndex; }
  void setInnerNameIndex(int index) { innerNameIndex = index; }
  int getInnerClassAccessFlags() const { return innerClassAccessFlags; }
  void setInnerClassAccessFlags(int flags) { innerClassAccessFlags = flags; }

 private:
  int innerClassInfoIndex;
  int outerClassInfoIndex;
  int innerNameIndex;
  int innerClassAccessFlags;
};

}  // namespace dravencor

#endif
