#ifndef KELMORANT_SHARED_ANNOTATIONMETHOD_H
#define KELMORANT_SHARED_ANNOTATIONMETHOD_H

#include "shared/AnnotationInstrumentation.h"

// Hash key of a method by name and signature. A key built from two C strings
// owns NUL-terminated copies of them (released with free()); a look-up key
// points at foreign characters with setNames and owns nothing. The hash is
// computed once and cached; setNames clears it.
class AnnotationInstrumentation::AnnotationMethod {
 protected:
  const char* _methodName;
  int _methodNameLength;
  const char* _signature;
  int _signatureLength;
  mutable unsigned int _hash;  // 0 while not computed

 public:
  // An empty look-up key.
  AnnotationMethod();
  // A key owning copies of both strings (null counts as empty).
  AnnotationMethod(const char* methodName, const char* signature);

  // Points the key at strings it does not own.
  void setNames(const char* methodName, int methodNameLength, const char* signature,
                int signatureLength);
  // Releases the copies made by the owning constructor.
  void free();

  // h = 31 * h + c over the name bytes, then the signature bytes, each taken
  // as a signed char, modulo 2^32.
  unsigned int hashCode() const;
  // Same name and signature (lengths first, then the bytes).
  bool equals(const AnnotationMethod* other) const;

  const char* getMethodName() const { return _methodName; }
  int getMethodNameLength() const { return _methodNameLength; }
  const char* getSignature() const { return _signature; }
  int getSignatureLength() const { return _signatureLength; }

 protected:
  unsigned int hashOfMethod() const;
};

// Helpers of the annotation keys.
namespace annotationkey {
// A NUL-terminated copy (new[]); an empty one for null.
char* copyOf(const char* text, int* length);
// h = 31 * h + c over the bytes, each taken as a signed char.
unsigned int addToHash(unsigned int h, const char* bytes, int length);
// Same length and, as strncmp finds them, the same bytes.
bool sameText(const char* a, int lengthA, const char* b, int lengthB);
}  // namespace annotationkey

#endif
