// The invocation tree as an indented text for people: one line per node with
// its method, its share of the whole tree, its time and its count; children
// by time, largest first. With lines, each method is followed by "line N",
// the line of the caller's code that called it (0 when unknown).
#pragma once

#include <ostream>

#include "frontend/MethodNames.h"
#include "frontend/answers/CallTree.h"

namespace frontend {

void printTreeText(std::ostream& out, const UpdateNode& root, const MethodNames& names, bool withLines = false);

}  // namespace frontend
