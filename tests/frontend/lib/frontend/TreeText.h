// The invocation tree as an indented text for people: one line per node with
// its method, its share of the whole tree, its time and its count; children
// by time, largest first.
#pragma once

#include <ostream>

#include "frontend/MethodNames.h"
#include "frontend/answers/CallTree.h"

namespace frontend {

void printTreeText(std::ostream& out, const UpdateNode& root, const MethodNames& names);

}  // namespace frontend
