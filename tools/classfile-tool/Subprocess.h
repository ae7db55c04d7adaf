#ifndef CLASSFILE_TOOL_SUBPROCESS_H
#define CLASSFILE_TOOL_SUBPROCESS_H

#include <string>
#include <vector>

namespace subprocess {

// Runs argv[0] with the arguments (no shell involved) and waits for it.
// Its standard output goes into *output when output is not null (else it is
// inherited). Answers the exit status, or -1 when it could not be started or
// did not exit normally.
int run(const std::vector<std::string>& argv, std::string* output);

}  // namespace subprocess

#endif
