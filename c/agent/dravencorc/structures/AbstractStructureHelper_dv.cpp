/*
 * Both print methods go through padHexString, so two results cannot be used in the same log call.
 */
#include "dravencorc/structures/AbstractStructureHelper_dv.h"

#include <cstdio>

namespace dravencor {

static char s_hexBuffer[16];

const char* padHexString(int value, int width) {
  if (width < 0) width = 0;
  if (width > 15) width = 15;
  // The width is a minimum: 0x12345 at width 4 prints 12345.
  std::snprintf(s_hexBuffer, sizeof(s_hexBuffer), "%0*x", width, static_cast<unsigned int>(value));
  return s_hexBuffer;
}

const char* AbstractStructureHelper::printBytes(int value) { return padHexString(value, 8); }

const char* AbstractStructureHelper::printAccessFlags(int value) { return padHexString(value, 4); }

}  // namespace dravencor
