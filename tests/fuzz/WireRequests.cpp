#include "WireRequests.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace wirefuzz {

RequestBuilder& RequestBuilder::u1(uint8_t value) {
  request_.payload.push_back(value);
  return *this;
}

RequestBuilder& RequestBuilder::u2(uint16_t value) {
  return u1(static_cast<uint8_t>(value >> 8)).u1(static_cast<uint8_t>(value));
}

RequestBuilder& RequestBuilder::u4(uint32_t value) {
  return u2(static_cast<uint16_t>(value >> 16)).u2(static_cast<uint16_t>(value));
}

RequestBuilder& RequestBuilder::id(uint64_t value, Expect unknown) {
  field(Role::kId, 8, unknown);
  uint8_t bytes[8];
  std::memcpy(bytes, &value, sizeof bytes);
  request_.payload.insert(request_.payload.end(), bytes, bytes + sizeof bytes);
  return *this;
}

RequestBuilder& RequestBuilder::u4Id(uint32_t value, Expect unknown) { return field(Role::kId, 4, unknown).u4(value); }

RequestBuilder& RequestBuilder::string(const std::string& text) {
  field(Role::kLength, 2).u2(static_cast<uint16_t>(text.size()));
  return raw(text);
}

RequestBuilder& RequestBuilder::raw(const std::string& bytes) {
  request_.payload.insert(request_.payload.end(), bytes.begin(), bytes.end());
  return *this;
}

ValidRequest RequestBuilder::whole() {
  request_.readsWhole = true;
  return request_;
}

RequestBuilder& RequestBuilder::field(Role role, size_t size, Expect unknown) {
  request_.fields.push_back(Field{request_.payload.size(), size, role, unknown});
  return *this;
}

const std::vector<uint32_t>& fuzzedCodes() {
  static const std::vector<uint32_t> codes = {
      1,  3,  4,  7,  9,  10, 11, 13, 20, 21, 22, 24, 25, 30, 32, 34, 35, 36, 37, 38, 41, 42, 44, 45, 49, 50,
      51, 52, 53, 57, 59, 60, 61, 62, 63, 64, 65, 66, 67, 71, 72, 73, 74, 75, 77, 78, 79, 85, 86, 87, 90,
      // Codes without a handler.
      5, 91, 1000, 0x7fffffff, 0x80000000, 0xffffffff};
  return codes;
}

namespace {

// The CPU view parameters: all threads or the known one, the expanded path
// down to the known method, a previous selection on it, no call site.
void cpuViewParameters(RequestBuilder& b, const KnownIds& ids) {
  b.flag(1).value4(0);  // regenerate, method level
  if (ids.thread != 0) {
    b.count2(1).id(ids.thread);
  } else {
    b.count2(0);
  }
  b.flag(1);                 // an expanded tree: the root and one child
  b.flag(1).flag(0).id(ids.method).u2(0);
  b.flag(0).id(0).u2(0);     // the root's entry
  b.count2(1).id(ids.method).u2(0);
  b.u4Id(0, Expect::kEither);  // call site
  b.value4(1);               // runnable
}

}  // namespace

ValidRequest validRequest(uint32_t code, const KnownIds& ids, const std::string& configXml) {
  RequestBuilder b(code);
  switch (code) {
    case 1:
      b.flag(1).u4Id(7, Expect::kRefused).length4(static_cast<uint32_t>(configXml.size())).raw(configXml).string("");
      b.count4(1).string("fuzz.txt").length4(5).raw("print");
      return b.whole();
    case 9:
    case 10:  // the same path form: an invocation-tree node, a hot spot's backtrace
      b.value4(3).value4(0).count2(1).id(ids.method).u2(0);
      return b.whole();
    case 37:
      return b.value4(1).whole();  // grouped by monitors
    case 42:
      cpuViewParameters(b, ids);
      return b.flag(1).value4(0).flag(1).flag(0).whole();  // to caller, class kind, sorted, no full backtraces
    case 50:
      cpuViewParameters(b, ids);
      return b.whole();
    case 75:
      return b.value4(1).whole();
    case 32:
    case 44:
    case 61:
    case 66:
    case 74:
      return b.flag(0).whole();
    case 34:
      return b.count4(2).string("java.").string("demo.Inventory").whole();
    case 3:
      return b.flag(0).whole();  // reset-collected
    case 24:
    case 51:
      // Rebuild at method level, live objects, no front-end tree, a selection,
      // no collected reset, one filter entry (int arrays), no package.
      b.flag(1).value4(0).value4(1).flag(0).count2(1).id(ids.method).u2(0).flag(0);
      b.count4(1).u2(8).id(0, Expect::kEither).string("");
      if (code == 51) return b.flag(0).flag(1).whole();  // filter, full backtraces
      return b.value4(10000).value4(0).whole();
    case 25:
    case 52:
      return b.value4(3).value4(0).count2(1).id(ids.method).u2(0).whole();
    case 38:
    case 49:
      return b.flag(1).count4(2).u4(1).u4(2).whole();
    case 41:
      cpuViewParameters(b, ids);
      return b.value4(3).value4(0).whole();
    case 63:
      return b.string("fuzz.hprof").flag(0).whole();
    case 64:
      return b.flag(1).flag(0).value4(10).whole();  // on, unfiltered, cap
    case 71:
      return b.flag(1).whole();
    case 67:
      return b.flag(1).count4(2).string("first").string("second").whole();
    case 73:
      return b.flag(1).value4(10).value4(20).whole();
    case 7:
      // Inline, native, no options, level 1, dump now.
      return b.flag(0).flag(0).flag(0).flag(0).flag(0).flag(0).flag(0).flag(1).whole();
    case 78:
      return b.id(ids.method).whole();
    case 79:
      return b.value4(1).count4(2).string("jdbc").string("").whole();  // by classes, two prefixes
    case 87:
    case 90:
      return b.length4(3).raw("set").whole();
    default:
      return b.unread();  // the command reads nothing
  }
}

