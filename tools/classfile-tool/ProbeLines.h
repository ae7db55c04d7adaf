// Probe lines as the command-line tools take them:
// "class|- name descriptor id flags type" ("-" for any class; blank lines and
// lines starting with '#' are skipped).
#pragma once

#include <string>
#include <vector>

namespace probelines {

struct ProbeLine {
  std::string className;  // empty for any class
  std::string name;
  std::string descriptor;
  int id = 0;
  int flags = 0;
  int type = 0;
};

// The lines of a file; false with the line in error when one has another shape.
bool readProbeFile(const std::string& path, std::vector<ProbeLine>* lines, std::string* error);

}  // namespace probelines
