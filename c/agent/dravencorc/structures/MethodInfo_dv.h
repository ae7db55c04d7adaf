#ifndef DRAVENCOR_STRUCTURES_METHODINFO_DV_H
#define DRAVENCOR_STRUCTURES_METHODINFO_DV_H

#include "dravencorc/structures/ClassMember_dv.h"

namespace dravencor {

// A method of a class; its code is its CodeAttribute. The light pass of
// reading makes methods with their header only; the tail makes the same
// objects read themselves again in full.
class MethodInfo : public ClassMember {
  DV_RUNTIME_TYPE(ClassMember)
  DV_POOLED(MethodInfo)

 public:
  static MethodInfo* getInstance();
  static MethodInfo* create(DataInput* in, ClassFile* cf, bool headerOnly);
  // A new method without attributes whose name and descriptor are Utf8
  // entries added to cf (the name first); the caller adds its code and
  // appends it to cf's methods.
  static MethodInfo* createMethod(ClassFile* cf, const char* name, const char* descriptor,
                                  int accessFlags);
  void initInstance() { ClassMember::initInstance(); }

  using ClassMember::read;
  // With headerOnly the attributes are passed over (their headers checked)
  // and the method keeps none.
  void read(DataInput* in, bool headerOnly) override;
  void debug(const char* prefix);
};

}  // namespace dravencor

#endif
