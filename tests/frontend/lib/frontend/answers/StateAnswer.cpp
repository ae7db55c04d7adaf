/*
 * Asks for the state with a single flag byte, decodes the reply as one fixed sequence of fields
 * and prints it with the collection method spelled out. Nothing in the reply is optional, so a
 * reply that ends early gives no answer at all.
 */
#include "frontend/answers/StateAnswer.h"

namespace frontend {

std::vector<uint8_t> StateAnswer::request(bool wantTempFile) {
  return WireWriter().u1(wantTempFile ? 1 : 0).bytes();
}

std::optional<StateAnswer> StateAnswer::read(WireReader& in) {
  StateAnswer a;
  // The strings have no fixed size, so this order must match the wire: one field skipped or
  // swapped shifts all that follow.
  a.state = in.u4();
  a.headerFlag1 = in.u1();
  a.headerFlag2 = in.u1();
  a.headerFlag3 = in.u1();
  a.info1 = in.string();
  a.info2 = in.string();
  a.snapshotTime = in.s8();
  a.saveTime = in.s8();
  a.vmStartTimeSeconds = in.s8();
  a.collectionMethod = in.u4();
  a.arrayAllocations = in.u1() != 0;
  a.vmIdentifier = in.s8();
  a.tempFile = in.string();
  if (in.failed()) {
    return std::nullopt;
  }
  return a;
}

namespace {

const char* collectionMethodName(uint32_t method) {
  switch (method) {
    case 1:
      return "dynamic instrumentation";
    case 2:
      return "full instrumentation";
    case 3:
      return "sampling";
    case 4:
      return "recording without the VM profiling interface";
    case 5:
      return "CPU-only snapshot";
    // Any other code, such as 0 or 6, ends up here; print shows the number beside the name, so it
    // is not lost.
    default:
      return "unknown";
  }
}

}  // namespace

void StateAnswer::print(std::ostream& out) const {
  // The flags are widened to int because a uint8_t would be streamed as a character, not as a
  // number.
  out << "state: " << state << "\n"
      << "header flags: " << int{headerFlag1} << " " << int{headerFlag2} << " " << int{headerFlag3} << "\n"
      << "info: \"" << info1 << "\" \"" << info2 << "\"\n"
      << "snapshot time: " << snapshotTime << "\n"
      << "save time: " << saveTime << "\n"
      << "VM start (wall-clock seconds): " << vmStartTimeSeconds << "\n"
      << "collection method: " << collectionMethod << " (" << collectionMethodName(collectionMethod) << ")\n"
      << "array allocations: " << (arrayAllocations ? "recorded" : "not recorded") << "\n"
      << "VM identifier: " << vmIdentifier << "\n"
      << "temporary file: " << (tempFile.empty() ? "none" : tempFile) << "\n";
}

}  // namespace frontend
