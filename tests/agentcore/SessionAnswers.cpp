/*
 * Turns the bytes of session answers into plain structs by taking the fields in wire order from
 * the caller's WireReader. Most fields are read without a check of their own; each decoder tests
 * for failure before it hands out a result, so a truncated answer gives nullopt and not a
 * half-filled struct.
 */
#include "SessionAnswers.h"

#include "frontend/answers/VmState.h"

namespace agentcoretest {

// The order repeats that of the reads in read(). Tests see positions without names: index 4 is
// newCpuData and index 5 is cpuDataReset.
std::vector<bool> VmStateAnswer::news() const {
  return {newCallTracerData, newMethodStatistics, newThreadDumps, newHeapDump,
          newCpuData,        cpuDataReset,        newAllocData,   newMonitorData};
}

std::optional<VmStateAnswer> VmStateAnswer::read(frontend::WireReader& in) {
  VmStateAnswer a;
  a.vmState = in.u4();
  a.cpuRecording = in.u1() != 0;
  a.allocRecording = in.u1() != 0;
  a.monitorProfiling = in.u1() != 0;
  a.methodStatistics = in.u1() != 0;
  a.triggersEnabled = in.u1() != 0;
  a.newCallTracerData = in.u1() != 0;
  a.newMethodStatistics = in.u1() != 0;
  a.newThreadDumps = in.u1() != 0;
  a.newHeapDump = in.u1() != 0;
  a.newCpuData = in.u1() != 0;
  a.cpuDataReset = in.u1() != 0;
  a.newAllocData = in.u1() != 0;
  a.newMonitorData = in.u1() != 0;
  // The probe recording of a Java half that has none is the byte 0.
  a.hasProbeRecording = in.u1() != 0;
  // Recording bytes follow only a non-zero byte; reading them regardless would shift the fields
  // behind them.
  if (a.hasProbeRecording) a.probeRecording = frontend::VmStateAnswer::readProbeRecording(in);
  while (!in.failed() && in.u1() == 1) a.autoTunedMethods.push_back(in.native8());
  // The loop above also consumed the byte that ended the list: 1, id, 1, id, 0 gives two methods
  // and leaves the reader at this time.
  a.currentTime = in.s8();
  a.vmStartTimeSeconds = in.s8();
  auto methods = frontend::readMethodDescriptions(in);
  auto classes = frontend::readClassDescriptions(in);
  // Covers the unchecked reads above as well, and must come before the two optionals are
  // dereferenced.
  if (in.failed() || !methods || !classes) return std::nullopt;
  a.methods = *methods;
  a.classes = *classes;
  return a;
}

std::optional<ParametersAnswer> ParametersAnswer::read(frontend::WireReader& in) {
  auto configuration = frontend::SessionConfiguration::read(in, false);
  if (!configuration) return std::nullopt;
  return ParametersAnswer{*configuration};
}

std::vector<uint8_t> HprofDumpAnswer::request(const std::string& name, bool flag) {
  return frontend::WireWriter().string(name).u1(flag ? 1 : 0).bytes();
}

std::optional<HprofDumpAnswer> HprofDumpAnswer::read(frontend::WireReader& in) {
  HprofDumpAnswer a;
  a.success = in.u1() != 0;
  a.path = in.string();
  if (in.failed()) return std::nullopt;
  return a;
}

std::optional<LoadInfoAnswer> LoadInfoAnswer::read(frontend::WireReader& in) {
  LoadInfoAnswer a;
  a.info = in.string();
  // Kept as the raw byte, so a test can tell values other than 0 and 1 apart.
  a.last = in.u1();
  if (in.failed()) return std::nullopt;
  return a;
}

}  // namespace agentcoretest
