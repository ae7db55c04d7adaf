/*
 * Encodes the heap dump options as eight flag bytes and decodes the answer, whose status selects
 * file bytes, a path or nothing before the common closing part.
 */
#include "frontend/answers/HeapDump.h"

#include "frontend/Crc32.h"

namespace frontend {

std::vector<uint8_t> HeapDumpRequest::encode() const {
  auto flag = [](bool b) { return static_cast<uint8_t>(b ? 1 : 0); };
  return WireWriter()
      .u1(flag(sendPath))
      .u1(flag(hprof))
      .u1(flag(hprofOption))
      .u1(flag(optionA))
      .u1(flag(optionB))
      .u1(flag(optionC))
      .u1(flag(primitiveData))
      .u1(flag(dumpNow))
      .bytes();
}

std::optional<HeapDumpAnswer> HeapDumpAnswer::read(WireReader& in) {
  HeapDumpAnswer a;
  a.status = in.u4();
  if (a.status == 1) {
    const int64_t length = in.s8();
    // The length is checked before the cast and the read, so a negative or huge value never
    // becomes a buffer size; exactly 2^32 still passes.
    if (in.failed() || length < 0 || length > kMaxFileBytes) return std::nullopt;
    a.file = in.bytes(static_cast<size_t>(length));
    a.checksum = in.u4();
  } else if (a.status == 2) {
    a.path = in.string();
  } else if (a.status != 0) {
    return std::nullopt;
  }
  if (in.failed() || !readDescriptionLists(in, a.methods, a.classes)) return std::nullopt;
  a.currentTime = in.s8();
  a.reserved = in.u4();
  if (in.failed()) return std::nullopt;
  auto threads = ThreadDescriptionsAnswer::read(in);
  if (!threads) return std::nullopt;
  a.threads = std::move(*threads);
  return a;
}

bool HeapDumpAnswer::checksumMatches() const {
  // The status test comes first, so an answer without file bytes never counts as matching.
  return status == 1 && crc32(file.data(), file.size()) == checksum;
}

}  // namespace frontend
