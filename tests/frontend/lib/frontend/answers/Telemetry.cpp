/*
 * Decodes telemetry records of two layouts, chosen by format version, into one row shape of twelve
 * fixed columns plus custom ones, and prints them as a table. A record is read in wire order:
 * descriptions, row and custom column counts, rows, bookmarks. The command's answer wraps such a
 * record, read with the default version.
 */
#include "frontend/answers/Telemetry.h"

#include <iomanip>

namespace frontend {

// The order is that of TelemetryRow::values, since print puts these names above the values by
// position alone.
const std::array<const char*, 12> kTelemetryColumnNames = {
    "classes", "filtered", "objects", "arrays", "heap1KB", "heap2KB",
    "runnable", "waiting", "blocked", "netIO", "freed", "created"};

namespace {

// Positions in TelemetryRow::values, needed only for the older layout, which sends these three in
// another order.
enum Index { kWaiting = 7, kRunnable = 6, kFreed = 10 };

}  // namespace

std::optional<TelemetryRecord> TelemetryRecord::read(WireReader& in, uint32_t version) {
  TelemetryRecord record;
  const bool current = version >= 14;
  if (current) {
    const uint32_t d = in.u4();
    for (uint32_t i = 0; i < d && !in.failed(); i++) {
      TelemetryDescription description;
      description.type = in.u4();
      description.name = in.string();
      description.value = in.s8();
      // An entry cut off halfway is not kept.
      if (!in.failed()) record.descriptions.push_back(std::move(description));
    }
  }
  const uint32_t r = in.u4();
  // Older records carry no such count; zero keeps the custom loop below from reading anything.
  record.customColumns = current ? in.u4() : 0;
  for (uint32_t i = 0; i < r && !in.failed(); i++) {
    TelemetryRow row;
    row.time = in.s8();
    for (int c = 0; c < 6; c++) row.values[c] = in.s4();
    if (current) {
      for (int c = 6; c < 12; c++) row.values[c] = in.s4();
    } else {
      // Blocked, net I/O and created have no counterpart here and stay 0.
      row.values[kWaiting] = in.s4();
      row.values[kRunnable] = in.s4();
      row.values[kFreed] = in.s4();
      // Still has to be consumed, or the next row's time would start four bytes too early.
      in.s4();  // a figure no longer kept
    }
    for (uint32_t c = 0; c < record.customColumns && !in.failed(); c++) row.custom.push_back(in.s4());
    if (!in.failed()) record.rows.push_back(std::move(row));
  }
  auto bookmarks = in.failed() ? std::nullopt : readBookmarks(in);
  if (!bookmarks) return std::nullopt;
  record.bookmarks = std::move(*bookmarks);
  return record;
}

void TelemetryRecord::print(std::ostream& out) const {
  out << "descriptions: " << descriptions.size() << "\n";
  for (const TelemetryDescription& d : descriptions) {
    out << "  " << d.name << " (type " << d.type << ", value " << d.value << ")\n";
  }
  out << "rows: " << rows.size() << "\n";
  if (!rows.empty()) {
    out << std::setw(12) << "time ms";
    for (const char* name : kTelemetryColumnNames) out << std::setw(10) << name;
    for (uint32_t c = 0; c < customColumns; c++) {
      // Columns beyond the descriptions get a numbered name: with one description and three
      // columns, the last two are headed custom1 and custom2.
      const std::string name = c < descriptions.size() ? descriptions[c].name : "custom" + std::to_string(c);
      out << " " << std::setw(9) << name;
    }
    out << "\n";
    for (const TelemetryRow& row : rows) {
      // Whole milliseconds: a time of 20000 prints as 20.
      out << std::setw(12) << row.time / 1000;
      for (int32_t value : row.values) out << std::setw(10) << value;
      for (int32_t value : row.custom) out << " " << std::setw(9) << value;
      out << "\n";
    }
  }
  out << "bookmarks: " << bookmarks.size() << "\n";
  for (const Bookmark& b : bookmarks) out << "  " << b.time << "us " << b.text << "\n";
}

std::optional<TelemetryAnswer> TelemetryAnswer::read(WireReader& in) {
  auto record = TelemetryRecord::read(in);
  if (!record) return std::nullopt;
  return TelemetryAnswer{std::move(*record)};
}

}  // namespace frontend
