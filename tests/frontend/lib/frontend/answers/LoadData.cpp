/*
 * Decodes the reply to loading a snapshot from a complete body rather than from a live stream, and
 * maps old identities to new ones. parse reads the result and the failure flag first, because they
 * decide whether the translation lists and the name of the rest file are present. The
 * descriptions, the clock and the thread descriptions follow in both cases.
 */
#include "frontend/answers/LoadData.h"

#include <cstring>

namespace frontend {

namespace {

// The width applies to the old identity alone; the new one takes 8 bytes either way, and
// addressAsS8 picks the encoding used for threads.
std::optional<std::vector<IdentityTranslation>> readTranslations(WireReader& in, uint32_t width,
                                                                 bool addressAsS8) {
  std::vector<IdentityTranslation> list;
  while (true) {
    const uint8_t marker = in.u1();
    if (in.failed()) return std::nullopt;
    if (marker == 0) return list;
    IdentityTranslation t;
    if (width == 4) {
      // One native 32-bit half, as the agent writes identities of width 4.
      const std::vector<uint8_t> raw = in.bytes(4);
      uint32_t half = 0;
      // Copied in the machine's own byte order and widened with zeros: on a little-endian machine
      // the bytes 78 56 34 12 become 0x12345678. A short read leaves half at 0 and is caught by
      // failed() below.
      if (raw.size() == 4) std::memcpy(&half, raw.data(), 4);
      t.oldId = half;
    } else {
      t.oldId = in.native8();
    }
    t.newId = addressAsS8 ? static_cast<uint64_t>(in.s8()) : in.native8();
    if (in.failed()) return std::nullopt;
    list.push_back(t);
  }
}

}  // namespace

std::optional<LoadDataAnswer> LoadDataAnswer::parse(const std::vector<uint8_t>& body) {
  BufferSource source(body);
  WireReader in(source);
  LoadDataAnswer a;
  a.result = in.s4();
  a.failed = in.u1() != 0;
  if (in.failed()) return std::nullopt;
  if (!a.failed) {
    a.idWidth = in.u4();
    if (a.idWidth != 4 && a.idWidth != 8) return std::nullopt;
    auto records = readTranslations(in, a.idWidth, false);
    // Threads are read only after the records succeeded, so the one test below covers both lists.
    auto threads = records ? readTranslations(in, a.idWidth, true) : std::nullopt;
    if (!threads) return std::nullopt;
    a.records = *records;
    a.threads = *threads;
    const uint8_t restFlag = in.u1();
    // The flag is inverted: 0 means a file name follows, and with any other value no string may be
    // read.
    a.restSaved = restFlag == 0;
    if (a.restSaved) a.restFile = in.string();
  }
  if (!readDescriptionLists(in, a.methods, a.classes)) return std::nullopt;
  a.time = in.s8();
  a.zero = in.u4();
  if (in.failed()) return std::nullopt;
  // Takes whatever is left of the body undecoded, so it has to stay the last read.
  a.threadDescriptions = in.bytes(source.remaining());
  return a;
}

uint64_t LoadDataAnswer::translate(uint64_t oldId) const {
  // Records are searched first, so an identity found in both lists gives the record's address.
  for (const IdentityTranslation& t : records) {
    if (t.oldId == oldId) return t.newId;
  }
  for (const IdentityTranslation& t : threads) {
    if (t.oldId == oldId) return t.newId;
  }
  return 0;
}

void LoadDataAnswer::print(std::ostream& out) const {
  out << "load result: " << result << (failed ? " (failed)" : "") << "\n";
  if (!failed) {
    out << "identity width: " << idWidth << "\n"
        << "translated records: " << records.size() << ", threads: " << threads.size() << "\n"
        << "rest of the snapshot: " << (restSaved ? restFile : std::string("(not saved)")) << "\n";
  }
  out << "new methods: " << methods.size() << ", new classes: " << classes.size() << "\n";
}

}  // namespace frontend
