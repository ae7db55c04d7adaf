/*
 * Holds a reference kind with the index of a pool entry and verifies that the two fit together.
 * Reading only stores the values; checkReferences looks at the entry behind the index, so it must
 * run once the pool is filled, as that entry may come later in the class.
 */
#include "dravencorc/structures/ConstantMethodHandleInfo_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantMethodHandleInfo)

ConstantMethodHandleInfo* ConstantMethodHandleInfo::getInstance() {
  return takeInitializedInstance(instancePool);
}

void ConstantMethodHandleInfo::initInstance() {
  index = 0;
  kind = 0;
  CPInfo::initInstance();
}

void ConstantMethodHandleInfo::read(DataInput* in) {
  // Any value is accepted here; one outside 1 to 9 is refused by the default case of
  // checkReferences.
  kind = in->readByte();
  index = in->readUnsignedShort();
}

void ConstantMethodHandleInfo::write(DataOutput* out) {
  out->writeByte(static_cast<char>(TAG_METHOD_HANDLE));
  out->writeByte(static_cast<char>(kind));
  out->writeShort(index);
}

bool ConstantMethodHandleInfo::equals(kelmorant::Object* other) {
  if (!isSameKind(other)) return false;
  ConstantMethodHandleInfo* that = static_cast<ConstantMethodHandleInfo*>(other);
  return that->index == index && that->kind == kind;
}

// Kinds 1 to 4 (field access) designate a Fieldref, 5 and 8 a Methodref,
// 6 and 7 either method reference, 9 an InterfaceMethodref.
bool ConstantMethodHandleInfo::checkReferences() {
  const char* wanted;
  switch (kind) {
    case 1: case 2: case 3: case 4: wanted = "ConstantFieldrefInfo"; break;
    case 5: case 8: wanted = "ConstantMethodrefInfo"; break;
    // One class name cannot cover both method forms, so their common base is asked for, which lets
    // fields through as well.
    case 6: case 7: wanted = "ConstantReference"; break;
    case 9: wanted = "ConstantInterfaceMethodrefInfo"; break;
    default:
      classFile->failRead("method handle with invalid reference kind %d", kind);
      return false;
  }
  if (!classFile->checkConstantIndex(index, wanted)) return false;
  // Closes that gap: kind 6 with the index of a Fieldref passes the check above, is found by this
  // lookup and is refused.
  if (kind >= 6 && kind <= 7 && classFile->findConstantPoolEntry(index, "ConstantFieldrefInfo")) {
    classFile->failRead("method handle of kind %d refers to a field", kind);
    return false;
  }
  return true;
}

void ConstantMethodHandleInfo::debug(const char* prefix) {
  Log::debug("%s %s with index %d and type %d", prefix, getTagVerbose(), index, kind);
}

}  // namespace dravencor
