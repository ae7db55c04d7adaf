/*
 * Maps single codes by stateless switches. The VM's and the agent's type codes overlap in number
 * but not in meaning, so a length has to be looked up in the function for the code set it came
 * from: 5 is a two-byte char to getTypeLength but a one-byte byte to getKelmorantTypeLength.
 */
#include "shared/TypeUtil.h"

char TypeUtil::sigToType(char signatureCharacter) {
  switch (signatureCharacter) {
    case 'L':
    // An array field holds a reference, so it shares the object code whatever its elements are.
    case '[':
      return 2;
    case 'Z':
      return 4;
    case 'C':
      return 5;
    case 'F':
      return 6;
    case 'D':
      return 7;
    case 'B':
      return 8;
    case 'S':
      return 9;
    case 'I':
      return 10;
    case 'J':
      return 11;
    default:
      return 0;
  }
}

int TypeUtil::getTypeLength(char vmType) {
  switch (vmType) {
    case 2:
    case 7:
    case 11:
      return 8;
    case 4:
    case 8:
      return 1;
    case 5:
    case 9:
      return 2;
    case 6:
    case 10:
      return 4;
    default:
      return 0;
  }
}

// For example, VM kind 10 (int) becomes 8, for which getKelmorantTypeLength gives 4 bytes per
// element.
int TypeUtil::jvmpiToKelmorantArray(int vmKind) {
  switch (vmKind) {
    case 0:
      return 2;
    case 2:
      return 3;
    case 4:
      return 4;
    case 8:
      return 5;
    case 5:
      return 6;
    case 9:
      return 7;
    case 10:
      return 8;
    case 11:
      return 9;
    case 6:
      return 10;
    case 7:
      return 11;
    default:
      return 0;
  }
}

int TypeUtil::getKelmorantTypeLength(char kelmorantType) {
  switch (kelmorantType) {
    case 3:
    case 9:
    case 11:
      return 8;
    case 4:
    case 5:
      return 1;
    case 6:
    case 7:
      return 2;
    case 8:
    case 10:
      return 4;
    default:
      return 0;
  }
}

int TypeUtil::jvmpiToKelmorantGcRootType(int vmRootKind) {
  switch (vmRootKind) {
    case 1:
      return 52;
    case 2:
      return 53;
    // Two root kinds share 54, so the mapping cannot be reversed.
    case 3:
    case 8:
      return 54;
    case 4:
      return 55;
    case 5:
      return 56;
    case 6:
      return 57;
    case 7:
      return 58;
    default:
      return UNKNOWN_ROOT;
  }
}
