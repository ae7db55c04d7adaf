/*
 * Handles entries that consist of a tag and one index. write emits the tag before the index, while
 * read expects the tag to be consumed already.
 */
#include "dravencorc/structures/ConstantUtf8Index_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_RUNTIME_TYPE(ConstantUtf8Index)

void ConstantUtf8Index::initInstance() {
  utf8Index = 0;
  CPInfo::initInstance();
}

void ConstantUtf8Index::read(DataInput* in) { utf8Index = in->readUnsignedShort(); }

void ConstantUtf8Index::write(DataOutput* out) {
  out->writeByte(static_cast<char>(getTag()));
  out->writeShort(utf8Index);
}

bool ConstantUtf8Index::equals(kelmorant::Object* other) {
  // The index alone cannot tell a Class from a String entry, so the kind is tested before the
  // cast.
  return isSameKind(other) && static_cast<ConstantUtf8Index*>(other)->utf8Index == utf8Index;
}

bool ConstantUtf8Index::checkReferences() {
  return classFile->checkConstantIndex(utf8Index, "ConstantUtf8Info");
}

}  // namespace dravencor
