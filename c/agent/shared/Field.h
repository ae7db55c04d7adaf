#ifndef KELMORANT_SHARED_FIELD_H
#define KELMORANT_SHARED_FIELD_H

#include <jni.h>

// One field of a class record, owned by it.
class Field {
 public:
  char* fieldName;       // owned (new[])
  char* fieldSignature;  // owned (new[]), as the VM reports it
  char fieldType;        // VM basic type of the signature's first character (TypeUtil)
  int fieldIndex;        // 0 from a class-load event; carried through snapshots
  jfieldID fieldId;      // left empty by the registry; for the primitive field writers

  // Copies both strings (null counts as empty) and derives the type.
  Field(const char* name, const char* signature);
  // Takes both strings as they are (owned from now on) with a stored type.
  Field(char* name, char* signature, char type, int index);
  ~Field();
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;
};

#endif
