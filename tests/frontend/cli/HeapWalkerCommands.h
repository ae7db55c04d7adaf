// The heap walker's commands of kelmorant-cli, on a dump heap-dump saved in
// this session or before (its node identities name the agent's merged
// allocation tree): heap-walker-tree (13) and heap-walker-hotspots (53, with
// 78 for backtraces) send the figures of the dump's objects, or of one
// class's, and print the agent's answer as the allocation views do;
// heap-walker-select (21) prints how many of the dump's objects, per class,
// the nodes of a tree path (with --descendants, their subtrees) cover.
#pragma once

#include <string>

#include "HeapCommands.h"

namespace heapcli {

bool parseHeapWalkerTree(const Args& args, size_t& at, Step& step, std::string& problem);
bool parseHeapWalkerHotspots(const Args& args, size_t& at, Step& step, std::string& problem);
bool parseHeapWalkerSelect(const Args& args, size_t& at, Step& step, std::string& problem);

}  // namespace heapcli
