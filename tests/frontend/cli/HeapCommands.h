// The heap recording's commands of kelmorant-cli: record-alloc (49),
// heap-classes (3), alloc-tree (24, with 25 for nodes left collapsed) and
// alloc-hotspots (51, 52). Trees print as indented text: name, bytes,
// objects, siblings by bytes and then by name.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/Client.h"
#include "frontend/MethodNames.h"

namespace heapcli {

using Args = std::vector<std::string>;
using Step = std::function<bool(frontend::Client&, std::ostream&)>;

// The descriptions of the connection, shared with the other commands.
void useNames(frontend::MethodNames* names);
// The descriptions set with useNames, or null.
frontend::MethodNames* sharedNames();

bool parseRecordAlloc(const Args& args, size_t& at, Step& step, std::string& problem);
bool parseHeapClasses(const Args& args, size_t& at, Step& step, std::string& problem);
bool parseAllocTree(const Args& args, size_t& at, Step& step, std::string& problem);
bool parseAllocHotspots(const Args& args, size_t& at, Step& step, std::string& problem);

}  // namespace heapcli
