/*
 * Creates methods either from class file input or from a given name and descriptor, and reads them
 * in full or by header only. The class file is set first in both cases, since reading consults it.
 * Neither way appends the method to the class file.
 */
#include "dravencorc/structures/MethodInfo_dv.h"

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/AttributeHelper_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/ConstantPoolUtil_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(MethodInfo)

MethodInfo* MethodInfo::getInstance() { return takeInitializedInstance(instancePool); }

// Returns the method even if reading failed; the caller has to look at the class file's read
// error.
MethodInfo* MethodInfo::create(DataInput* in, ClassFile* cf, bool headerOnly) {
  MethodInfo* method = getInstance();
  method->setClassFile(cf);
  method->read(in, headerOnly);
  return method;
}

MethodInfo* MethodInfo::createMethod(ClassFile* cf, const char* name, const char* descriptor,
                                     int accessFlags) {
  MethodInfo* method = getInstance();
  method->setClassFile(cf);
  method->setNameIndex(ConstantPoolUtil::addConstantUTF8Info(cf, name));
  method->setDescriptorIndex(ConstantPoolUtil::addConstantUTF8Info(cf, descriptor));
  method->setAccessFlags(accessFlags);
  return method;
}

void MethodInfo::read(DataInput* in, bool headerOnly) {
  ClassMember::read(in, headerOnly);
  // Skipping moves the input past this method's attributes, so that the next member is read from
  // its own start. After a read error the position means nothing, and nothing is skipped.
  if (headerOnly && !classFile->getReadError()) AttributeHelper::skipAttributes(in, classFile);
}

void MethodInfo::debug(const char* prefix) {
  Log::debug("%s method with access flags %s, name_index %d, descriptor_index %d, %d attributes",
             prefix, getFormattedAccessFlags(), nameIndex, descriptorIndex,
             static_cast<int>(attributes.size()));
}

}  // namespace dravencor
