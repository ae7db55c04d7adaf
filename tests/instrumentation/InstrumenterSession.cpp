/*
 * Builds the configuration and the class part from plain settings, so that a test can run the
 * instrumenter with one object; everything happens in the constructor, configuration first.
 */
#include "InstrumenterSession.h"

#include "shared/Instrumenter.h"
#include "shared/StringCopy.h"

namespace instrtest {

InstrumenterSession::InstrumenterSession(const SessionSettings& settings) {
  SessionConfig* config = new SessionConfig();
  config->instrumentationType = settings.instrumentationType;
  config->lineNumbers = settings.lineNumbers;
  config->disableCPUProfiling = settings.disableCPUProfiling;
  for (const std::vector<std::string>& method : settings.ignored) {
    // An entry needs all three strings, as they are indexed without a check.
    SessionConfig::MethodKey* key =
        new SessionConfig::MethodKey(method[0].c_str(), method[1].c_str(), method[2].c_str());
    config->_ignoredMethods.put(key, key);
  }
  setSessionConfig(config);
  part = new LiveClassProfilingSession(this, nullptr);
  _classProfilingSession = part;
  // An empty filter list still counts as set; only setFilters = false leaves the filters
  // untouched.
  if (settings.setFilters) {
    std::vector<char*> filters;
    for (const std::string& filter : settings.filters) filters.push_back(copyString(filter.c_str()));
    part->setFilters(filters, settings.inclusive, nullptr, true);
  }
}

InstrumenterSession::~InstrumenterSession() = default;

}  // namespace instrtest
