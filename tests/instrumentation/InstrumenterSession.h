// The agent's session with a class part and a configuration, without a VM:
// what the instrumenter and the class-load driver need to run in the test
// process (the monitors do nothing while no VM profiling interface is bound).
#pragma once

#include <string>
#include <vector>

#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveProfilingSession.h"
#include "shared/SessionConfig.h"

namespace instrtest {

struct SessionSettings {
  int instrumentationType = 1;  // dynamic instrumentation
  bool lineNumbers = false;
  bool disableCPUProfiling = false;
  bool setFilters = true;            // false: filters never set
  std::vector<std::string> filters;  // dotted prefixes
  bool inclusive = false;
  // Ignored methods as (class, name, signature).
  std::vector<std::vector<std::string>> ignored;
};

class InstrumenterSession : public LiveProfilingSession {
 public:
  explicit InstrumenterSession(const SessionSettings& settings = SessionSettings());
  ~InstrumenterSession() override;

  LiveClassProfilingSession* classPart() { return part; }

 private:
  LiveClassProfilingSession* part;
};

}  // namespace instrtest
