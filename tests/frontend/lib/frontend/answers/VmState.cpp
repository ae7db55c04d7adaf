#include "frontend/answers/VmState.h"

namespace frontend {

namespace {
constexpr int kFlagCount = 13;
}

std::optional<VmStateAnswer> VmStateAnswer::read(WireReader& in) {
  VmStateAnswer answer;
  answer.state = in.u4();
  for (int i = 0; i < kFlagCount; i++) answer.flags.push_back(in.u1());
  if (in.u1() != 0 || in.failed()) return std::nullopt;  // a probe recording
  while (!in.failed() && in.u1() == 1) answer.autoTunedMethods.push_back(in.native8());
  answer.currentMicros = in.s8();
  answer.vmStartSeconds = in.s8();
  if (in.failed() || !readDescriptionLists(in, answer.methods, answer.classes) || in.failed()) return std::nullopt;
  return answer;
}

void VmStateAnswer::print(std::ostream& out) const {
  out << "vm state: " << (state == kWaitsForDisconnect ? "shut down, waiting for the front end" : "running")
      << " (" << state << ")\n";
}

}  // namespace frontend
