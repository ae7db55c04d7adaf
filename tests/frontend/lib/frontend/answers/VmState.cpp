/*
 * Decodes the VM-state answer from the wire and prints its state and probe recording. Fields are
 * read strictly in wire order, since each read moves the reader on, and a reader that has failed
 * turns the whole answer into nullopt. The probe recording is written back out as it is parsed, so
 * print can show its bytes as hex.
 */
#include "frontend/answers/VmState.h"

namespace frontend {

namespace {
constexpr int kFlagCount = 13;
}

std::optional<VmStateAnswer> VmStateAnswer::read(WireReader& in) {
  VmStateAnswer answer;
  answer.state = in.u4();
  for (int i = 0; i < kFlagCount; i++) answer.flags.push_back(in.u1());
  answer.hasProbeRecording = in.u1() != 0;
  if (answer.hasProbeRecording) answer.probeRecording = readProbeRecording(in);
  // The method list after this check has no count: a byte of 1 announces each id, and any other
  // byte ends it.
  if (in.failed()) return std::nullopt;
  while (!in.failed() && in.u1() == 1) answer.autoTunedMethods.push_back(in.native8());
  answer.currentMicros = in.s8();
  answer.vmStartSeconds = in.s8();
  if (in.failed() || !readDescriptionLists(in, answer.methods, answer.classes) || in.failed()) return std::nullopt;
  return answer;
}

std::vector<uint8_t> VmStateAnswer::readProbeRecording(WireReader& in) {
  WireWriter raw;
  const uint32_t count = in.u4();
  raw.u4(count);
  // Both counts come from the input, so the loops also stop once the reader fails.
  for (uint32_t i = 0; i < count && !in.failed(); ++i) {
    raw.u4(in.u4());
    const uint32_t length = in.u4();
    raw.u4(length);
    for (uint32_t j = 0; j < length && !in.failed(); ++j) raw.u1(in.u1());
  }
  return raw.bytes();
}

void VmStateAnswer::print(std::ostream& out) const {
  out << "vm state: " << (state == kWaitsForDisconnect ? "shut down, waiting for the front end" : "running")
      << " (" << state << ")\n";
  if (!hasProbeRecording) return;
  static const char* const kHex = "0123456789abcdef";
  out << "probe recording:";
  for (uint8_t b : probeRecording) out << ' ' << kHex[b >> 4] << kHex[b & 15];
  out << "\n";
}

}  // namespace frontend
