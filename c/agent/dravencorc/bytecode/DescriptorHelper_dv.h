#ifndef DRAVENCOR_BYTECODE_DESCRIPTORHELPER_DV_H
#define DRAVENCOR_BYTECODE_DESCRIPTORHELPER_DV_H

namespace dravencor {

class ClassFile;
class MethodInfo;

// Walks method descriptors such as (IJLjava/lang/String;[D)V.
class DescriptorHelper {
 public:
  // A buffer of this size holds any name getNextParameterType can hand out
  // for a descriptor of a class file (at most 65535 bytes).
  static const int NAME_CAPACITY = 65536;

  // The method's parameters (slots false; long and double count once, as
  // stack-map frames want) or the local-variable slots they occupy (slots
  // true; long and double count two, the receiver is not included). A
  // method whose descriptor cannot be found answers 0.
  static int countParameters(ClassFile* cf, MethodInfo* method, bool slots);
  static int countParameters(const char* descriptor, int length, bool slots);

  // Reads the type at *p (the opening parenthesis, and the closing one
  // before the return type, are stepped over), moves *p behind it and
  // answers its character: B, C, D, F, I, J, S, V or Z, or L for a class or
  // any array type. name, unless null, receives the internal class name
  // (java/util/Map) or the whole array descriptor ([J, [Ljava/lang/String;),
  // terminated. A malformed or exhausted descriptor (no type before end, a
  // class name without ';', a name longer than nameCapacity - 1) answers 0,
  // leaves *p at end and name empty. *p must not lie beyond end.
  static char getNextParameterType(const char** p, const char* end, char* name,
                                   int nameCapacity = NAME_CAPACITY);
};

}  // namespace dravencor

#endif