namespace {

// What a field is set to.
std::vector<uint64_t> valuesFor(const Field& field) {
  const uint64_t allOnes = field.size == 1 ? 0xffu : field.size == 2 ? 0xffffu : field.size == 4 ? 0xffffffffu : ~0ull;
  switch (field.role) {
    case Role::kId:
      return {0, 0x7f7f7f7f7f7f7f70ull & allOnes, 1, allOnes};
    case Role::kValue:
      if (field.size == 1) return {0, 1, 2, 0xff};
      return {0, 1, 2, 3, 4, 5, 6, 99, 10000, 10001, 0x7fffffff, 0x80000000u, allOnes};
    default:
      return {0, allOnes, allOnes >> 1, allOnes >> 4};
  }
}

void putField(Bytes& payload, const Field& field, uint64_t value) {
  if (field.size == 8) {
    std::memcpy(payload.data() + field.offset, &value, 8);
    return;
  }
  for (size_t i = 0; i < field.size; i++) {
    payload[field.offset + i] = static_cast<uint8_t>(value >> (8 * (field.size - 1 - i)));
  }
}

std::string hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// A count or length of all ones or of the largest positive value never fits
// the payload; any other value may happen to leave a valid request.
Expect expectFor(const Field& field, uint64_t value) {
  if (field.role == Role::kId) return value == 0 ? Expect::kEither : field.unknownId;
  if (field.role == Role::kValue) return Expect::kEither;
  const uint64_t allOnes = field.size == 2 ? 0xffffu : 0xffffffffu;
  if (value == allOnes || value == (allOnes >> 1)) return Expect::kRefused;
  return Expect::kEither;
}

}  // namespace

std::vector<Mutant> mutate(const ValidRequest& valid, uint32_t seed, int tails, int overwrites) {
  std::vector<Mutant> mutants;
  for (const Field& field : valid.fields) {
    for (uint64_t value : valuesFor(field)) {
      Mutant m{valid.code, valid.payload, expectFor(field, value), ""};
      putField(m.payload, field, value);
      m.what = "field at " + std::to_string(field.offset) + " = " + hex(value);
      mutants.push_back(std::move(m));
    }
  }
  for (size_t length = 0; length < valid.payload.size(); length++) {
    Mutant m{valid.code, Bytes(valid.payload.begin(), valid.payload.begin() + static_cast<long>(length)),
             valid.readsWhole ? Expect::kRefused : Expect::kAccepted, "cut at " + std::to_string(length)};
    mutants.push_back(std::move(m));
  }
  std::mt19937 random(seed ^ valid.code);
  for (int i = 0; i < tails; i++) {
    Mutant m{valid.code, valid.payload, Expect::kAccepted, "tail " + std::to_string(i)};
    const size_t extra = 1 + random() % 64;
    for (size_t k = 0; k < extra; k++) m.payload.push_back(static_cast<uint8_t>(random()));
    mutants.push_back(std::move(m));
  }
  for (int i = 0; i < overwrites && !valid.payload.empty(); i++) {
    Mutant m{valid.code, valid.payload, Expect::kEither, "overwrite " + std::to_string(i)};
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; k++) m.payload[random() % m.payload.size()] = static_cast<uint8_t>(random());
    mutants.push_back(std::move(m));
  }
  return mutants;
}

}  // namespace wirefuzz
