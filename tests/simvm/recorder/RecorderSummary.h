// Reads back the recording agent's summary: one "recorder> EVENT COUNT" line
// on standard error per event type it saw, for the tests that run it in the
// simvm host.
#pragma once

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace simvm {

inline std::map<int, int> recorderSummary(const std::string& output) {
  std::map<int, int> counts;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    int event = 0, count = 0;
    if (std::sscanf(line.c_str(), "recorder> %d %d", &event, &count) == 2) counts[event] = count;
  }
  return counts;
}

}  // namespace simvm
