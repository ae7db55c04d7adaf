/*
 * Reads probe definitions from a text file, one per line with six words separated by white space,
 * skipping empty lines and those that start with #. The first malformed line stops the reading.
 */
#include "ProbeLines.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace probelines {

namespace {

// Accepts a whole decimal int and leaves *out alone otherwise: "12x" and 2147483648 are refused.
bool parseInt(const std::string& text, int* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < -2147483648L || value > 2147483647L) return false;
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

bool readProbeFile(const std::string& path, std::vector<ProbeLine>* lines, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    ProbeLine probe;
    std::string id, flags, type, rest;
    // Reading a seventh word must fail, so extra text makes the line invalid.
    if (!(words >> probe.className >> probe.name >> probe.descriptor >> id >> flags >> type) || (words >> rest) ||
        !parseInt(id, &probe.id) || !parseInt(flags, &probe.flags) || !parseInt(type, &probe.type)) {
      *error = "not a probe line: " + line;
      return false;
    }
    if (probe.className == "-") probe.className.clear();
    // Probes read before a bad line stay in the vector, even though the result is then false.
    lines->push_back(probe);
  }
  return true;
}

}  // namespace probelines
