// Decoders of the session commands' answers that the agent-core tests read:
// VM state (59), get parameters (45), HPROF dump (63), load information (77).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/SessionConfiguration.h"
#include "frontend/Wire.h"
#include "frontend/answers/Descriptions.h"

namespace agentcoretest {

struct VmStateAnswer {
  static constexpr uint32_t kCommand = 59;

  uint32_t vmState = 0;  // 1 running, 2 shut down and waiting for the front end to go
  bool cpuRecording = false;
  bool allocRecording = false;
  bool monitorProfiling = false;
  bool methodStatistics = false;
  bool triggersEnabled = false;
  bool newCallTracerData = false;
  bool newMethodStatistics = false;
  bool newThreadDumps = false;
  bool newHeapDump = false;
  bool newCpuData = false;
  bool cpuDataReset = false;
  bool newAllocData = false;
  bool newMonitorData = false;
  // Present when the probe byte was 1: the Java half's bytes in the stand-ins' form.
  std::vector<uint8_t> probeRecording;
  bool hasProbeRecording = false;
  std::vector<uint64_t> autoTunedMethods;
  int64_t currentTime = 0;
  int64_t vmStartTimeSeconds = 0;
  std::vector<frontend::MethodDescription> methods;
  std::vector<frontend::ClassDescription> classes;

  // The news flags, in answer order.
  std::vector<bool> news() const;
  static std::optional<VmStateAnswer> read(frontend::WireReader& in);
};

struct ParametersAnswer {
  static constexpr uint32_t kCommand = 45;
  frontend::SessionConfiguration configuration;
  static std::optional<ParametersAnswer> read(frontend::WireReader& in);
};

struct HprofDumpAnswer {
  static constexpr uint32_t kCommand = 63;
  bool success = false;
  std::string path;
  static std::vector<uint8_t> request(const std::string& name, bool flag);
  static std::optional<HprofDumpAnswer> read(frontend::WireReader& in);
};

struct LoadInfoAnswer {
  static constexpr uint32_t kCommand = 77;
  std::string info;
  uint8_t last = 0xFF;
  static std::optional<LoadInfoAnswer> read(frontend::WireReader& in);
};

}  // namespace agentcoretest
