/*
 * Entry point that picks a subcommand by name and returns its result as the exit status. One table
 * feeds both the dispatch in main and the usage text, so a new entry there is enough to make a
 * command callable and listed.
 */
#include <cstdio>
#include <cstring>

#include "Commands.h"

namespace {

struct Command {
  const char* name;
  const char* arguments;
  const char* description;
  int (*run)(int argc, char** argv);
};

// Continuation lines in a description carry their own six spaces, matching the indent usageError
// puts before the first line.
const Command COMMANDS[] = {
    {"roundtrip", "DIR",
     "read every .class below DIR as the class-load path does, write it back and compare",
     runRoundTrip},
    {"insert-nops", "[--placeholder] IN OUT",
     "rewrite every class below IN with iconst_0, pop before every instruction into OUT;\n"
     "      --placeholder reads with the leading placeholder and adds entry code",
     runInsertNops},
    {"instrument", "[--config SESSION.xml [--session ID]] [--options STRING] [--probes FILE] IN OUT",
     "rewrite every class below IN through the agent's class-load driver into OUT;\n"
     "      by default every method is selected (dynamic instrumentation, line numbers,\n"
     "      no filtered classes, the JDK's classes included); --config takes the session\n"
     "      element ID (default: the one without id) of a configuration file instead;\n"
     "      --probes adds the probe hooks of a file of lines \"class|- name descriptor id flags type\"",
     runInstrument},
};

}  // namespace

// Returns 2 so that callers can print the usage and fail in one return statement.
int usageError() {
  std::fprintf(stderr, "usage:\n");
  for (const Command& command : COMMANDS) {
    std::fprintf(stderr, "  classfile-tool %s %s\n      %s\n", command.name, command.arguments,
                 command.description);
  }
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2) return usageError();
  for (const Command& command : COMMANDS) {
    // The program and command names are stripped: "classfile-tool roundtrip classes" has argc 3,
    // so the command gets argc 1 and argv[0] "classes".
    if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
  }
  return usageError();
}
