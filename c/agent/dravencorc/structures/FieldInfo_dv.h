#ifndef DRAVENCOR_STRUCTURES_FIELDINFO_DV_H
#define DRAVENCOR_STRUCTURES_FIELDINFO_DV_H

#include "dravencorc/structures/ClassMember_dv.h"

namespace dravencor {

// A field of a class. Fields exist only once the tail of a class is read.
class FieldInfo : public ClassMember {
  DV_RUNTIME_TYPE(ClassMember)
  DV_POOLED(FieldInfo)

 public:
  static FieldInfo* getInstance();
  static FieldInfo* create(DataInput* in, ClassFile* cf);
  // A new field whose name and descriptor are Utf8 entries added to cf (the
  // name first); the caller appends it to cf's fields.
  static FieldInfo* createField(ClassFile* cf, const char* name, const char* descriptor,
                                int accessFlags);
  void initInstance() { ClassMember::initInstance(); }

  void debug(const char* prefix);
};

}  // namespace dravencor

#endif
