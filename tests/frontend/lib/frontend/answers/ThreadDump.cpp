/*
 * Decodes stack dumps grouped by thread and prints them with method and thread names filled in.
 * The wire nests three marker-terminated lists: threads, the dumps of each, and the frames of each
 * dump. The agent's time and the thread descriptions follow, and printing matches those
 * descriptions to the dumps by thread identity.
 */
#include "frontend/answers/ThreadDump.h"

#include "frontend/MethodNames.h"

namespace frontend {

namespace {

// u1 1, the time, per frame u1 1, method ID, u2 line, then u1 0; after the
// last dump u1 0.
std::optional<std::vector<StackDump>> readStackTraces(WireReader& in) {
  std::vector<StackDump> dumps;
  while (true) {
    const uint8_t marker = in.u1();
    if (in.failed() || marker > 1) return std::nullopt;
    if (marker == 0) return dumps;
    StackDump dump;
    dump.time = in.s8();
    while (true) {
      const uint8_t frame = in.u1();
      if (in.failed() || frame > 1) return std::nullopt;
      // Ends this dump only; the outer loop then reads the marker of the next one. A dump without
      // frames is valid and is kept.
      if (frame == 0) break;
      PathStep step;
      step.method = in.native8();
      step.line = in.u2();
      dump.frames.push_back(step);
    }
    dumps.push_back(std::move(dump));
  }
}

}  // namespace

std::optional<ThreadDumpAnswer> ThreadDumpAnswer::read(WireReader& in) {
  ThreadDumpAnswer answer;
  while (true) {
    const uint8_t marker = in.u1();
    if (in.failed() || marker > 1) return std::nullopt;
    if (marker == 0) break;
    ThreadDumps thread;
    thread.thread = in.native8();
    auto dumps = readStackTraces(in);
    // Without the end of the inner lists the next thread marker cannot be found, so one bad dump
    // fails the whole answer.
    if (!dumps) return std::nullopt;
    thread.dumps = std::move(*dumps);
    answer.threads.push_back(std::move(thread));
  }
  answer.currentTime = in.s8();
  answer.reserved = in.u4();
  // Checked here so that the descriptions are not read from a reader that has already failed.
  if (in.failed()) return std::nullopt;
  auto descriptions = ThreadDescriptionsAnswer::read(in);
  if (!descriptions) return std::nullopt;
  answer.descriptions = std::move(*descriptions);
  return answer;
}

// Null when the answer holds no dumps for that thread. The pointer leads into this answer's own
// list and must not outlive it.
const ThreadDumps* ThreadDumpAnswer::of(uint64_t thread) const {
  for (const ThreadDumps& t : threads) {
    if (t.thread == thread) return &t;
  }
  return nullptr;
}

void ThreadDumpAnswer::print(std::ostream& out) const {
  // Starts with an empty collection, so only names that came with this answer are known.
  MethodNames names;
  print(out, names);
}

void ThreadDumpAnswer::print(std::ostream& out, MethodNames& names) const {
  // Must come before the frames are printed, as they look their methods up in it.
  names.add(descriptions.methods, descriptions.classes);
  out << "thread dumps: " << threads.size() << " threads, agent time " << currentTime << "us\n";
  for (const ThreadDumps& t : threads) {
    // Stays empty when no description has this identity; the thread then shows as "" with its
    // number.
    std::string name;
    for (const ThreadDescription& d : descriptions.threads) {
      if (d.id == t.thread) name = d.name;
    }
    out << "thread \"" << name << "\" (0x" << std::hex << t.thread << std::dec << ")\n";
    for (const StackDump& dump : t.dumps) {
      out << "  at " << dump.time << "us\n";
      // Frames are stored outermost first, so walking backwards puts the innermost on top.
      for (auto frame = dump.frames.rbegin(); frame != dump.frames.rend(); ++frame) {
        out << "    " << names.of(frame->method) << ":" << frame->line << "\n";
      }
    }
  }
}

}  // namespace frontend
