// The probe commands of kelmorant-cli: probes (62, the probe descriptions),
// probe-events (85, a probe's events and the call sites they happened at),
// probe-telemetry (86) and probe-settings (87 or 90, the probe recording
// settings handed to the Java half unchanged). The Java half's bytes are
// read in the stand-ins' forms (tests/java/README.md).
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/Client.h"
#include "frontend/MethodNames.h"

namespace probecli {

using Args = std::vector<std::string>;
using Step = std::function<bool(frontend::Client&, std::ostream&)>;

// The descriptions of the connection, shared with the other commands.
void useNames(frontend::MethodNames* names);

bool parseProbeEvents(const Args& args, size_t& at, Step& step, std::string& problem);
bool parseProbes(const Args& args, size_t& at, Step& step, std::string& problem);
bool parseProbeTelemetry(const Args& args, size_t& at, Step& step, std::string& problem);
bool parseProbeSettings(const Args& args, size_t& at, Step& step, std::string& problem);

}  // namespace probecli
