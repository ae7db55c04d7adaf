// Byte buffer of the VM's dump events: big-endian counts and primitive
// values, identities in host order.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/jvmpi.h"
#include "simvm/SimClass.h"

namespace simvm {

class DumpWriter {
 public:
  void u1(uint8_t v) { out_.push_back(v); }
  void u2(uint16_t v) { bigEndian(v, 2); }
  void u4(uint32_t v) { bigEndian(v, 4); }
  void id(const void* p) {
    uint8_t bytes[sizeof p];
    std::memcpy(bytes, &p, sizeof p);
    out_.insert(out_.end(), bytes, bytes + sizeof p);
  }
  // One value of a basic type: an identity for references, else big-endian bits.
  void value(jint basicType, const Value& v) {
    if (basicType == JVMPI_CLASS) {
      id(v.ref);
    } else {
      bigEndian(v.bits, valueSize(basicType));
    }
  }
  std::vector<uint8_t>& bytes() { return out_; }

 private:
  void bigEndian(uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> out_;
};

}  // namespace simvm
