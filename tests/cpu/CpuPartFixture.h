// A live session with the live CPU part installed, and described thread
// recorders of that part, for tests that drive the part's operations
// directly under the manual clocks of CpuTestSupport.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CpuTestSupport.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"

namespace cputest {

// A live session (not started) whose configuration is made by `change` and
// whose CPU part is the live one, built after the configuration exists.
class PartSession : public LiveProfilingSession {
 public:
  template <class Change>
  explicit PartSession(Change change) {
    SessionConfig* config = new SessionConfig();
    config->instrumentationType = 2;
    config->timeType = 1;
    change(config);
    setSessionConfig(config);
    _cpuProfilingSession = new LiveCpuProfilingSession(this);
  }
  LiveCpuProfilingSession* cpu() { return getLiveCpuProfilingSession(); }
  // Installs a sampler part, as the first applied configuration does.
  void addSampler();
  // Installs a class part (owned by the session from now on).
  void setClassPart(ClassProfilingSession* part) { _classProfilingSession = part; }
};

class CpuPartTest : public ::testing::Test {
 protected:
  CpuPartTest() { restart([](SessionConfig*) {}); }
  ~CpuPartTest() override { session_.reset(); }

  // A new session and CPU part with the changed configuration.
  template <class Change>
  void restart(Change change) {
    session_.reset();
    session_.reset(new PartSession(change));
    cpu_ = session_->cpu();
    nextHandle_ = 0x1000;
  }
  // A thread record of the part prepared as a thread start prepares it, with
  // a made-up thread handle; it records times.
  LiveThreadManager* thread(const std::string& name, const std::string& group = "main");
  MethodDesc* m(const std::string& name) { return methods_.get(name); }
  // An identity standing for a Java object or a raw monitor.
  static void* identity(uintptr_t n) { return reinterpret_cast<void*>(n << 4); }

  ManualClocks clocks_;
  Methods methods_;
  std::unique_ptr<PartSession> session_;
  LiveCpuProfilingSession* cpu_ = nullptr;
  uintptr_t nextHandle_ = 0x1000;
};

}  // namespace cputest
