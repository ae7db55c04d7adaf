// Runs a command line through the shell for the command-line front end's
// tests: the exit status and everything it printed, standard error merged
// into standard output in the order written.
#pragma once

#include <string>

namespace fake {

struct CliRun {
  int status = -1;     // the exit status, -1 when it did not exit normally
  std::string output;  // standard output and error
};

CliRun runCommand(const std::string& commandLine);

}  // namespace fake
