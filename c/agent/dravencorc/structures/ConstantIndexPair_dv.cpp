/*
 * Stores, reads, writes and compares pool entries made of two u2 indices. The subclass supplies
 * the tag through getTag; write puts it in front, while read expects it to be consumed already.
 */
#include "dravencorc/structures/ConstantIndexPair_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

DV_DEFINE_RUNTIME_TYPE(ConstantIndexPair)

void ConstantIndexPair::initInstance() {
  firstIndex = 0;
  secondIndex = 0;
  CPInfo::initInstance();
}

void ConstantIndexPair::read(DataInput* in) {
  firstIndex = in->readUnsignedShort();
  secondIndex = in->readUnsignedShort();
}

void ConstantIndexPair::write(DataOutput* out) {
  out->writeByte(static_cast<char>(getTag()));
  out->writeShort(firstIndex);
  out->writeShort(secondIndex);
}

bool ConstantIndexPair::equals(kelmorant::Object* other) {
  // Must come first, as the cast below is valid only for an entry of the same kind.
  if (!isSameKind(other)) return false;
  ConstantIndexPair* that = static_cast<ConstantIndexPair*>(other);
  return that->firstIndex == firstIndex && that->secondIndex == secondIndex;
}

}  // namespace dravencor
