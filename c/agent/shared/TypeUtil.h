#ifndef KELMORANT_SHARED_TYPEUTIL_H
#define KELMORANT_SHARED_TYPEUTIL_H

// The fixed translations between the VM profiling interface's type codes and
// the agent's own, with the byte lengths of both code sets. Every function is
// pure; an unknown input answers 0 (51 for garbage-collection root kinds).
//
// VM basic types: 2 object reference, 4 boolean, 5 char, 6 float, 7 double,
// 8 byte, 9 short, 10 int, 11 long. Agent heap types: 2 object, 3 object
// array, 4 boolean, 5 byte, 6 char, 7 short, 8 int, 9 long, 10 float,
// 11 double array; an agent heap type is also the index of the nameless class
// record that stands for that array type.
class TypeUtil {
 public:
  static constexpr int UNKNOWN_ROOT = 51;

  // The VM basic type of a field signature's first character.
  static char sigToType(char signatureCharacter);
  // Bytes of one value of a VM basic type (8 for a reference).
  static int getTypeLength(char vmType);
  // The agent heap type of a VM allocation or array kind.
  static int jvmpiToKelmorantArray(int vmKind);
  // Bytes of one element of an agent array type (0 for plain objects).
  static int getKelmorantTypeLength(char kelmorantType);
  // The agent's code of a VM garbage-collection root kind.
  static int jvmpiToKelmorantGcRootType(int vmRootKind);
};

#endif
