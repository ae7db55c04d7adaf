// Command 11, thread descriptions: the threads the views can be asked about,
// with the status changes since the last answer and the bookmarks not sent
// yet. Answers that show threads end with the same record list.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/CallTree.h"
#include "frontend/answers/Descriptions.h"

namespace frontend {

struct ThreadStatusChange {
  uint8_t status = 0;  // 0x3F runnable, 0x40 blocked, 0x41 waiting, 0x42 net I/O, 1 dead
  int64_t time = 0;    // microseconds
};

// "runnable", "blocked", "waiting", "net I/O", "dead", else "status 0xNN"
// (an override status the Java half declared).
std::string threadStatusName(uint8_t status);

struct ThreadDescription {
  uint64_t id = 0;  // the identity the views take in their thread lists
  std::string name;
  std::string group;
  std::string parent;
  int64_t javaId = 0;
  int64_t startTime = 0;
  int64_t endTime = -1;  // -1 while the thread lives
  int64_t lastCpuTime = -1;
  std::vector<ThreadStatusChange> statusChanges;  // since the last answer
  uint64_t creator = 0;
  std::vector<PathStep> creationStack;  // innermost first
};

struct Bookmark {
  int64_t time = 0;  // microseconds, -1 when unknown
  std::string text;
};

// One thread record (the snapshot's thread records carry it as well).
void readThreadDescription(WireReader& in, ThreadDescription& t);
// The list of thread records: u1 1 and a record each, then u1 0.
std::optional<std::vector<ThreadDescription>> readThreadDescriptions(WireReader& in);
// u4 count, then time and text of each.
std::optional<std::vector<Bookmark>> readBookmarks(WireReader& in);

struct ThreadDescriptionsAnswer {
  static constexpr uint32_t kCommand = 11;

  std::vector<ThreadDescription> threads;
  std::vector<Bookmark> bookmarks;
  std::vector<MethodDescription> methods;  // not sent before on this connection
  std::vector<ClassDescription> classes;

  static std::vector<uint8_t> request() { return {}; }
  static std::optional<ThreadDescriptionsAnswer> read(WireReader& in);
  // The threads of that name, in the answer's order.
  std::vector<const ThreadDescription*> named(const std::string& name) const;
  void print(std::ostream& out) const;
  // Each thread's status changes of this answer with their times and how
  // long each state lasted until the next change, then the bookmarks, if
  // any.
  void printHistory(std::ostream& out) const;
};

}  // namespace frontend
