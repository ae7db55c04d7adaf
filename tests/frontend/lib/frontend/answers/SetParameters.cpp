/*
 * Carries a configuration and its script files in both directions, so that what encode writes read
 * can take apart again, and decodes the agent's short reply. A leading byte says whether a
 * configuration follows; with 0 the message ends there and any scripts are left out.
 */
#include "frontend/answers/SetParameters.h"

namespace frontend {

std::optional<std::vector<uint8_t>> SetParametersRequest::encode() const {
  WireWriter out;
  if (!configuration) {
    out.u1(0);
    return out.bytes();
  }
  out.u1(1);
  configuration->write(out);
  out.u4(static_cast<uint32_t>(scripts.size()));
  for (const ScriptFile& script : scripts) {
    out.string(script.name).u4(static_cast<uint32_t>(script.content.size())).raw(script.content);
  }
  // One check after the last write covers the configuration and every script.
  if (out.failed()) {
    return std::nullopt;
  }
  return out.bytes();
}

std::optional<SetParametersRequest> SetParametersRequest::read(WireReader& in) {
  SetParametersRequest request;
  if (in.u1() == 0) {
    return in.failed() ? std::nullopt : std::optional<SetParametersRequest>(request);
  }
  request.configuration = SessionConfiguration::read(in, true);
  const uint32_t count = in.u4();
  // The count comes from the wire, so a cut-off message ends the loop at the first failed read.
  for (uint32_t i = 0; i < count && !in.failed(); i++) {
    ScriptFile script;
    script.name = in.string();
    script.content = in.bytes(in.u4());
    request.scripts.push_back(std::move(script));
  }
  if (in.failed() || !request.configuration) {
    return std::nullopt;
  }
  return request;
}

// Unexpected values still decode; accepted() judges them.
std::optional<SetParametersAnswer> SetParametersAnswer::read(WireReader& in) {
  SetParametersAnswer answer;
  answer.registryWord = in.u4();
  answer.registryByte1 = in.u1();
  answer.registryByte2 = in.u1();
  answer.done = in.u1();
  if (in.failed()) {
    return std::nullopt;
  }
  return answer;
}

void SetParametersAnswer::print(std::ostream& out) const {
  out << "parameters: " << (accepted() ? "accepted" : "unexpected answer") << "\n";
}

}  // namespace frontend
