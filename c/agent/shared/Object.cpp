/*
 * Gives the root's defaults; instanceOf compares characters with the virtual tiClassName(), so a
 * subclass overriding the name alone matches only that name.
 */
#include "shared/Object.h"

#include <cstring>

namespace kelmorant {

const char* const Object::CLASS_NAME = "Object";

const char* Object::tiClassName() const { return CLASS_NAME; }

bool Object::instanceOf(const char* name) {
  return name != nullptr && std::strcmp(name, tiClassName()) == 0;
}

bool Object::equals(const Object*) { return false; }

unsigned int Object::hashCode() { return 0; }

Object::~Object() = default;

}  // namespace kelmorant
