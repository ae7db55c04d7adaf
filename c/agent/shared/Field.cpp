/*
 * Builds and frees field records, whose two strings belong to the record.
 */
#include "shared/Field.h"

#include "shared/StringCopy.h"
#include "shared/TypeUtil.h"

Field::Field(const char* name, const char* signature)
    : fieldName(copyString(name)),
      fieldSignature(copyString(signature)),
      fieldType(TypeUtil::sigToType(fieldSignature[0])),
      fieldIndex(0),
      fieldId(nullptr) {}

Field::Field(char* name, char* signature, char type, int index)
    : fieldName(name), fieldSignature(signature), fieldType(type), fieldIndex(index), fieldId(nullptr) {}

Field::~Field() {
  delete[] fieldName;
  delete[] fieldSignature;
}
