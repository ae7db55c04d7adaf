/*
 * Extends the method key by a class name, for which '.' and '/' are interchangeable. Hash and
 * equality must agree on this: the hash leaves separators out altogether, while equality demands
 * one at the same position in both names. The cached hash is the base class's field, so whatever
 * clears it there covers the class name as well.
 */
#include "shared/AnnotationMethodAndClass.h"

namespace {

bool isSeparator(char c) { return c == '.' || c == '/'; }

bool sameClassName(const char* a, int lengthA, const char* b, int lengthB) {
  if (lengthA != lengthB) {
    return false;
  }
  for (int i = 0; i < lengthA; ++i) {
    // "a.b" equals "a/b", but a separator never matches another character, so "a.b" differs from
    // "axb".
    if (a[i] != b[i] && !(isSeparator(a[i]) && isSeparator(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

AnnotationInstrumentation::AnnotationMethodAndClass::AnnotationMethodAndClass()
    : _className(nullptr), _classNameLength(0) {}

AnnotationInstrumentation::AnnotationMethodAndClass::AnnotationMethodAndClass(
    const char* className, const char* methodName, const char* signature)
    : AnnotationMethod(methodName, signature) {
  _className = annotationkey::copyOf(className, &_classNameLength);
}

void AnnotationInstrumentation::AnnotationMethodAndClass::setNames(
    const char* className, int classNameLength, const char* methodName, int methodNameLength,
    const char* signature, int signatureLength) {
  // Also clears the cached hash, which is needed here because the class name is part of it.
  AnnotationMethod::setNames(methodName, methodNameLength, signature, signatureLength);
  _className = className;
  _classNameLength = classNameLength;
}

void AnnotationInstrumentation::AnnotationMethodAndClass::free() {
  AnnotationMethod::free();
  delete[] _className;
  _className = nullptr;
  _classNameLength = 0;
}

unsigned int AnnotationInstrumentation::AnnotationMethodAndClass::hashCode() const {
  if (_hash == 0) {
    unsigned int h = hashOfMethod();
    for (int i = 0; i < _classNameLength; ++i) {
      if (!isSeparator(_className[i])) {
        // Fed one byte at a time so that separators can be skipped while h carries on; "a.b",
        // "a/b" and "ab" thus hash alike, and equality rejects the last by its length.
        h = annotationkey::addToHash(h, _className + i, 1);
      }
    }
    _hash = h;
  }
  return _hash;
}

bool AnnotationInstrumentation::AnnotationMethodAndClass::equals(
    const AnnotationMethodAndClass* other) const {
  // The base comparison comes first because it rejects a null other before the class fields are
  // read.
  return AnnotationMethod::equals(other) &&
         sameClassName(_className, _classNameLength, other->_className, other->_classNameLength);
}
