// Commands 42 and 10: the hot spots of the chosen threads' merged tree (the
// methods with the most self time, each with the call paths that led to
// it) and the expansion of one hot spot's backtrace.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/CallTree.h"
#include "frontend/answers/Descriptions.h"
#include "frontend/answers/InvocationTree.h"

namespace frontend {

struct HotspotsRequest {
  CpuViewParameters view;
  bool filteredCallsToCaller = false;  // time in filtered callees stays with the caller
  uint32_t classKind = 0;              // 0: all methods; else only classes of this kind, inclusive times
  bool sorted = true;                  // the 100 largest, descending; else all, unsorted
  bool fullBacktraces = false;

  std::vector<uint8_t> encode() const;
};

struct HotspotsAnswer {
  static constexpr uint32_t kCommand = 42;

  // One node per hot spot: method, self time, count; children are the
  // backtrace (callers below) when sent, `more` when it was left closed.
  std::vector<UpdateNode> hotspots;
  int64_t total = 0;  // self time of every hot spot collected, also those not sent
  std::vector<MethodDescription> methods;
  std::vector<ClassDescription> classes;

  static std::optional<HotspotsAnswer> read(WireReader& in);
  const UpdateNode* of(uint64_t method) const;
  void print(std::ostream& out) const;
};

struct HotspotExpandRequest {
  uint32_t maxLevels = 3;
  uint32_t minPerMille = 0;
  // The hot spot's method (line 0) first, then the backtrace path below it.
  std::vector<PathStep> path;

  std::vector<uint8_t> encode() const;
};

struct HotspotExpandAnswer {
  static constexpr uint32_t kCommand = 10;

  // A request with an empty path is answered with no bytes at all: ask it
  // with Client::request.
  std::optional<UpdateNode> node;  // none: no such hot spot or backtrace node

  static std::optional<HotspotExpandAnswer> read(WireReader& in);
  void print(std::ostream& out) const;
};

// The records of hot spots and backtraces carry no id part.
inline UpdateLayout hotspotLayout() {
  UpdateLayout layout;
  layout.idPart = false;
  return layout;
}

}  // namespace frontend
