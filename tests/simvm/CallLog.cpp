/*
 * Keeps log entries in arrival order behind one mutex and renders them as text. New entries come
 * in through add, which numbers an entry or counts it as dropped. The readers hand out copies, so
 * a test can inspect its result while other threads go on logging.
 */
#include "simvm/CallLog.h"

#include <cstdio>
#include <sstream>

namespace simvm {

// An event with args {1}, text "w" and no thread name renders as: event NAME(1, "w") [?].
std::string LogEntry::toString() const {
  std::ostringstream out;
  out << (kind == kEvent ? "event " : "") << name << "(";
  for (size_t i = 0; i < args.size(); ++i) out << (i ? ", " : "") << args[i];
  if (!text.empty()) out << (args.empty() ? "" : ", ") << '"' << text << '"';
  out << ")";
  if (kind == kCall) out << " = " << result;
  out << " [" << (thread.empty() ? "?" : thread) << "]";
  return out.str();
}

void CallLog::add(LogEntry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_) return;
  // Only stored entries take a number, so drops leave no gaps in seq.
  if (entries_.size() >= capacity_) {
    ++dropped_;
    return;
  }
  entry.seq = next_++;
  entries_.push_back(std::move(entry));
}

std::vector<LogEntry> CallLog::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::vector<LogEntry> CallLog::named(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LogEntry> out;
  for (const LogEntry& e : entries_)
    if (e.name == name) out.push_back(e);
  return out;
}

size_t CallLog::count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const LogEntry& e : entries_) n += e.name == name;
  return n;
}

void CallLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // next_ stays as it is: after three entries and a clear, the next entry gets seq 3.
  entries_.clear();
  dropped_ = 0;
}

void CallLog::setEnabled(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = on;
}

bool CallLog::enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

void CallLog::setCapacity(size_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  capacity_ = max;
}

size_t CallLog::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

bool CallLog::writeTo(const std::string& path) const {
  // entries() and dropped() each lock the non-recursive mutex, so this method must not hold it
  // itself.
  std::vector<LogEntry> copy = entries();
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  for (const LogEntry& e : copy) std::fprintf(f, "%s\n", e.toString().c_str());
  if (dropped()) std::fprintf(f, "(%zu entries dropped)\n", dropped());
  return std::fclose(f) == 0;
}

}  // namespace simvm
