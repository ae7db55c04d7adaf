/*
 * Reads and prints the byte-order and version answers, refusing either if the stream ends early.
 */
#include "frontend/answers/FramingAnswers.h"

#include <cstring>

namespace frontend {

bool ByteOrderAnswer::matchesThisMachine() const {
  uint64_t one = 0;
  // Copying the raw bytes lets this machine interpret them: 01 followed by seven zeros gives 1 on
  // a little-endian host, but 1 shifted left by 56 on a big-endian one.
  std::memcpy(&one, probe, 8);
  return one == 1;
}

std::optional<ByteOrderAnswer> ByteOrderAnswer::read(WireReader& in) {
  ByteOrderAnswer answer;
  answer.idWidth = in.u4();
  for (uint8_t& b : answer.probe) {
    b = in.u1();
  }
  if (in.failed()) {
    return std::nullopt;
  }
  return answer;
}

void ByteOrderAnswer::print(std::ostream& out) const {
  out << "identity width: " << idWidth << "\n"
      << "byte order: " << (littleEndian() ? "little-endian" : bigEndian() ? "big-endian" : "unknown") << "\n";
}

std::optional<VersionAnswer> VersionAnswer::read(WireReader& in) {
  VersionAnswer answer;
  answer.info = in.string();
  answer.last = in.u1();
  if (in.failed()) {
    return std::nullopt;
  }
  return answer;
}

void VersionAnswer::print(std::ostream& out) const { out << "version: " << info << "\n"; }

}  // namespace frontend
