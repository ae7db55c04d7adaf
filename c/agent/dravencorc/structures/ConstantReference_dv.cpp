/*
 * Describes and checks a member reference by following its indices into the class file's constant
 * pool, so the class file must be set before getVerbose or checkReferences is called.
 */
#include "dravencorc/structures/ConstantReference_dv.h"

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_RUNTIME_TYPE(ConstantReference)

const char* ConstantReference::getVerbose() {
  // Answers the text of the Class entry alone, without the member's name, or an empty text if the
  // lookup finds no entry.
  CPInfo* owner = classFile->findConstantPoolEntry(getClassIndex(), nullptr);
  return owner != nullptr ? owner->getVerbose() : "";
}

bool ConstantReference::checkReferences() {
  return classFile->checkConstantIndex(getClassIndex(), "ConstantClassInfo") &&
         classFile->checkConstantIndex(getNameAndTypeIndex(), "ConstantNameAndTypeInfo");
}

void ConstantReference::debug(const char* prefix) {
  Log::debug("%s %s with class_index %d and name_and_type_index %d", prefix, getTagVerbose(),
             getClassIndex(), getNameAndTypeIndex());
}

}  // namespace dravencor
