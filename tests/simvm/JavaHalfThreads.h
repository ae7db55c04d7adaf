// Threads of the Java half that the host plays besides the communication
// thread: the Java sampler of VM telemetry and the bookmarks of --bookmark.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "simvm/SimVm.h"

namespace simvm {

// "_kelmorant_java_sampler": registers two custom telemetry descriptions
// ("Sampler calls" and "Sampler period ms"; the agent holds the call until
// its sampler part exists), then every period asks Sampler.shouldSample()
// and, when it answers true, calls Sampler.doSampling with Runtime's total
// and used memory and the two custom values (the calls so far, the period).
class JavaSamplerThread {
 public:
  void start(SimVm& vm, int periodMs);
  // Ends the loop and waits for it (at most `timeout`); a registration still
  // waiting for the sampler part ends once the VM shuts down.
  void stop(Millis timeout);

 private:
  SimThread* thread_ = nullptr;
  Ticket done_;
  std::atomic<bool> stop_{false};
};

// "_kelmorant_bookmarks": Agent.addBookmark(text) at each time, in seconds
// after start(), in the order of the times.
class BookmarkThread {
 public:
  void start(SimVm& vm, const std::vector<std::pair<int, std::string>>& bookmarks);
  void stop(Millis timeout);

 private:
  SimThread* thread_ = nullptr;
  Ticket done_;
  std::atomic<bool> stop_{false};
};

}  // namespace simvm
