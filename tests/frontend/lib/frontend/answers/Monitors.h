// Commands 35, 36, 37 and 75: the monitor history, the current monitor
// state, the monitor usage statistics and the look-up of a Java monitor's
// identity by the number the views show for it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/Descriptions.h"
#include "frontend/answers/ThreadDescriptions.h"

namespace frontend {

// One period in which a thread was blocked on (type 1) or waited at (type
// 2) a monitor, with the method chains of the call-tree nodes involved
// (innermost first, down to the root's 0; empty for none).
struct MonitorEvent {
  uint8_t type = 0;
  int64_t start = 0;  // microseconds
  bool raw = false;   // a raw monitor of the VM
  uint32_t displayId = 0;
  uint64_t classId = 0;
  uint32_t duration = 0;  // microseconds
  uint64_t thread = 0;
  uint64_t owner = 0;  // blocked periods: the thread holding the monitor
  std::vector<uint64_t> node;
  std::vector<uint64_t> ownerNode;

  static std::optional<MonitorEvent> read(WireReader& in);
};

// Blocking, waiting and network I/O counts and times of one row.
struct MonitorTimes {
  uint32_t blockingCount = 0;
  int64_t blockingTime = 0;
  uint32_t waitingCount = 0;
  int64_t waitingTime = 0;
  uint32_t netIoCount = 0;
  int64_t netIoTime = 0;
  int64_t annotationId = 0;

  static MonitorTimes read(WireReader& in);
};

// The list form of commands 35 and 36: u1 1 and an entry each, u1 0.
std::optional<std::vector<MonitorEvent>> readMonitorEvents(WireReader& in);

struct MonitorHistoryAnswer {
  static constexpr uint32_t kCommand = 35;

  std::vector<MonitorEvent> finished;  // periods that ended since the last answer
  std::vector<MonitorEvent> open;      // open periods of recorded monitors above their thresholds
  int32_t blockThreshold = 0;
  int32_t waitThreshold = 0;
  int64_t time = 0;
  ThreadDescriptionsAnswer threads;

  static std::vector<uint8_t> request() { return {}; }
  static std::optional<MonitorHistoryAnswer> read(WireReader& in);
  void print(std::ostream& out) const;
};

struct CurrentMonitorsAnswer {
  static constexpr uint32_t kCommand = 36;

  std::vector<MonitorEvent> open;
  int64_t time = 0;
  ThreadDescriptionsAnswer threads;

  static std::vector<uint8_t> request() { return {}; }
  static std::optional<CurrentMonitorsAnswer> read(WireReader& in);
  void print(std::ostream& out) const;
};

enum class MonitorGrouping : uint32_t { kMonitors = 1, kThreads = 2, kClasses = 3 };

struct MonitorStatsAnswer {
  static constexpr uint32_t kCommand = 37;

  struct Row {
    std::string name;
    MonitorTimes times;
  };
  std::vector<Row> rows;  // unsorted
  std::vector<ClassDescription> classes;

  static std::vector<uint8_t> request(uint32_t grouping);
  static std::optional<MonitorStatsAnswer> read(WireReader& in);
  const Row* named(const std::string& name) const;
  void print(std::ostream& out) const;
};

struct MonitorIdAnswer {
  static constexpr uint32_t kCommand = 75;

  int64_t id = 0;  // the Java monitor's object identity; 0: none

  static std::vector<uint8_t> request(uint32_t displayId);
  static std::optional<MonitorIdAnswer> read(WireReader& in);
  void print(std::ostream& out) const;
};

}  // namespace frontend
