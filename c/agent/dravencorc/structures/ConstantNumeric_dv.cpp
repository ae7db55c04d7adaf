/*
 * Reads, writes, compares and prints a constant held as one raw 32-bit value. The value is never
 * interpreted here, so an Integer and a Float take the same path.
 */
#include "dravencorc/structures/ConstantNumeric_dv.h"

#include <cstdio>

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/AbstractStructureHelper_dv.h"

namespace dravencor {

DV_DEFINE_RUNTIME_TYPE(ConstantNumeric)

void ConstantNumeric::initInstance() {
  bytes = 0;
  CPInfo::initInstance();
}

void ConstantNumeric::read(DataInput* in) { bytes = in->readInt(); }

void ConstantNumeric::write(DataOutput* out) {
  out->writeByte(static_cast<char>(getTag()));
  out->writeInt(bytes);
}

const char* ConstantNumeric::getVerbose() {
  // The text goes to a shared buffer that the next call overwrites; 255 gives "bytes ff".
  std::snprintf(numericVerboseBuffer, sizeof(numericVerboseBuffer), "bytes %x",
                static_cast<unsigned int>(bytes));
  return numericVerboseBuffer;
}

bool ConstantNumeric::equals(kelmorant::Object* other) {
  // Compares bit patterns, so for floats 0.0 and -0.0 count as different constants.
  return isSameKind(other) && static_cast<ConstantNumeric*>(other)->bytes == bytes;
}

void ConstantNumeric::debug(const char* prefix) {
  Log::debug("%s %s with bytes %d", prefix, getTagVerbose(), bytes);
}

const char* ConstantNumeric::getFormattedBytes() const {
  return AbstractStructureHelper::printBytes(bytes);
}

}  // namespace dravencor
