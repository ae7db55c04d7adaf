/*
 * Translates field signatures into JVMPI basic types and dump sizes, and keeps the state of one
 * simulated class. The identity, load flags, hook result and static values are read and written
 * under the class's mutex, and the getters return copies, so a caller holds no reference into
 * guarded state. prepareEventArrays copies the declaration into member storage that a CLASS_LOAD
 * event can point into.
 */
#include "simvm/SimClass.h"

namespace simvm {

// Only the first character counts, so "[I" and "Ljava/lang/String;" both give JVMPI_CLASS.
jint basicTypeOf(const std::string& signature) {
  if (signature.empty()) return 0;
  switch (signature[0]) {
    case 'L':
    case '[': return JVMPI_CLASS;
    case 'Z': return JVMPI_BOOLEAN;
    case 'C': return JVMPI_CHAR;
    case 'F': return JVMPI_FLOAT;
    case 'D': return JVMPI_DOUBLE;
    case 'B': return JVMPI_BYTE;
    case 'S': return JVMPI_SHORT;
    case 'I': return JVMPI_INT;
    case 'J': return JVMPI_LONG;
    default: return 0;
  }
}

int valueSize(jint basicType) {
  switch (basicType) {
    case JVMPI_CLASS: return 8;
    case JVMPI_BOOLEAN:
    case JVMPI_BYTE: return 1;
    case JVMPI_CHAR:
    case JVMPI_SHORT: return 2;
    case JVMPI_FLOAT:
    case JVMPI_INT: return 4;
    case JVMPI_DOUBLE:
    case JVMPI_LONG: return 8;
    default: return 0;
  }
}

jobjectID SimClass::id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return id_;
}

// With an empty signature the first overload in methods_ wins.
SimMethod* SimClass::method(const std::string& name, const std::string& signature) const {
  for (const auto& m : methods_)
    if (m->name() == name && (signature.empty() || m->signature() == signature)) return m.get();
  return nullptr;
}

bool SimClass::loaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loaded_;
}

bool SimClass::unloaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unloaded_;
}

SimClass::HookResult SimClass::hookResult() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hook_;
}

void SimClass::setStatic(size_t index, Value v) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < statics_.size()) statics_[index] = v;
}

Value SimClass::getStatic(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < statics_.size() ? statics_[index] : Value{};
}

void SimClass::prepareEventArrays() {
  eventName_ = decl_.name;
  eventSource_ = decl_.sourceName;
  // Without a declared source name it is derived from the class name: "demo/Shop$Item" is cut to
  // "Shop$Item", then to "Shop", giving "Shop.java". When there is no '$', find returns npos and
  // substr keeps the whole simple name.
  if (eventSource_.empty()) {
    size_t slash = decl_.name.rfind('/');
    std::string simple = slash == std::string::npos ? decl_.name : decl_.name.substr(slash + 1);
    eventSource_ = simple.substr(0, simple.find('$')) + ".java";
  }
  eventMethods_.clear();
  for (const auto& m : methods_) {
    JVMPI_Method jm{};
    // These pointers lead into the SimMethod's own strings, so they hold only as long as that
    // method exists.
    jm.method_name = const_cast<char*>(m->name().c_str());
    jm.method_signature = const_cast<char*>(m->signature().c_str());
    jm.start_lineno = m->startLine();
    jm.end_lineno = m->endLine();
    jm.method_id = m->id();
    eventMethods_.push_back(jm);
  }
  // The strings are laid out first so that the pointers into them stay put.
  fieldStrings_.clear();
  for (const FieldSpec& f : decl_.staticFields) {
    fieldStrings_.push_back(f.name);
    fieldStrings_.push_back(f.signature);
  }
  for (const FieldSpec& f : decl_.instanceFields) {
    fieldStrings_.push_back(f.name);
    fieldStrings_.push_back(f.signature);
  }
  eventStatics_.clear();
  eventInstances_.clear();
  // s runs on from the static to the instance fields, two strings per field: with two statics, the
  // first instance field has its name at 4 and its signature at 5.
  size_t s = 0;
  for (size_t i = 0; i < decl_.staticFields.size(); ++i, s += 2)
    eventStatics_.push_back({&fieldStrings_[s][0], &fieldStrings_[s + 1][0]});
  for (size_t i = 0; i < decl_.instanceFields.size(); ++i, s += 2)
    eventInstances_.push_back({&fieldStrings_[s][0], &fieldStrings_[s + 1][0]});
}

}  // namespace simvm
