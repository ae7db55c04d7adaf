/*
 * Collects method and class descriptions as answers bring them in and translates between
 * identities and readable names. Lookups join a method to its class through classId, so they see
 * only what has been added so far.
 */
#include "frontend/MethodNames.h"

#include <sstream>

namespace frontend {

namespace {
// The kind of the class that owns the class and package records.
const uint32_t kCumulationKind = 80;
}  // namespace

void MethodNames::add(const std::vector<MethodDescription>& methods, const std::vector<ClassDescription>& classes) {
  for (const MethodDescription& m : methods) methods_[m.id] = m;
  for (const ClassDescription& c : classes) classes_[c.id] = c;
  // The maps keep the latest description of an identity, while this list keeps repeated ones too.
  classList_.insert(classList_.end(), classes.begin(), classes.end());
}

std::string MethodNames::of(uint64_t method) const {
  auto m = methods_.find(method);
  if (m == methods_.end()) {
    std::ostringstream text;
    text << "0x" << std::hex << method;
    return text.str();
  }
  auto c = classes_.find(m->second.classId);
  // A class not described yet also gives the bare method name.
  if (c == classes_.end() || c->second.kind == kCumulationKind) return m->second.name;
  return c->second.name + "." + m->second.name;
}

uint64_t MethodNames::find(const std::string& className, const std::string& methodName) const {
  for (const auto& [id, m] : methods_) {
    // Scans methods in ascending identity order, so among overloads the lowest identity is
    // returned.
    if (m.name != methodName) continue;
    auto c = classes_.find(m.classId);
    if (c != classes_.end() && c->second.name == className) return id;
  }
  return 0;
}

}  // namespace frontend
