#ifndef CLASSFILE_TOOL_COMMANDS_H
#define CLASSFILE_TOOL_COMMANDS_H

// The subcommands of classfile-tool. Each takes the arguments after its name
// and answers the exit status; a new subcommand is a function here, a source
// file of its own and a row of the table in main.cpp.
int runRoundTrip(int argc, char** argv);
int runInsertNops(int argc, char** argv);
int runInstrument(int argc, char** argv);

// Prints the usage and answers the status of a command-line error.
int usageError();

#endif
