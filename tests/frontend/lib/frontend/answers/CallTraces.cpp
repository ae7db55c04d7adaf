/*
 * Decodes recorded method entries and exits and prints them as one indented listing per thread.
 * read loads the entries, then the entry indexes where traces start, then the descriptions. print
 * adds the descriptions to the names, walks the entries once while collecting lines by thread, and
 * writes those lines at the end because threads can interleave.
 */
#include "frontend/answers/CallTraces.h"

#include <map>
#include <string>

#include "frontend/MethodNames.h"

namespace frontend {

std::optional<CallTracesAnswer> CallTracesAnswer::read(WireReader& in) {
  CallTracesAnswer answer;
  const uint32_t n = in.u4();
  // Reads fail stickily: a count beyond the body ends at its end.
  for (uint32_t i = 0; i < n && !in.failed(); i++) {
    TraceEntry e;
    e.thread = in.native8();
    e.method = in.native8();
    e.time = in.s8();
    answer.entries.push_back(e);
  }
  const uint32_t m = in.u4();
  for (uint32_t i = 0; i < m && !in.failed(); i++) answer.traceStarts.push_back(in.u4());
  if (in.failed()) return std::nullopt;
  if (!readDescriptionLists(in, answer.methods, answer.classes)) return std::nullopt;
  return answer;
}

void CallTracesAnswer::print(std::ostream& out) const {
  MethodNames names;
  print(out, names);
}

void CallTracesAnswer::print(std::ostream& out, MethodNames& names) const {
  names.add(methods, classes);
  std::vector<uint64_t> threads;
  std::map<uint64_t, std::vector<std::string>> lines;
  std::map<uint64_t, int> depth;
  size_t nextStart = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    const TraceEntry& e = entries[i];
    // Tested before lines[e.thread] creates the key. The vector keeps threads in order of first
    // appearance, which the map would not.
    if (!lines.count(e.thread)) threads.push_back(e.thread);
    std::vector<std::string>& text = lines[e.thread];
    // The walk relies on starts in ascending order; several at one index print a line each.
    while (nextStart < traceStarts.size() && traceStarts[nextStart] <= i) {
      // A new trace of the thread that owns this entry: its stack follows.
      depth[e.thread] = 0;
      text.push_back("--- trace starts");
      nextStart++;
    }
    int& d = depth[e.thread];
    if (e.isExit()) {
      // An exit steps back before printing to line up with its entry: enter A, enter B, exit B,
      // exit A indent by 0, 2, 2, 0. An exit without an entry stays at 0.
      if (d > 0) d--;
      text.push_back(std::string(2 * d, ' ') + "< " + names.of(e.method) + " " + std::to_string(-e.time) + "us");
    } else {
      text.push_back(std::string(2 * d, ' ') + "> " + names.of(e.method) + " " + std::to_string(e.time) + "us");
      d++;
    }
  }
  out << "trace entries: " << entries.size() << "\n";
  for (uint64_t thread : threads) {
    out << "thread 0x" << std::hex << thread << std::dec << "\n";
    for (const std::string& line : lines[thread]) out << "  " << line << "\n";
  }
}

}  // namespace frontend
