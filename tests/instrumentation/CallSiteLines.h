// The lines of a class's call sites as javap -c -l prints them: per calling
// method ("pkg.Class.method", constructors "<init>") and called method (the
// same form), the source lines of the invoke instructions that call it, each
// the line of the line-number entry with the greatest start pc at or below
// the instruction.
#pragma once

#include <map>
#include <set>
#include <string>

namespace instrtest {

using CallSiteLines = std::map<std::string, std::map<std::string, std::set<unsigned>>>;

// javap's text for one class into `into` (several classes add up; methods of
// one name, such as two constructors, share their entry).
void addCallSiteLines(const std::string& javapText, CallSiteLines& into);

}  // namespace instrtest
