#ifndef DRAVENCOR_STRUCTURES_ABSTRACTSTRUCTUREHELPER_DV_H
#define DRAVENCOR_STRUCTURES_ABSTRACTSTRUCTUREHELPER_DV_H

namespace dravencor {

// Hexadecimal formatting for the debug lines. The results live in one shared
// 16-byte buffer that the next call overwrites.
class AbstractStructureHelper {
 public:
  static const char* printBytes(int value);        // 8 digits
  static const char* printAccessFlags(int value);  // 4 digits
};

// Lower-case hexadecimal padded with zeros to width digits; widths above 15
// do not fit the buffer and are cut to 15.
const char* padHexString(int value, int width);

}  // namespace dravencor

#endif
