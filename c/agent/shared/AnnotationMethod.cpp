/*
 * Builds, hashes and compares the key made of a method's name and signature. The owning
 * constructor goes through copyOf, while setNames only stores foreign pointers, so the key itself
 * does not record which kind it is and the caller must know whether free() applies. Both strings
 * feed one running hash, which hashCode computes on first use and keeps until setNames or free()
 * clears it.
 */
#include "shared/AnnotationMethod.h"

#include <string.h>

namespace annotationkey {

char* copyOf(const char* text, int* length) {
  const size_t size = text == nullptr ? 0 : strlen(text);
  char* copy = new char[size + 1];
  if (size > 0) {
    memcpy(copy, text, size);
  }
  // Written for null and empty text too, so the result is never null and can always be released
  // with delete[].
  copy[size] = '\0';
  *length = static_cast<int>(size);
  return copy;
}

unsigned int addToHash(unsigned int h, const char* bytes, int length) {
  for (int i = 0; i < length; ++i) {
    // The sign matters for bytes above 127: 0xC3 adds -61, not 195. For "ab" the result is 31 * 97
    // + 98 = 3105.
    h = 31u * h + static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(bytes[i])));
  }
  return h;
}

bool sameText(const char* a, int lengthA, const char* b, int lengthB) {
  if (lengthA != lengthB) {
    return false;
  }
  if (lengthA <= 0) {
    return true;
  }
  // Reached only with a positive length, where a null pointer matches nothing but another null.
  if (a == nullptr || b == nullptr) {
    return a == b;
  }
  return strncmp(a, b, static_cast<size_t>(lengthA)) == 0;
}

}  // namespace annotationkey

AnnotationInstrumentation::AnnotationMethod::AnnotationMethod()
    : _methodName(nullptr), _methodNameLength(0), _signature(nullptr), _signatureLength(0),
      _hash(0) {}

AnnotationInstrumentation::AnnotationMethod::AnnotationMethod(const char* methodName,
                                                              const char* signature)
    : _hash(0) {
  _methodName = annotationkey::copyOf(methodName, &_methodNameLength);
  _signature = annotationkey::copyOf(signature, &_signatureLength);
}

void AnnotationInstrumentation::AnnotationMethod::setNames(const char* methodName,
                                                           int methodNameLength,
                                                           const char* signature,
                                                           int signatureLength) {
  _methodName = methodName;
  _methodNameLength = methodNameLength;
  _signature = signature;
  _signatureLength = signatureLength;
  // The cached value belonged to the previous strings; keeping it would send a reused look-up key
  // to the wrong bucket.
  _hash = 0;
}

void AnnotationInstrumentation::AnnotationMethod::free() {
  // Valid only for keys that own their copies; after setNames these pointers belong to someone
  // else.
  delete[] _methodName;
  delete[] _signature;
  _methodName = nullptr;
  _signature = nullptr;
  _methodNameLength = 0;
  _signatureLength = 0;
  _hash = 0;
}

unsigned int AnnotationInstrumentation::AnnotationMethod::hashOfMethod() const {
  unsigned int h = annotationkey::addToHash(0, _methodName, _methodNameLength);
  // Nothing separates the two strings in the hash, so "a" with "bc" collides with "ab" with "c";
  // equals tells them apart by the lengths.
  return annotationkey::addToHash(h, _signature, _signatureLength);
}

unsigned int AnnotationInstrumentation::AnnotationMethod::hashCode() const {
  // A key whose real hash is 0 is simply computed again on each call, with the same result.
  if (_hash == 0) {
    _hash = hashOfMethod();
  }
  return _hash;
}

bool AnnotationInstrumentation::AnnotationMethod::equals(const AnnotationMethod* other) const {
  return other != nullptr &&
         annotationkey::sameText(_methodName, _methodNameLength, other->_methodName,
                                 other->_methodNameLength) &&
         annotationkey::sameText(_signature, _signatureLength, other->_signature,
                                 other->_signatureLength);
}
