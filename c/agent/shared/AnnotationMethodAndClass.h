#ifndef KELMORANT_SHARED_ANNOTATIONMETHODANDCLASS_H
#define KELMORANT_SHARED_ANNOTATIONMETHODANDCLASS_H

#include "shared/AnnotationMethod.h"

// Hash key of a method by name, signature and class name: the record of the
// configuration's method lists. A class name matches in dotted and in slash
// form alike: the hash skips every '.' and '/' byte, and equality takes the
// two as the same character.
class AnnotationInstrumentation::AnnotationMethodAndClass
    : public AnnotationInstrumentation::AnnotationMethod {
 protected:
  const char* _className;
  int _classNameLength;

 public:
  // An empty look-up key.
  AnnotationMethodAndClass();
  // A key owning copies of the three strings (null counts as empty).
  AnnotationMethodAndClass(const char* className, const char* methodName, const char* signature);

  // Points the key at strings it does not own.
  void setNames(const char* className, int classNameLength, const char* methodName,
                int methodNameLength, const char* signature, int signatureLength);
  // Releases the copies made by the owning constructor.
  void free();

  // The method's hash, continued over the class-name bytes except '.' and '/'.
  unsigned int hashCode() const;
  // Same method, and class names of equal length whose bytes agree, '.' and
  // '/' counting as one character.
  bool equals(const AnnotationMethodAndClass* other) const;

  const char* getClassName() const { return _className; }
  int getClassNameLength() const { return _classNameLength; }
};

#endif
