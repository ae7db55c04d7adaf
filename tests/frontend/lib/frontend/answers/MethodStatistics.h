// Command 72, method statistics: per method, a histogram of invocation
// durations by thread state with their sums, minimums and maximums, then
// the method and class records not sent before.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/Descriptions.h"

namespace frontend {

class MethodNames;

// Kinds of duration, by index: runnable, waiting, blocked, net I/O, all four.
constexpr int kStatisticsKinds = 5;
constexpr int kStatisticsBuckets = 23;

struct StatisticsBucket {
  uint32_t key = 1;  // lower bound of the duration range; 1 marks an empty bucket
  std::array<uint32_t, kStatisticsKinds> counts{};
};

struct StatisticsTotal {
  int64_t sum = 0;
  uint32_t minimum = 0;  // 0 when no value was recorded
  uint32_t maximum = 0;
};

// The statistics record: 636 bytes, or a single u4 0 for a method without.
struct MethodStatisticsRecord {
  static constexpr size_t kSize = 636;
  uint32_t bucketWidth = 0;  // microseconds; 0: no statistics
  std::array<StatisticsBucket, kStatisticsBuckets> buckets{};
  std::array<StatisticsTotal, kStatisticsKinds> totals{};

  static std::optional<MethodStatisticsRecord> read(WireReader& in);
  // The invocations counted (all four states' kind).
  uint64_t invocations() const;
};

struct MethodStatisticsEntry {
  uint64_t method = 0;
  MethodStatisticsRecord record;
};

struct MethodStatisticsAnswer {
  static constexpr uint32_t kCommand = 72;

  std::vector<MethodStatisticsEntry> methods;  // only methods with statistics
  std::vector<MethodDescription> descriptions;
  std::vector<ClassDescription> classes;

  static std::vector<uint8_t> request() { return {}; }
  static std::optional<MethodStatisticsAnswer> read(WireReader& in);
  const MethodStatisticsEntry* find(uint64_t method) const;
  void print(std::ostream& out) const;
  // The same with the names a connection has collected so far (this
  // answer's descriptions added).
  void print(std::ostream& out, MethodNames& names) const;
};

}  // namespace frontend
