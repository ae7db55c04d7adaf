/*
 * Reads, writes, compares and prints eight-byte constants as two raw 32-bit halves, without
 * joining them into a long or double. The concrete type supplies the tag, which write puts in
 * front and read expects to be consumed already.
 */
#include "dravencorc/structures/ConstantLargeNumeric_dv.h"

#include <cstdio>

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/AbstractStructureHelper_dv.h"

namespace dravencor {

DV_DEFINE_RUNTIME_TYPE(ConstantLargeNumeric)

void ConstantLargeNumeric::initInstance() {
  highBytes = 0;
  lowBytes = 0;
  CPInfo::initInstance();
}

void ConstantLargeNumeric::read(DataInput* in) {
  highBytes = in->readInt();
  lowBytes = in->readInt();
}

void ConstantLargeNumeric::write(DataOutput* out) {
  out->writeByte(static_cast<char>(getTag()));
  out->writeInt(highBytes);
  out->writeInt(lowBytes);
}

// The text stays in numericVerboseBuffer, so a later call overwrites it. The halves are not padded
// with zeros: a Long of 1 gives "high 0 low 1".
const char* ConstantLargeNumeric::getVerbose() {
  std::snprintf(numericVerboseBuffer, sizeof(numericVerboseBuffer), "high %x low %x",
                static_cast<unsigned int>(highBytes), static_cast<unsigned int>(lowBytes));
  return numericVerboseBuffer;
}

bool ConstantLargeNumeric::equals(kelmorant::Object* other) {
  if (!isSameKind(other)) return false;
  ConstantLargeNumeric* that = static_cast<ConstantLargeNumeric*>(other);
  // Bits are compared, not numbers, so the doubles 0.0 and -0.0 differ, while two NaNs with the
  // same bits are equal.
  return that->highBytes == highBytes && that->lowBytes == lowBytes;
}

void ConstantLargeNumeric::debug(const char* prefix) {
  Log::debug("%s %s with high_bytes %d and lowBytes %d", prefix, getTagVerbose(), highBytes,
             lowBytes);
}

const char* ConstantLargeNumeric::getFormattedHighBytes() const {
  return AbstractStructureHelper::printBytes(highBytes);
}

const char* ConstantLargeNumeric::getFormattedLowBytes() const {
  return AbstractStructureHelper::printBytes(lowBytes);
}

}  // namespace dravencor
