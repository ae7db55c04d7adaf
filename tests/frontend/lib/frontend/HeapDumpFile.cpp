/*
 * Parses a heap dump held in memory into a header and a flat list of records, and prints totals
 * from that list. Parsing goes through one bounds-checked cursor whose failure sticks, so a
 * record's fields are read first and checked together afterwards. Class records can be read only
 * with the types of their static fields, so the class descriptions must be at hand before parsing
 * starts.
 */
#include "frontend/HeapDumpFile.h"

#include <cstring>
#include <map>

namespace frontend {

namespace {

// Once a read asks for more than is left, this and all later reads yield 0 or append nothing and
// the position stays put. Callers may therefore read several fields before asking ok(). The vector
// is only referenced and must outlive the cursor.
class Cursor {
 public:
  explicit Cursor(const std::vector<uint8_t>& b) : b_(b) {}
  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  uint64_t big(int width) {
    if (!need(width)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | b_[pos_++];
    return v;
  }
  // Copied in the host's byte order, unlike the numbers read by big().
  uint64_t id() {
    if (!need(8)) return 0;
    uint64_t v;
    std::memcpy(&v, &b_[pos_], 8);
    pos_ += 8;
    return v;
  }
  void take(uint64_t n, std::vector<uint8_t>* out) {
    if (!need(n)) return;
    out->insert(out->end(), b_.begin() + static_cast<long>(pos_), b_.begin() + static_cast<long>(pos_ + n));
    pos_ += static_cast<size_t>(n);
  }

 private:
  bool need(uint64_t n) {
    // Compares with the bytes left instead of adding n to the position, which could wrap for a
    // huge n; pos_ never exceeds the size, so the subtraction cannot.
    if (ok_ && n > b_.size() - pos_) ok_ = false;
    return ok_;
  }
  const std::vector<uint8_t>& b_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// These are codes of field types, not of file records: 8 is one byte wide here but four in
// elementBytes(). An unlisted code gives 0, so no bytes are taken for it.
int basicTypeBytes(int basicType) {
  switch (basicType) {
    case 2: case 7: case 11: return 8;
    case 4: case 8: return 1;
    case 5: case 9: return 2;
    case 6: case 10: return 4;
    default: return 0;
  }
}

std::string at(const std::string& what, size_t offset) { return what + " at offset " + std::to_string(offset); }

}  // namespace

int HeapDumpFile::elementBytes(int type) {
  switch (type) {
    case 3: case 9: case 11: return 8;
    case 4: case 5: return 1;
    case 6: case 7: return 2;
    case 8: case 10: return 4;
    default: return 0;
  }
}

const char* HeapDumpFile::typeName(int type) {
  static const char* const names[] = {"unknown[]", "class", "instance", "Object[]", "boolean[]", "byte[]",
                                      "char[]",    "short[]", "int[]",   "long[]",   "float[]",   "double[]"};
  // The two ranges are separate tables: 0 to 11 index the first directly, and roots start at 51,
  // so 53 becomes index 2, "JNI local".
  if (type >= 0 && type <= 11) return names[type];
  static const char* const roots[] = {"other root", "JNI global", "JNI local", "Java frame", "native stack",
                                      "sticky class", "thread block", "monitor used"};
  if (type >= 51 && type <= 58) return roots[type - 51];
  return "?";
}

HeapDumpFile::StaticTypes HeapDumpFile::fromDescriptions(const std::vector<ClassDescription>& classes) {
  std::map<uint64_t, std::vector<uint8_t>> types;
  for (const ClassDescription& c : classes) {
    std::vector<uint8_t>& list = types[c.id];
    // If an identity is described twice, the later description replaces the earlier instead of
    // adding to it.
    list.clear();
    for (const FieldDescription& f : c.staticFields) list.push_back(f.type);
  }
  // The map is captured by copy, so the function stays usable after the descriptions are gone. A
  // class without static fields gives an empty list, which is different from no answer.
  return [types](uint64_t id) -> std::optional<std::vector<uint8_t>> {
    auto it = types.find(id);
    if (it == types.end()) return std::nullopt;
    return it->second;
  };
}

// The error pointer is written on failure only and must not be null. No records are returned for a
// file that fails part way.
std::optional<HeapDumpFile> HeapDumpFile::parse(const std::vector<uint8_t>& bytes, const StaticTypes& staticTypes,
                                                std::string* error) {
  HeapDumpFile file;
  Cursor in(bytes);
  file.header.version = static_cast<uint32_t>(in.big(4));
  file.header.chrono = in.big(1) != 0;
  file.header.primitiveData = in.big(1) != 0;
  file.header.optionA = static_cast<uint8_t>(in.big(1));
  file.header.optionB = static_cast<uint8_t>(in.big(1));
  file.header.optionC = static_cast<uint8_t>(in.big(1));
  file.header.notRecordedNode = in.id();
  if (!in.ok()) {
    *error = at("file ends inside the header", in.position());
    return std::nullopt;
  }
  if (file.header.version != 8) {
    *error = "not a heap-dump file of version 8";
    return std::nullopt;
  }
  for (;;) {
    // Kept so that an error can name the offset of the record's marker, even when the trouble lies
    // deeper inside the record.
    const size_t start = in.position();
    const uint64_t more = in.big(1);
    if (!in.ok()) {
      *error = at("file ends before the end of the record list", start);
      return std::nullopt;
    }
    if (more == 0) break;
    if (more != 1) {
      *error = at("bad record marker", start);
      return std::nullopt;
    }
    HeapDumpRecord r;
    r.type = static_cast<int>(in.big(1));
    if (r.isRoot()) {
      r.object = in.id();
      r.thread = in.id();
    } else {
      r.classId = in.id();
      r.object = in.id();
      r.node = in.id();
      r.size = static_cast<uint32_t>(in.big(4));
      r.time = static_cast<uint32_t>(in.big(4));
      if (r.type == 1) {
        r.loader = in.id();
        r.instanceSize = static_cast<uint32_t>(in.big(4));
        const uint64_t n = in.big(4);
        for (uint64_t i = 0; i < n && in.ok(); ++i) r.interfaces.push_back(in.id());
        // Any byte other than 1 ends this list, whereas the outer record list accepts only 0 as
        // its end.
        while (in.ok() && in.big(1) == 1) {
          // The object comes first in the file but second in the pair, so it is read into a local
          // before the index.
          const uint64_t object = in.id();
          r.poolReferences.emplace_back(static_cast<uint32_t>(in.big(4)), object);
        }
        r.primitiveData = in.big(1) != 0;
        std::optional<std::vector<uint8_t>> types = staticTypes(r.classId);
        // The ok() test lets a record cut short be reported as such below, not as an undescribed
        // class.
        if (in.ok() && !types) {
          *error = at("class record of an undescribed class", start);
          return std::nullopt;
        }
        if (types) {
          // Values follow in the order of the described fields. Types 2, 10 and 5 take 8 + 4 + 2 =
          // 14 bytes with the primitive flag, but only the 8 of type 2 without it.
          for (uint8_t t : *types)
            if (r.primitiveData || t == 2) in.take(static_cast<uint64_t>(basicTypeBytes(t)), &r.values);
        }
      } else if (r.type == 2) {
        r.primitiveData = in.big(1) != 0;
        in.take(in.big(4), &r.values);
      } else if (r.type == 3) {
        r.count = static_cast<uint32_t>(in.big(4));
        // Testing ok() in the loop keeps a count larger than the file from growing the list to
        // that size.
        for (uint32_t i = 0; i < r.count && in.ok(); ++i) r.elements.push_back(in.id());
      } else if (r.isArray()) {
        r.primitiveData = in.big(1) != 0;
        r.count = static_cast<uint32_t>(in.big(4));
        // For an int array (type 8) of 25000 elements, count stays 25000 while 10000 * 4 = 40000
        // bytes are taken. Type 0 has element size 0 and takes none.
        const uint64_t kept = r.count < 10000 ? r.count : 10000;
        if (r.primitiveData) in.take(kept * static_cast<uint64_t>(elementBytes(r.type)), &r.values);
      } else {
        *error = at("unknown record type " + std::to_string(r.type), start);
        return std::nullopt;
      }
    }
    // The one check for all field reads of the record; it must precede the append so that no
    // partial record is kept.
    if (!in.ok()) {
      *error = at("file ends inside a record", start);
      return std::nullopt;
    }
    file.records.push_back(std::move(r));
  }
  // The closing 0 must be the last byte of the file.
  if (in.position() != bytes.size()) {
    *error = at("bytes after the end of the record list", in.position());
    return std::nullopt;
  }
  return file;
}

void HeapDumpFile::printSummary(std::ostream& out, const std::vector<ClassDescription>& classes,
                                const std::function<std::string(uint64_t)>& threadName) const {
  std::map<uint64_t, std::string> names;
  std::map<uint64_t, uint32_t> instanceSizes;
  for (const ClassDescription& c : classes) names[c.id] = c.name;
  // Collected in a pass of its own, so that an instance finds its size even when its class record
  // comes later in the list.
  for (const HeapDumpRecord& r : records)
    if (r.type == 1) instanceSizes[r.classId] = r.instanceSize;
  std::map<std::string, std::pair<uint64_t, uint64_t>> perClass, perArray;
  std::map<std::string, std::map<std::string, uint64_t>> perRoot;
  size_t classRecords = 0;
  for (const HeapDumpRecord& r : records) {
    if (r.type == 1) {
      ++classRecords;
    } else if (r.type == 2) {
      auto name = names.find(r.classId);
      // Rows are keyed by name, so classes of the same name under different identities are added
      // up in one row.
      auto& row = perClass[r.classId == 0 ? "(unknown class)" : name != names.end() ? name->second : "(undescribed)"];
      row.first += 1;
      // Instance bytes come from the class record's instance size, not the record's own size;
      // without a class record the instance is counted with 0 bytes.
      row.second += instanceSizes.count(r.classId) ? instanceSizes[r.classId] : 0;
    } else if (r.isRoot()) {
      perRoot[typeName(r.type)][r.thread == 0 ? "-" : threadName(r.thread)] += 1;
    } else {
      // What remains are the array types, since parse() rejects types it does not know. These use
      // the size stored in the record.
      auto& row = perArray[typeName(r.type)];
      row.first += 1;
      row.second += r.size;
    }
  }
  out << "heap dump: level " << (header.primitiveData ? 2 : 1) << (header.chrono ? ", chrono" : "") << ", "
      << records.size() << " records, " << classRecords << " classes\n";
  out << "instances (count, bytes):\n";
  auto printRow = [&out](const std::string& name, uint64_t count, uint64_t bytes) {
    out << "  " << name << "  " << count << "  " << bytes << "\n";
  };
  // The maps iterate in key order, so rows come out sorted by name and not by count or size.
  for (const auto& row : perClass) printRow(row.first, row.second.first, row.second.second);
  out << "arrays (count, bytes):\n";
  for (const auto& row : perArray) printRow(row.first, row.second.first, row.second.second);
  out << "roots (kind, thread, count):\n";
  for (const auto& kind : perRoot)
    for (const auto& thread : kind.second) {
      out << "  " << kind.first << "  " << thread.first << "  " << thread.second << "\n";
    }
}

}  // namespace frontend
