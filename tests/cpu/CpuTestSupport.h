// Helpers of the CPU recording tests: a clock and a thread CPU clock that the
// test sets, a session with a configuration, method and class records made
// by name, trees built from paths and rendered as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/jvmpi.h"
#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/InstancePool.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"

namespace cputest {

// The agent clock and the thread CPU clock the recorder reads while the
// object lives: both stand still until the test moves them.
class ManualClocks {
 public:
  ManualClocks();
  ~ManualClocks();
  ManualClocks(const ManualClocks&) = delete;
  ManualClocks& operator=(const ManualClocks&) = delete;

  void set(long long micros) { s_now = micros; }
  void advance(long long micros) { s_now += micros; }
  long long now() const { return s_now; }
  // The thread CPU clock, in microseconds (the VM reports nanoseconds).
  void setCpu(long long micros) { s_cpuNanos = micros * 1000; }
  void advanceCpu(long long micros) { s_cpuNanos += micros * 1000; }

 private:
  static long long now_();
  static jlong cpuTime_();

  static long long s_now;
  static long long s_cpuNanos;
  JVMPI_Interface _jvmpi;
  JVMPI_Interface* _previousJvmpi;
};

// A session whose configuration the test adjusts; each change publishes a copy.
class TestSession {
 public:
  TestSession();
  LiveProfilingSession* get() { return &_session; }
  LiveProfilingSession* operator->() { return &_session; }
  // Applies `change` to a copy of the current configuration and publishes it.
  template <class Change>
  void configure(Change change) {
    SessionConfig* next = new SessionConfig(*_session.getSessionConfig());
    change(next);
    _session.setSessionConfig(next);
  }

 private:
  LiveProfilingSession _session;
};

// Class and method records by name ("pkg.Class.method"), owned by the object.
class Methods {
 public:
  Methods() = default;
  Methods(const Methods&) = delete;
  Methods& operator=(const Methods&) = delete;
  ~Methods();

  // The record of "Class.method" (made on first use) in a class of kind 0.
  MethodDesc* get(const std::string& qualified);
  // The class record of "pkg.Class", made on first use with the given kind.
  ClassData* classOf(const std::string& className, int kind = ClassData::KIND_ORDINARY);
  // Pseudo records for class and package aggregation of a class.
  void addPseudoMethods(ClassData* classData);
  MethodDesc* filtered(const std::string& qualified);

 private:
  std::vector<std::unique_ptr<ClassData>> _classes;
  std::vector<std::unique_ptr<MethodDesc>> _methods;
  ClassData _cumulation{"_kelmorant_cumul_class", ClassData::KIND_CUMULATION};
};

// The name a rendering gives a method: its method name, "root" for the
// root, "0" for another node without method, "1" for the unrecorded marker.
std::string nameOf(const CallStackTree* node);

// "name:line(count,value)[child child ...]" with children in list order;
// `withLines` false leaves ":line" out, `withValues` false "(count,value)".
std::string render(const CallStackTree* node, bool withLines = false, bool withValues = true);

// A root made from a pool; freed with freeAll by the owner.
CallStackTree* newRoot(InstancePool<CallStackTree>* pool);
// Follows (method, line 0) children from the node, creating them.
CallStackTree* path(CallStackTree* node, const std::vector<MethodDesc*>& methods,
                    InstancePool<CallStackTree>* pool);

// A thread recorder on a test session with manual clocks, recording times
// (instrumentationRecord on), full instrumentation, elapsed time.
class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest();
  ~RecorderTest() override;

  // Replaces the recorder by a new one (after a configuration change that
  // the constructor reads, such as the stack size or the time type).
  LiveThreadManager* newThread();
  MethodDesc* m(const std::string& name) { return methods_.get(name); }
  long long enter(const std::string& name, unsigned short line = 0, int overhead = 0) {
    return thread_->methodEntry(nullptr, m(name), line, overhead, false, true);
  }
  long long exit(const std::string& name, int overhead = 0, bool exact = true) {
    return thread_->methodExit(nullptr, name.empty() ? nullptr : m(name), overhead, exact);
  }
  CallStackTree* root() { return thread_->getCallStackTree(false, false); }
  std::string tree(bool withLines = false) { return render(root(), withLines); }
  // The methods on the frame stack, bottom first, by name.
  std::string frames() const;

  ManualClocks clocks_;
  TestSession session_;
  Methods methods_;
  std::unique_ptr<LiveThreadManager> thread_;
};

}  // namespace cputest
