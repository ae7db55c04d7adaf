#ifndef KELMORANT_SHARED_METHODIDENTIFIER_H
#define KELMORANT_SHARED_METHODIDENTIFIER_H

#include <cstdint>
#include <cstring>

class ClassData;

// Key of the instrumenter's method records: class record, name and
// signature. The texts are not owned; a stored key points into its record.
class MethodIdentifier {
 public:
  ClassData* classData = nullptr;
  const char* name = nullptr;
  const char* signature = nullptr;
  int nameLength = 0;
  int signatureLength = 0;

  MethodIdentifier() {}
  MethodIdentifier(ClassData* owner, const char* methodName, int methodNameLength, const char* methodSignature,
                   int methodSignatureLength)
      : classData(owner),
        name(methodName),
        signature(methodSignature),
        nameLength(methodNameLength),
        signatureLength(methodSignatureLength) {}

  // Seeded with the class record's address, then 31 * hash + byte over the
  // name and the signature, bytes taken as signed chars.
  unsigned int hashCode() {
    if (hash != 0) return hash;
    unsigned int value = static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(classData));
    for (int i = 0; i < nameLength; ++i) value = value * 31u + static_cast<unsigned int>(static_cast<signed char>(name[i]));
    for (int i = 0; i < signatureLength; ++i) {
      value = value * 31u + static_cast<unsigned int>(static_cast<signed char>(signature[i]));
    }
    hash = value;
    return hash;
  }

  bool equals(const MethodIdentifier* other) const {
    return classData == other->classData && nameLength == other->nameLength &&
           signatureLength == other->signatureLength &&
           std::memcmp(name, other->name, static_cast<size_t>(nameLength)) == 0 &&
           std::memcmp(signature, other->signature, static_cast<size_t>(signatureLength)) == 0;
  }

 private:
  unsigned int hash = 0;  // 0 while not computed
};

#endif
