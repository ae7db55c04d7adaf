// Valid requests for every command code the agent answers, built field by
// field so that the mutations know where the counts, lengths and identities
// sit, and the mutations themselves: each derived deterministically from a
// seed, with what the agent's log must show for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wirefuzz {

using Bytes = std::vector<uint8_t>;

// What the agent's log must show for one request.
enum class Expect {
  kAccepted,  // no line
  kRefused,   // exactly one line
  kEither,    // at most one line: the mutation may or may not leave a valid request
};

// The fields a mutation aims at.
enum class Role {
  kCount,   // a number of items that follow
  kLength,  // a number of bytes that follow
  kId,      // an identity the agent looks up
  kValue,   // a flag, level, mode or limit
};

struct Field {
  size_t offset = 0;
  size_t size = 0;  // 1, 2, 4 or 8 bytes
  Role role = Role::kCount;
  // What an identity nobody knows leads to.
  Expect unknownId = Expect::kEither;
};

struct ValidRequest {
  uint32_t code = 0;
  Bytes payload;
  std::vector<Field> fields;
  // The command reads every byte of its valid payload, so any shorter cut
  // leaves it without data it needs; false for commands that read nothing.
  bool readsWhole = false;
};

struct Mutant {
  uint32_t code = 0;
  Bytes payload;
  Expect expect = Expect::kEither;
  std::string what;  // for failure messages: "cut at 3", "count at 5 = 0xffff", ...
};

// Identities the valid requests name: a thread from command 11 and a
// method of the tree from command 41 (0 when there is none).
struct KnownIds {
  uint64_t thread = 0;
  uint64_t method = 0;
};

// Builds a payload big-endian, as the front end sends it, recording fields.
class RequestBuilder {
 public:
  explicit RequestBuilder(uint32_t code) { request_.code = code; }
  RequestBuilder& u1(uint8_t value);
  RequestBuilder& u2(uint16_t value);
  RequestBuilder& u4(uint32_t value);
  RequestBuilder& count2(uint16_t value) { return field(Role::kCount, 2).u2(value); }
  RequestBuilder& count4(uint32_t value) { return field(Role::kCount, 4).u4(value); }
  RequestBuilder& length4(uint32_t value) { return field(Role::kLength, 4).u4(value); }
  RequestBuilder& flag(uint8_t value) { return field(Role::kValue, 1).u1(value); }
  RequestBuilder& value4(uint32_t value) { return field(Role::kValue, 4).u4(value); }
  // An identity in this machine's byte order, as the agent writes them.
  RequestBuilder& id(uint64_t value, Expect unknown = Expect::kEither);
  RequestBuilder& u4Id(uint32_t value, Expect unknown);
  // A u2 length (a field) and the text.
  RequestBuilder& string(const std::string& text);
  RequestBuilder& raw(const std::string& bytes);
  // The request of a command that reads all of it, or nothing of it.
  ValidRequest whole();
  ValidRequest unread() { return request_; }

 private:
  RequestBuilder& field(Role role, size_t size, Expect unknown = Expect::kEither);
  ValidRequest request_;
};

// The command codes whose frames the fuzzing sends: every code the agent
// answers except 0, 2 and 76 (framed without sizes), 23, 46 and 48 (they end
// the connection, the process or the VM whatever their payload), and a few
// codes nobody answers.
const std::vector<uint32_t>& fuzzedCodes();

// A valid request for the code. The configuration of command 1 names
// session 7 of `configXml`.
ValidRequest validRequest(uint32_t code, const KnownIds& ids, const std::string& configXml);

// The mutations of one valid request: every count and length set to 0, -1
// and huge, every identity unknown, every value to the ends of its range and
// just past the values in use, the payload cut at every length below its size,
// `tails` random tails and `overwrites` random overwrites of a few bytes.
std::vector<Mutant> mutate(const ValidRequest& valid, uint32_t seed, int tails, int overwrites);

}  // namespace wirefuzz
