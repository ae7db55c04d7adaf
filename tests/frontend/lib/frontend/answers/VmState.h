// The VM-state answer (command 59): whether the VM waits for its front end to
// leave, the recording switches and news flags, the auto-tuned methods and
// the descriptions that are new since the last answer.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/Descriptions.h"

namespace frontend {

struct VmStateAnswer {
  static constexpr uint32_t kCommand = 59;
  static constexpr uint32_t kRunning = 1;
  static constexpr uint32_t kWaitsForDisconnect = 2;  // the VM has shut down

  uint32_t state = 0;
  // cpu, alloc, monitor recording, method statistics, triggers, then the news
  // flags: call tracer, method statistics, thread dumps, heap dump, cpu data,
  // cpu data reset, alloc data, monitor data.
  std::vector<uint8_t> flags;
  // Present when the probe byte was 1: the Java half's probe recording
  // state in the stand-ins' form (u4 count; each u4 command, u4 length and
  // the bytes), as it came.
  bool hasProbeRecording = false;
  std::vector<uint8_t> probeRecording;
  std::vector<uint64_t> autoTunedMethods;
  int64_t currentMicros = 0;
  int64_t vmStartSeconds = 0;
  std::vector<MethodDescription> methods;
  std::vector<ClassDescription> classes;

  static std::vector<uint8_t> request() { return {}; }
  static std::optional<VmStateAnswer> read(WireReader& in);
  // The stand-ins' probe recording form, as the bytes it took.
  static std::vector<uint8_t> readProbeRecording(WireReader& in);
  void print(std::ostream& out) const;
};

}  // namespace frontend
