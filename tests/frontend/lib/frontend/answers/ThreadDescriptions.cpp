/*
 * Decodes thread records, bookmarks and the combined answer built from them, and prints that
 * answer either as a summary or as a history of status changes. The list readers return nothing
 * once a read has failed, so callers get a whole list or none. The combined reader takes its parts
 * in wire order: threads, bookmarks, then the method and class descriptions.
 */
#include "frontend/answers/ThreadDescriptions.h"

#include <cstdio>

namespace frontend {

// Reports no failure itself: the caller must check the reader afterwards. Changes and frames are
// appended, so the record passed in should be a fresh one.
void readThreadDescription(WireReader& in, ThreadDescription& t) {
  t.id = in.native8();
  t.name = in.string();
  t.group = in.string();
  t.parent = in.string();
  t.javaId = in.s8();
  t.startTime = in.s8();
  t.endTime = in.s8();
  t.lastCpuTime = in.s8();
  const uint32_t changes = in.u4();
  // Stops at the first failed read, whatever count was sent; the half-read entry it may leave
  // behind is dropped with the record by readThreadDescriptions.
  for (uint32_t i = 0; i < changes && !in.failed(); i++) {
    ThreadStatusChange change;
    change.status = in.u1();
    change.time = in.s8();
    t.statusChanges.push_back(change);
  }
  t.creator = in.native8();
  const uint32_t frames = in.u4();
  for (uint32_t i = 0; i < frames && !in.failed(); i++) {
    PathStep step;
    step.method = in.native8();
    step.line = in.u2();
    t.creationStack.push_back(step);
  }
}

namespace {

// Microseconds as milliseconds with their fraction, e.g. "20.000 ms".
std::string millis(int64_t us) {
  // Room enough for any int64_t: at most a sign, 16 digits, the fraction and the unit.
  char text[40];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(us) / 1000.0);
  return text;
}

}  // namespace

std::string threadStatusName(uint8_t status) {
  switch (status) {
    case 0x3F:
      return "runnable";
    case 0x40:
      return "blocked";
    case 0x41:
      return "waiting";
    case 0x42:
      return "net I/O";
    case 1:
      return "dead";
    default: {
      char text[16];
      // Two hex digits hold any uint8_t, so the text has 11 characters and fits the buffer; status
      // 5 gives "status 0x05".
      std::snprintf(text, sizeof text, "status 0x%02X", status);
      return text;
    }
  }
}

std::optional<std::vector<ThreadDescription>> readThreadDescriptions(WireReader& in) {
  std::vector<ThreadDescription> threads;
  while (true) {
    const uint8_t marker = in.u1();
    // A marker other than 0 or 1 means the reader is out of step with the data, so the whole list
    // is given up rather than guessed at.
    if (in.failed() || marker > 1) return std::nullopt;
    if (marker == 0) return threads;
    ThreadDescription t;
    readThreadDescription(in, t);
    if (in.failed()) return std::nullopt;
    threads.push_back(std::move(t));
  }
}

std::optional<std::vector<Bookmark>> readBookmarks(WireReader& in) {
  const uint32_t n = in.u4();
  std::vector<Bookmark> bookmarks;
  for (uint32_t i = 0; i < n && !in.failed(); i++) {
    Bookmark b;
    b.time = in.s8();
    b.text = in.string();
    bookmarks.push_back(std::move(b));
  }
  // Also discards the incomplete bookmark that a failed read inside the loop has appended.
  if (in.failed()) return std::nullopt;
  return bookmarks;
}

std::optional<ThreadDescriptionsAnswer> ThreadDescriptionsAnswer::read(WireReader& in) {
  ThreadDescriptionsAnswer answer;
  auto threads = readThreadDescriptions(in);
  // Each part is read only if the one before it succeeded, because its start is known only from
  // where the previous one ended.
  auto bookmarks = threads ? readBookmarks(in) : std::nullopt;
  if (!bookmarks || !readDescriptionLists(in, answer.methods, answer.classes)) return std::nullopt;
  answer.threads = std::move(*threads);
  answer.bookmarks = std::move(*bookmarks);
  return answer;
}

// Names need not be unique, so all matches are returned, and an empty vector when there is none.
// The pointers lead into this answer's own list and are valid only while it exists and its threads
// are not changed.
std::vector<const ThreadDescription*> ThreadDescriptionsAnswer::named(const std::string& name) const {
  std::vector<const ThreadDescription*> found;
  for (const ThreadDescription& t : threads) {
    if (t.name == name) found.push_back(&t);
  }
  return found;
}

void ThreadDescriptionsAnswer::print(std::ostream& out) const {
  out << "threads: " << threads.size() << "\n";
  for (const ThreadDescription& t : threads) {
    // The base stays set on the stream, so it goes back to decimal before the times are printed.
    out << "  0x" << std::hex << t.id << std::dec << " \"" << t.name << "\" group \"" << t.group << "\" started "
        << t.startTime << "us";
    if (t.endTime != -1) out << " ended " << t.endTime << "us";
    out << ", " << t.statusChanges.size() << " status changes\n";
  }
  out << "bookmarks: " << bookmarks.size() << "\n";
  for (const Bookmark& b : bookmarks) out << "  " << b.time << "us " << b.text << "\n";
}

void ThreadDescriptionsAnswer::printHistory(std::ostream& out) const {
  // Summed beforehand because the total stands in the heading, ahead of the threads.
  size_t changes = 0;
  for (const ThreadDescription& t : threads) changes += t.statusChanges.size();
  out << "thread history: " << threads.size() << " threads, " << changes << " status changes\n";
  for (const ThreadDescription& t : threads) {
    out << "thread \"" << t.name << "\" (0x" << std::hex << t.id << std::dec << ") started " << t.startTime << "us";
    if (t.endTime != -1) out << ", ended " << t.endTime << "us";
    out << "\n";
    // The agent keeps the times in 10-ms steps; the last state lasts on
    // past this answer, so only the earlier ones have a length.
    for (size_t i = 0; i < t.statusChanges.size(); i++) {
      const ThreadStatusChange& change = t.statusChanges[i];
      out << "  " << change.time << "us " << threadStatusName(change.status);
      // A state's length is the gap to the next change: blocked at 20000us followed by runnable at
      // 50000us gives "30.000 ms".
      if (i + 1 < t.statusChanges.size()) out << ", " << millis(t.statusChanges[i + 1].time - change.time);
      out << "\n";
    }
  }
  // The answer takes the bookmarks out too: shown here, or never.
  if (!bookmarks.empty()) {
    out << "bookmarks: " << bookmarks.size() << "\n";
    for (const Bookmark& b : bookmarks) out << "  " << b.time << "us " << b.text << "\n";
  }
}

}  // namespace frontend
