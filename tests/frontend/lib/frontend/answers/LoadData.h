// Command 33, load data: how a loaded snapshot's identities map to the
// records the loader rebuilt, and where the rest of the file went.
//
//   s4 result (the format version, 0 too old, -1002 too new, -1003 damaged)
//   u1 failed
//   unless failed: u4 identity width; the record translations (u1 1, old
//     identity of that width, new address as 8 native bytes; ended by u1 0);
//     the thread translations (new address as s8); u1 0 and the name of the
//     file with the rest of the snapshot, or u1 1
//   method and class descriptions (not sent yet), s8 clock, u4 0, and the
//   thread descriptions
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/Descriptions.h"

namespace frontend {

struct IdentityTranslation {
  uint64_t oldId = 0;
  uint64_t newId = 0;
};

struct LoadDataAnswer {
  static constexpr uint32_t kCommand = 33;

  int32_t result = 0;
  bool failed = true;
  uint32_t idWidth = 0;
  std::vector<IdentityTranslation> records;
  std::vector<IdentityTranslation> threads;
  bool restSaved = false;
  std::string restFile;
  std::vector<MethodDescription> methods;
  std::vector<ClassDescription> classes;
  int64_t time = 0;
  uint32_t zero = 0xFFFFFFFF;
  // The thread-descriptions answer as it came: the decoders of the CPU
  // views read it.
  std::vector<uint8_t> threadDescriptions;

  static std::vector<uint8_t> request() { return {}; }
  // The body as Client::request gives it without a body reader (up to the
  // reply's trailer).
  static std::optional<LoadDataAnswer> parse(const std::vector<uint8_t>& body);
  // The translated identity of an old one; 0 when there is none.
  uint64_t translate(uint64_t oldId) const;
  void print(std::ostream& out) const;
};

}  // namespace frontend
