// The ordered log of every service call the agent makes into the simulated
// VM and of every event the VM delivers, for assertions in tests. A call is
// logged when it returns, so the events it delivered come before it.
#pragma once

#include <jni.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace simvm {

struct LogEntry {
  enum Kind { kCall, kEvent };
  uint64_t seq = 0;           // position in the log, from 0
  Kind kind = kCall;
  std::string name;           // service name ("EnableEvent") or event name ("THREAD_START")
  // Services: their numeric arguments, pointers as integers. Events: 1 when
  // requested, else 0, then the event's identities (method, object, class,
  // monitor, thread environment) and numbers (kind, size, level, timeout).
  std::vector<int64_t> args;
  int64_t result = 0;         // the service's result, 0 for void services and events
  std::string text;           // a string argument (monitor or thread name), else empty
  JNIEnv* env = nullptr;      // calling thread (service) or reporting thread (event)
  std::string thread;         // that thread's name as the VM knows it, "" when unknown

  int64_t arg(size_t i) const { return i < args.size() ? args[i] : 0; }
  std::string toString() const;  // "EnableEvent(35, 0) = 0 [main]"
};

class CallLog {
 public:
  void add(LogEntry entry);
  std::vector<LogEntry> entries() const;
  // Entries of one name (services and events alike), in order.
  std::vector<LogEntry> named(const std::string& name) const;
  size_t count(const std::string& name) const;
  void clear();
  // A disabled log drops new entries; long-running hosts switch it off.
  void setEnabled(bool on);
  bool enabled() const;
  // At most this many entries are kept; later ones are counted as dropped.
  void setCapacity(size_t max);
  size_t dropped() const;
  bool writeTo(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
  uint64_t next_ = 0;
  size_t capacity_ = SIZE_MAX;
  size_t dropped_ = 0;
  bool enabled_ = true;
};

}  // namespace simvm
