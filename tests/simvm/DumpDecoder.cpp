/*
 * Walks a dump buffer from its first byte to its last and turns each record into a struct, with
 * one bounds-checked cursor doing all the reads. A read past the end sets a failure that sticks,
 * after which reads give zero or nothing, so a parser can read a record straight through and test
 * once before storing it. Both parsers append to the caller's vector, and records decoded before a
 * failure stay there when the answer is false.
 */
#include "simvm/DumpDecoder.h"

#include <cstring>

namespace simvm {
namespace decode {

namespace {

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
  bool atEnd() const { return pos_ == b_.size(); }
  size_t position() const { return pos_; }
  bool ok() const { return ok_; }
  uint64_t big(int width) {
    if (!need(width)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | b_[pos_++];
    return v;
  }
  // Copied as it lies, in host order, because the writer stores raw pointer bytes; big() would
  // reverse them on a little-endian machine.
  uint64_t id() {
    if (!need(8)) return 0;
    uint64_t v;
    std::memcpy(&v, &b_[pos_], 8);
    pos_ += 8;
    return v;
  }
  void take(size_t n, std::vector<uint8_t>* out) {
    if (!need(n)) return;
    out->insert(out->end(), b_.begin() + pos_, b_.begin() + pos_ + n);
    pos_ += n;
  }

 private:
  // Compares with the bytes left rather than adding n to pos_, so that a huge length cannot wrap
  // around. pos_ never passes the size, so the subtraction cannot wrap either.
  bool need(size_t n) {
    if (!ok_ || b_.size() - pos_ < n) ok_ = false;
    return ok_;
  }
  const std::vector<uint8_t>& b_;
  size_t pos_ = 0;
  bool ok_ = true;
};

int sizeOf(int basicType) {
  switch (basicType) {
    case 2: case 7: case 11: return 8;
    case 4: case 8: return 1;
    case 5: case 9: return 2;
    case 6: case 10: return 4;
    default: return 0;
  }
}

}  // namespace

bool heapDump(const std::vector<uint8_t>& bytes, int level,
              const std::function<bool(uint64_t, ClassShape*)>& shapeOf, std::vector<HeapRecord>* out,
              std::string* error) {
  Reader in(bytes);
  while (in.ok() && !in.atEnd()) {
    HeapRecord r;
    r.offset = in.position();
    r.tag = static_cast<int>(in.big(1));
    // A level 0 record is a kind byte and an identity, 9 bytes in all, whatever the kind.
    if (level == 0) {
      r.id = in.id();
    } else if (r.tag == 0x20) {
      r.id = in.id();
      r.classId = in.id();
      r.loader = in.id();
      for (int i = 0; i < 4; ++i) in.id();
      r.instanceSize = static_cast<uint32_t>(in.big(4));
      ClassShape shape;
      // The lengths of the interface list and of the static values depend on the shape, so without
      // it the start of the next record cannot be found.
      if (!shapeOf(r.id, &shape)) {
        *error = "class dump of an unknown class";
        return false;
      }
      for (int i = 0; i < shape.interfaces; ++i) r.interfaces.push_back(in.id());
      uint64_t entries = in.big(2);
      for (uint64_t i = 0; i < entries && in.ok(); ++i) {
        uint16_t index = static_cast<uint16_t>(in.big(2));
        int type = static_cast<int>(in.big(1));
        if (type == 2) {
          r.pool.emplace_back(index, in.id());
        } else {
          r.primitivePool.emplace_back(index, type);
          std::vector<uint8_t> skipped;
          in.take(sizeOf(type), &skipped);
        }
      }
      // Level 1 holds only the reference statics. With types 10 and 2, values gets 8 bytes at
      // level 1 and 4 + 8 = 12 at level 2.
      for (int type : shape.staticTypes)
        if (level == 2 || type == 2) in.take(sizeOf(type), &r.values);
    } else if (r.tag == 0x21) {
      r.id = in.id();
      r.classId = in.id();
      in.take(in.big(4), &r.values);
    } else if (r.tag == 0x22) {
      r.id = in.id();
      r.count = static_cast<uint32_t>(in.big(4));
      r.classId = in.id();
      for (uint32_t i = 0; i < r.count && in.ok(); ++i) r.elements.push_back(in.id());
    } else if (r.tag == 0x23) {
      r.id = in.id();
      r.count = static_cast<uint32_t>(in.big(4));
      r.elementType = static_cast<int>(in.big(1));
      // Widened before the multiplication so that the product does not wrap at 32 bits. At level 1
      // the record ends after its 14 header bytes.
      if (level == 2) in.take(static_cast<size_t>(r.count) * sizeOf(r.elementType), &r.values);
    } else {
      r.id = in.id();
      switch (r.tag) {
        case 0x01: r.globalRef = in.id(); break;
        case 0x02: case 0x03:
          r.env = in.id();
          r.depth = static_cast<uint32_t>(in.big(4));
          break;
        case 0x04: case 0x06: case 0x08: r.env = in.id(); break;
        case 0x05: case 0x07: case 0xff: break;
        default:
          *error = "unknown record tag " + std::to_string(r.tag);
          return false;
      }
    }
    r.length = in.position() - r.offset;
    if (in.ok()) out->push_back(r);
  }
  if (!in.ok()) *error = "record cut off by the end of the buffer";
  return in.ok();
}

bool monitorDump(const std::vector<uint8_t>& bytes, std::vector<MonitorRecord>* out, std::string* error) {
  Reader in(bytes);
  while (in.ok() && !in.atEnd()) {
    MonitorRecord r;
    r.kind = static_cast<int>(in.big(1));
    if (r.kind == 2) r.name = in.id();
    r.id = in.id();
    r.owner = in.id();
    r.entryCount = static_cast<uint32_t>(in.big(4));
    uint64_t n = in.big(4);
    // The count may come from a damaged buffer, so the loop also ends at the first failed read.
    for (uint64_t i = 0; i < n && in.ok(); ++i) r.entering.push_back(in.id());
    uint64_t m = in.big(4);
    for (uint64_t i = 0; i < m && in.ok(); ++i) r.waiting.push_back(in.id());
    if (in.ok()) out->push_back(r);
  }
  if (!in.ok()) *error = "record cut off by the end of the buffer";
  return in.ok();
}

}  // namespace decode
}  // namespace simvm
