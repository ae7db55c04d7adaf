/*
 * Reads lists of heap entries with the class records that name them, for both the live/collected
 * and the total answer. Entries carry only identities, so names are looked up at print time in the
 * answer's own class list.
 */
#include "frontend/answers/HeapUsage.h"

namespace frontend {

std::optional<std::vector<HeapEntry>> readHeapEntries(WireReader& in) {
  std::vector<HeapEntry> entries;
  for (;;) {
    const uint8_t marker = in.u1();
    // Only 0 and 1 are valid here; another value means the reader is out of step with the stream.
    if (in.failed() || marker > 1) return std::nullopt;
    if (marker == 0) return entries;
    HeapEntry entry;
    entry.type = in.u2();
    entry.cls = in.native8();
    entry.count = in.s8();
    entry.bytes = in.s8();
    if (in.failed()) return std::nullopt;
    entries.push_back(entry);
  }
}

std::string heapEntryName(const HeapEntry& entry, const std::vector<ClassDescription>& classes) {
  static const char* const kArrays[] = {"java.lang.Object[]", "boolean[]", "byte[]", "char[]", "short[]",
                                        "int[]", "long[]", "float[]", "double[]"};
  // Type 3 maps to index 0, so type 8 gives kArrays[5], "int[]". The range test keeps the index
  // within the nine names.
  if (entry.cls == 0 && entry.type >= 3 && entry.type <= 11) return kArrays[entry.type - 3];
  for (const ClassDescription& cls : classes) {
    if (cls.id == entry.cls) return cls.name;
  }
  // A class whose record is not in the given list, for instance because an earlier answer brought
  // it, is shown by its number.
  return "class#" + std::to_string(entry.cls);
}

std::optional<HeapUsageAnswer> HeapUsageAnswer::read(WireReader& in) {
  HeapUsageAnswer answer;
  auto live = readHeapEntries(in);
  // Each part is read only if the one before succeeded, since its start depends on where that one
  // ended.
  auto collected = live ? readHeapEntries(in) : std::nullopt;
  auto classes = collected ? readClassDescriptions(in) : std::nullopt;
  if (!classes) return std::nullopt;
  answer.live = std::move(*live);
  answer.collected = std::move(*collected);
  answer.classes = std::move(*classes);
  return answer;
}

void HeapUsageAnswer::print(std::ostream& out) const {
  auto list = [&](const char* title, const std::vector<HeapEntry>& entries) {
    out << title << "\n";
    for (const HeapEntry& entry : entries) {
      out << "  " << heapEntryName(entry, classes) << "  " << entry.bytes << " bytes  " << entry.count
          << " objects\n";
    }
  };
  list("live", live);
  list("collected", collected);
}

std::optional<TotalHeapUsageAnswer> TotalHeapUsageAnswer::read(WireReader& in) {
  TotalHeapUsageAnswer answer;
  auto total = readHeapEntries(in);
  auto classes = total ? readClassDescriptions(in) : std::nullopt;
  if (!classes) return std::nullopt;
  answer.total = std::move(*total);
  answer.classes = std::move(*classes);
  return answer;
}

}  // namespace frontend
