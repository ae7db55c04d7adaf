// The session configuration as it travels: a session id, the length of the XML
// text and the text (config.xml syntax).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frontend/Wire.h"

namespace frontend {

struct SessionConfiguration {
  // The id that stands for "no particular session element".
  static constexpr int32_t kAnySession = -12345;

  int32_t sessionId = kAnySession;
  std::string xml;

  // Writes id, length and text; the front end follows it with one further string
  // (`trailing`) that the agent reads and ignores.
  void write(WireWriter& out, const std::string& trailing = "") const;
  // Reads id, length and text, and the further string when `withTrailing` is set
  // (a set-parameters payload has it; the get-parameters answer does not).
  static std::optional<SessionConfiguration> read(WireReader& in, bool withTrailing);

  // The id of the first `session` element of a config.xml text; nothing when the
  // text has none, has one without an id, or is not well-formed XML.
  static std::optional<int32_t> firstSessionId(const std::string& xml);
};

}  // namespace frontend
