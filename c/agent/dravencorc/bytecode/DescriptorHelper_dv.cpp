/*
 * Scans JVM method descriptors in place with a moving pointer and no allocation. Counting runs
 * from the opening parenthesis to the closing one in a single pass, while getNextParameterType
 * handles one type per call and keeps its progress in the caller's pointer, so repeated calls walk
 * the parameters and then the return type. Both share the helpers that recognise primitives and
 * step over class names.
 */
#include "dravencorc/bytecode/DescriptorHelper_dv.h"

#include <cstring>

#include "dravencorc/structures/MethodInfo_dv.h"
#include "shared/KelmorantAssert.h"

namespace dravencor {

namespace {

// strchr also matches the terminating zero of its string, so a zero character has to be excluded
// explicitly.
bool isPrimitive(char c) { return std::strchr("BCDFIJSVZ", c) != nullptr && c != '\0'; }

// Moves p past a class name that starts behind an 'L'; false without ';'.
bool skipClassName(const char** p, const char* end) {
  const char* semicolon = static_cast<const char*>(std::memchr(*p, ';', static_cast<size_t>(end - *p)));
  if (semicolon == nullptr) return false;
  *p = semicolon + 1;
  return true;
}

// With the pointer at end, a further call answers 0 again, so a loop over the types terminates.
char malformed(const char** p, const char* end, char* name) {
  *p = end;
  if (name != nullptr) name[0] = '\0';
  return 0;
}

}  // namespace

int DescriptorHelper::countParameters(ClassFile*, MethodInfo* method, bool slots) {
  const char* descriptor = method->getSignature();
  if (descriptor == nullptr) return 0;
  return countParameters(descriptor, method->getSignatureLength(), slots);
}

int DescriptorHelper::countParameters(const char* descriptor, int length, bool slots) {
  const char* p = descriptor;
  const char* end = descriptor + length;
  int count = 0;
  bool arrayElement = false;
  while (p < end && *p != ')') {
    char c = *p++;
    if (c == '[') {
      arrayElement = true;
    } else if (c == 'L') {
      // An unterminated class name stops the walk; the parameters counted before it are still
      // answered.
      if (!skipClassName(&p, end)) break;
      count++;
      arrayElement = false;
    } else if (c == 'D' || c == 'J') {
      // An array is one reference whatever its element: (J[JI) gives 2 + 1 + 1 = 4 slots, or 3
      // parameters.
      count += slots && !arrayElement ? 2 : 1;
      arrayElement = false;
    } else if (c != 'V' && isPrimitive(c)) {
      count++;
      arrayElement = false;
    }
  }
  return count;
}

char DescriptorHelper::getNextParameterType(const char** p, const char* end, char* name,
                                            int nameCapacity) {
  KELMORANT_ASSERT(*p <= end);
  const char* q = *p;
  while (q < end && *q != '[' && *q != 'L' && !isPrimitive(*q)) q++;
  const char* arrayStart = q;
  while (q < end && *q == '[') q++;
  if (q >= end) return malformed(p, end, name);
  bool array = q != arrayStart;
  char type = *q++;
  const char* nameStart = array ? arrayStart : q;
  const char* nameEnd = q;
  if (type == 'L') {
    if (!skipClassName(&q, end)) return malformed(p, end, name);
    // q is already behind the ';', which a class name drops and an array descriptor keeps.
    nameEnd = array ? q : q - 1;
  } else if (!isPrimitive(type)) {
    // Reached only behind brackets, as in "[)", because the first scan stops at nothing but a
    // bracket or a type.
    return malformed(p, end, name);
  }
  if (array || type == 'L') {
    int length = static_cast<int>(nameEnd - nameStart);
    // The terminator needs room too: [J has length 2 and takes a capacity of 3. The limit holds
    // even when name is null.
    if (length >= nameCapacity) return malformed(p, end, name);
    if (name != nullptr) {
      std::memcpy(name, nameStart, static_cast<size_t>(length));
      name[length] = '\0';
    }
    type = 'L';
  }
  *p = q;
  return type;
}

}  // namespace dravencor
