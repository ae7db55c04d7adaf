/*
 * Decodes and prints the monitor answers: the history of events, the events open now, statistics
 * per group and the lookup of a display id. Lists and node chains are sequences of marked entries
 * closed by a 0, read by helpers that tell a proper end from a broken stream. The history and
 * current answers both build on readMonitorEvents and end with a thread description block, which
 * is handed to its own reader. Statistics rows go through MonitorTimes, whose failures the caller
 * has to check.
 */
#include "frontend/answers/Monitors.h"

namespace frontend {

namespace {

// The requests that carry only a u4 (a grouping, a display id).
std::vector<uint8_t> oneNumberRequest(uint32_t value) {
  WireWriter out;
  out.u4(value);
  return out.bytes();
}

// u1 1 and an ID per node, then u1 0.
bool readChain(WireReader& in, std::vector<uint64_t>& chain) {
  // failed() is tested before the marker is looked at, so the value of a broken read can't pass
  // for the closing 0. Nodes already appended stay in chain when this returns false.
  for (uint8_t marker = in.u1(); !in.failed(); marker = in.u1()) {
    if (marker == 0) return true;
    if (marker != 1) return false;
    chain.push_back(in.native8());
  }
  return false;
}

void printEvents(std::ostream& out, const char* title, const std::vector<MonitorEvent>& events) {
  out << title << ": " << events.size() << "\n";
  for (const MonitorEvent& e : events) {
    // Other types are shown by number, so a value of 3 prints as "type 3".
    out << "  " << (e.type == 1 ? "blocked" : e.type == 2 ? "waiting" : "type " + std::to_string(e.type)) << " on "
        << (e.raw ? "raw monitor " : "monitor ") << e.displayId << " for " << e.duration << "us, thread 0x" << std::hex
        << e.thread;
    // The stream is still in hexadecimal from the thread, and is set back only after the optional
    // owner.
    if (e.owner != 0) out << ", owner 0x" << e.owner;
    out << std::dec << "\n";
  }
}

void printTimes(std::ostream& out, const MonitorTimes& t) {
  out << "blocked " << t.blockingCount << " x " << t.blockingTime << "us, waited " << t.waitingCount << " x "
      << t.waitingTime << "us, net I/O " << t.netIoCount << " x " << t.netIoTime << "us";
}

}  // namespace

std::optional<MonitorEvent> MonitorEvent::read(WireReader& in) {
  MonitorEvent e;
  e.type = in.u1();
  e.start = in.s8();
  e.raw = in.u1() != 0;
  e.displayId = in.u4();
  e.classId = in.native8();
  e.duration = in.u4();
  e.thread = in.native8();
  e.owner = in.native8();
  // The fixed fields are checked first, then the two chains are read in wire order: the event's
  // own node, then the owner's. The short circuit stops at the first failure.
  if (in.failed() || !readChain(in, e.node) || !readChain(in, e.ownerNode)) return std::nullopt;
  return e;
}

// Returns no error of its own: the values mean something only if the caller finds in.failed()
// false afterwards.
MonitorTimes MonitorTimes::read(WireReader& in) {
  MonitorTimes t;
  t.blockingCount = in.u4();
  t.blockingTime = in.s8();
  t.waitingCount = in.u4();
  t.waitingTime = in.s8();
  t.netIoCount = in.u4();
  t.netIoTime = in.s8();
  t.annotationId = in.s8();
  return t;
}

std::optional<std::vector<MonitorEvent>> readMonitorEvents(WireReader& in) {
  std::vector<MonitorEvent> events;
  for (uint8_t marker = in.u1(); !in.failed(); marker = in.u1()) {
    // The closing 0 is the only way to a result, so an immediate 0 gives an empty list, while a
    // stream that stops early gives nullopt.
    if (marker == 0) return events;
    if (marker != 1) return std::nullopt;
    auto e = MonitorEvent::read(in);
    if (!e) return std::nullopt;
    events.push_back(*e);
  }
  return std::nullopt;
}

std::optional<MonitorHistoryAnswer> MonitorHistoryAnswer::read(WireReader& in) {
  MonitorHistoryAnswer answer;
  auto finished = readMonitorEvents(in);
  // Both lists have the same format and no label; their order alone tells finished events from
  // open ones. The second is read only if the first succeeded.
  auto open = finished ? readMonitorEvents(in) : std::nullopt;
  if (!open) return std::nullopt;
  answer.finished = std::move(*finished);
  answer.open = std::move(*open);
  answer.blockThreshold = in.s4();
  answer.waitThreshold = in.s4();
  answer.time = in.s8();
  // This number has to be 0, and it must be consumed so that the thread descriptions start at the
  // right byte.
  if (in.u4() != 0 || in.failed()) return std::nullopt;
  auto threads = ThreadDescriptionsAnswer::read(in);
  if (!threads) return std::nullopt;
  answer.threads = std::move(*threads);
  return answer;
}

void MonitorHistoryAnswer::print(std::ostream& out) const {
  printEvents(out, "finished", finished);
  printEvents(out, "open", open);
  out << "thresholds: block " << blockThreshold << "us, wait " << waitThreshold << "us\n";
}

std::optional<CurrentMonitorsAnswer> CurrentMonitorsAnswer::read(WireReader& in) {
  CurrentMonitorsAnswer answer;
  auto open = readMonitorEvents(in);
  if (!open) return std::nullopt;
  answer.open = std::move(*open);
  // Unlike the history, no thresholds come between the events and the clock.
  answer.time = in.s8();
  if (in.u4() != 0 || in.failed()) return std::nullopt;
  auto threads = ThreadDescriptionsAnswer::read(in);
  if (!threads) return std::nullopt;
  answer.threads = std::move(*threads);
  return answer;
}

void CurrentMonitorsAnswer::print(std::ostream& out) const { printEvents(out, "current", open); }

std::vector<uint8_t> MonitorStatsAnswer::request(uint32_t grouping) { return oneNumberRequest(grouping); }

std::optional<MonitorStatsAnswer> MonitorStatsAnswer::read(WireReader& in) {
  MonitorStatsAnswer answer;
  uint8_t marker = 0;
  for (marker = in.u1(); marker == 1 && !in.failed(); marker = in.u1()) {
    Row row;
    row.name = in.string();
    row.times = MonitorTimes::read(in);
    // A row is appended before its reads are checked; the test after the loop drops the whole
    // answer if one of them failed.
    answer.rows.push_back(row);
  }
  if (marker != 0 || in.failed()) return std::nullopt;
  auto classes = readClassDescriptions(in);
  if (!classes) return std::nullopt;
  answer.classes = std::move(*classes);
  return answer;
}

// Names are compared exactly and the first match wins. The pointer refers into rows, so it lasts
// no longer than that vector stays unchanged.
const MonitorStatsAnswer::Row* MonitorStatsAnswer::named(const std::string& name) const {
  for (const Row& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

void MonitorStatsAnswer::print(std::ostream& out) const {
  for (const Row& row : rows) {
    out << row.name << ": ";
    printTimes(out, row.times);
    out << "\n";
  }
}

std::vector<uint8_t> MonitorIdAnswer::request(uint32_t displayId) { return oneNumberRequest(displayId); }

std::optional<MonitorIdAnswer> MonitorIdAnswer::read(WireReader& in) {
  MonitorIdAnswer answer;
  answer.id = in.s8();
  // An id of 0 is not a failure here: it is a valid answer that print reports as no such monitor.
  if (in.failed()) return std::nullopt;
  return answer;
}

void MonitorIdAnswer::print(std::ostream& out) const {
  if (id == 0) {
    out << "no such Java monitor\n";
  } else {
    out << "monitor 0x" << std::hex << id << std::dec << "\n";
  }
}

}  // namespace frontend
