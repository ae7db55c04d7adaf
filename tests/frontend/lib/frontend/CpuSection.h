// Section 3 of a snapshot of format version 36 or 37, the CPU section, read
// straight from its tables:
//
//   u4 size and the probe descriptions; u1 no CPU data; u4 collection method
//   thread records: u1 1 and a record each, then u1 0; a record is the
//     recorder's identity, the thread description (as command 11 sends it),
//     the call tree (fields method, line, time, count, monitor times), the
//     annotation tree (method, line, monitor times) or u1 0, u1 cleared,
//     u1 ignored, s8 last CPU time, the monitor totals and the thread dumps
//     (u1 1, s8 time, frames as u1 1, method ID, u2 line, then u1 0; u1 0)
//   three monitor-entry lists (the history, the current entries, those to be
//     recorded): u4 count, entries of u1 type, s8 start, u1 raw, u4 display
//     id, class ID, u4 duration, thread ID, owner ID, node ID, owner node ID
//   object, then raw monitor records: u1 1, the totals, u4 display id, class
//     ID, s8 monitor identity, u1 raw; u1 0 after each list
//   u4 count of call-trace entries (thread ID, method ID, s8 time)
//   u4 block threshold, u4 wait threshold
//
// A call tree is u1 1, then from its root on: u1 1 opens a node's next
// child, u1 0 ends the node's children and its fields follow.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/CallTraces.h"
#include "frontend/answers/CallTree.h"
#include "frontend/answers/Monitors.h"
#include "frontend/answers/ThreadDescriptions.h"

namespace frontend {

struct SectionTreeNode {
  uint64_t method = 0;
  uint16_t line = 0;
  int64_t time = 0;    // not in annotation trees
  uint32_t count = 0;  // not in annotation trees
  std::optional<MonitorTimes> monitor;
  std::vector<SectionTreeNode> children;  // in stream order
};

struct SectionStackTrace {
  int64_t time = 0;
  std::vector<PathStep> frames;
};

struct SectionThreadRecord {
  uint64_t id = 0;
  ThreadDescription description;
  SectionTreeNode callTree;
  std::optional<SectionTreeNode> annotationTree;
  bool cleared = false;
  bool ignored = false;
  int64_t lastCpuTime = 0;
  MonitorTimes totals;
  std::vector<SectionStackTrace> dumps;
};

struct SectionMonitorEntry {
  uint8_t type = 0;
  int64_t start = 0;
  bool raw = false;
  uint32_t displayId = 0;
  uint64_t classId = 0;
  uint32_t duration = 0;
  uint64_t thread = 0;
  uint64_t owner = 0;
  uint64_t node = 0;
  uint64_t ownerNode = 0;
};

struct SectionMonitorRecord {
  MonitorTimes totals;
  uint32_t displayId = 0;
  uint64_t classId = 0;
  int64_t monitorId = 0;
  bool raw = false;
};

struct CpuSectionRecord {
  std::vector<uint8_t> probeDescriptions;
  bool noCpuData = false;
  uint32_t collectionMethod = 0;
  std::vector<SectionThreadRecord> threads;
  std::vector<SectionMonitorEntry> history;
  std::vector<SectionMonitorEntry> current;
  std::vector<SectionMonitorEntry> toBeRecorded;
  std::vector<SectionMonitorRecord> objectMonitors;
  std::vector<SectionMonitorRecord> rawMonitors;
  std::vector<TraceEntry> traces;
  uint32_t blockThreshold = 0;
  uint32_t waitThreshold = 0;

  // Nothing when the bytes end early or a marker is neither 0 nor 1.
  static std::optional<CpuSectionRecord> read(WireReader& in);
};

}  // namespace frontend
