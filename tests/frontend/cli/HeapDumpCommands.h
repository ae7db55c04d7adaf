// The heap-dump commands of kelmorant-cli: heap-dump (command 7) saves the
// agent's dump to a file, checks its CRC-32 and prints its summary;
// heap-dump-summary prints the summary of a saved dump without an agent.
// Beside FILE, heap-dump writes FILE.classes: what the summary needs that
// only the connection's descriptions tell (class names, the static fields'
// types, thread names).
#pragma once

#include <string>

#include "HeapCommands.h"

namespace heapcli {

bool parseHeapDump(const Args& args, size_t& at, Step& step, std::string& problem);
// Runs without a connection.
bool parseHeapDumpSummary(const Args& args, size_t& at, Step& step, std::string& problem);

}  // namespace heapcli
