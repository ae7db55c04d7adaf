// What the method identities of the answers on one connection mean: the
// descriptions arrive once each, with whichever answer comes first, so a
// front end keeps them for the rest of the connection.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frontend/answers/Descriptions.h"

namespace frontend {

class MethodNames {
 public:
  void add(const std::vector<MethodDescription>& methods, const std::vector<ClassDescription>& classes);

  // "pkg.Class.method" for a method, the class or package name alone for the
  // pseudo records of aggregated trees, "0x..." for an identity not described.
  std::string of(uint64_t method) const;
  // The identity of the method of that class ("pkg.Class") and name, or 0.
  uint64_t find(const std::string& className, const std::string& methodName) const;
  bool knows(uint64_t method) const { return methods_.count(method) != 0; }
  // Every class description of the connection, in the order they came.
  const std::vector<ClassDescription>& classes() const { return classList_; }

 private:
  std::map<uint64_t, MethodDescription> methods_;
  std::map<uint64_t, ClassDescription> classes_;
  std::vector<ClassDescription> classList_;
};

}  // namespace frontend
