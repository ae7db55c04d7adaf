// Command 60, descriptions: what the identities in every other answer mean.
// The agent sends the method and class records the front end has not seen
// yet (all of them again after a reconnect); a record that changed comes
// again. The same list forms end many other answers.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/Wire.h"

namespace frontend {

struct MethodDescription {
  uint64_t id = 0;
  uint64_t classId = 0;
  std::string name;       // for a class or package pseudo record, its class or package name
  std::string signature;  // "()V" for pseudo records
};

struct FieldDescription {
  std::string name;
  std::string signature;
  uint8_t type = 0;  // the VM's basic type: 2 reference, 4 boolean, ... 11 long
  uint32_t index = 0;
};

struct ClassDescription {
  uint64_t id = 0;
  std::string name;  // dotted
  std::optional<std::string> displayName;
  uint32_t kind = 0;  // 0 class, 1..49 component, 50 annotation pseudo class, 80 cumulation pseudo class
  uint64_t classMethodId = 0;
  uint64_t packageMethodId = 0;
  uint64_t displayMethodId = 0;
  bool hasLoadInformation = false;
  // Only with load information:
  std::vector<FieldDescription> staticFields;
  std::vector<FieldDescription> instanceFields;
  uint64_t superClassId = 0;
  bool unloaded = false;
};

// A list of method records (u1 1 and a record each) ended by u1 0.
std::optional<std::vector<MethodDescription>> readMethodDescriptions(WireReader& in);
// A list of class records ended by u1 0.
std::optional<std::vector<ClassDescription>> readClassDescriptions(WireReader& in);
// The method list and then the class list, as they end many answers; false
// when either is malformed (the outputs are then left unspecified).
bool readDescriptionLists(WireReader& in, std::vector<MethodDescription>& methods,
                          std::vector<ClassDescription>& classes);

struct DescriptionsAnswer {
  static constexpr uint32_t kCommand = 60;

  std::vector<MethodDescription> methods;
  std::vector<ClassDescription> classes;

  static std::vector<uint8_t> request() { return {}; }
  static std::optional<DescriptionsAnswer> read(WireReader& in);
  // Nothing at all for the answer 00 00 (nothing new).
  bool empty() const { return methods.empty() && classes.empty(); }
  void print(std::ostream& out) const;
};

}  // namespace frontend
