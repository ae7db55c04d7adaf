/*
 * Decodes attribute headers and checks them against the class file and the bytes left, so that
 * callers can rely on a body of the answered length being there. Failures are recorded in the
 * class file.
 */
#include "dravencorc/structures/AttributeHelper_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

bool AttributeHelper::readHeader(DataInput* in, ClassFile* cf, int* nameIndex, int* length) {
  if (const unsigned char* at = in->take(6)) {
    *nameIndex = DataInput::u2At(at);
    *length = DataInput::s4At(at + 2);
  } else {
    *nameIndex = in->readUnsignedShort();
    *length = in->readInt();
  }
  if (in->hasOverrun()) {
    cf->failRead("attribute header runs past the end of the class");
    return false;
  }
  if (!cf->checkConstantIndex(*nameIndex, "ConstantUtf8Info")) return false;
  // A u4 length of 0x80000000 or more arrives as a negative int and is refused here; %u prints it
  // as declared.
  if (*length < 0 || *length > in->remaining()) {
    cf->failRead("attribute length %u runs past the end of the class",
                 static_cast<unsigned int>(*length));
    return false;
  }
  return true;
}

void AttributeHelper::skipAttributes(DataInput* in, ClassFile* cf) {
  int count = in->readUnsignedShort();
  // A count cut off by the end is filled with 0xFF and so is at least 255; the first readHeader
  // then fails on the sticky overrun flag.
  for (int i = 0; i < count && !cf->getReadError(); i++) {
    int nameIndex;
    int length;
    if (!readHeader(in, cf, &nameIndex, &length)) return;
    in->skipBytes(length);
  }
  if (in->hasOverrun()) cf->failRead("attribute list runs past the end of the class");
}

}  // namespace dravencor
