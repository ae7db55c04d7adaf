// Command 22, telemetry: the custom column descriptions the front end has
// not had yet, the rows recorded since the last answer and the bookmarks.
// Snapshot section 5 holds the same record (with every description), read
// with the format version of the snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/ThreadDescriptions.h"

namespace frontend {

struct TelemetryDescription {
  uint32_t type = 0;
  std::string name;
  int64_t value = 0;
};

struct TelemetryRow {
  int64_t time = 0;  // microseconds, a multiple of 10000
  // Unfiltered and filtered classes, objects, arrays, two heap figures in
  // KB, runnable, waiting, blocked and net-I/O threads, objects freed and
  // created since the previous row.
  std::array<int32_t, 12> values{};
  std::vector<int32_t> custom;
};

struct TelemetryRecord {
  std::vector<TelemetryDescription> descriptions;
  uint32_t customColumns = 0;
  std::vector<TelemetryRow> rows;
  std::vector<Bookmark> bookmarks;

  // The record of the given snapshot format version (from 14 on with
  // descriptions and custom columns; before, rows of time and ten values,
  // mapped to the columns of today as the agent reads them). Counted loops
  // end at the first failed read.
  static std::optional<TelemetryRecord> read(WireReader& in, uint32_t version = 37);
  void print(std::ostream& out) const;
};

struct TelemetryAnswer {
  static constexpr uint32_t kCommand = 22;
  TelemetryRecord record;

  static std::vector<uint8_t> request() { return {}; }
  static std::optional<TelemetryAnswer> read(WireReader& in);
  void print(std::ostream& out) const { record.print(out); }
};

// The names of the twelve columns after the time, as a table prints them.
extern const std::array<const char*, 12> kTelemetryColumnNames;

}  // namespace frontend
