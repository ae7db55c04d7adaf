// Command 1, set parameters: the session configuration and script files the
// front end sends, and the agent's short answer. It is the last command the
// agent's start-up thread serves; the connection stays open afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/SessionConfiguration.h"
#include "frontend/Wire.h"

namespace frontend {

struct ScriptFile {
  std::string name;
  std::vector<uint8_t> content;
};

struct SetParametersRequest {
  std::optional<SessionConfiguration> configuration;  // none: the agent keeps its configuration
  std::vector<ScriptFile> scripts;                    // sent only with a configuration

  // Nothing when a text does not fit its length field.
  std::optional<std::vector<uint8_t>> encode() const;
  static std::optional<SetParametersRequest> read(WireReader& in);
};

struct SetParametersAnswer {
  static constexpr uint32_t kCommand = 1;

  // The class registry's acknowledgement of the new configuration (u4 0, u1 0, u1 1)...
  uint32_t registryWord = 0;
  uint8_t registryByte1 = 0;
  uint8_t registryByte2 = 0;
  // ...and the command's own closing byte 1.
  uint8_t done = 0;

  bool accepted() const { return registryWord == 0 && registryByte1 == 0 && registryByte2 == 1 && done == 1; }

  static std::optional<SetParametersAnswer> read(WireReader& in);
  void print(std::ostream& out) const;
};

}  // namespace frontend
