/*
 * Starts a command with popen and reads its output to the end before pclose waits, so that a full
 * pipe cannot block it.
 */
#include "CliRun.h"

#include <sys/wait.h>

#include <cstdio>

namespace fake {

CliRun runCommand(const std::string& commandLine) {
  CliRun run;
  FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace fake
