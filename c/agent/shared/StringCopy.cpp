/*
 * Makes terminated heap copies; the other functions all end up in the counted copyString(), which
 * allocates one byte more than the length.
 */
#include "shared/StringCopy.h"

#include <cstring>

char* copyString(const char* text, int length) {
  // With the length forced to 0, the terminator goes to index 0.
  if (text == nullptr || length < 0) length = 0;
  char* copy = new char[static_cast<unsigned int>(length) + 1];
  if (length > 0) std::memcpy(copy, text, static_cast<unsigned int>(length));
  copy[length] = '\0';
  return copy;
}

char* copyString(const char* text) {
  return copyString(text, text == nullptr ? 0 : static_cast<int>(std::strlen(text)));
}

char* copyStringOrNull(const char* text) { return text == nullptr ? nullptr : copyString(text); }

char* copyReplacing(const char* text, char from, char to) {
  char* copy = copyString(text);
  for (char* c = copy; *c != '\0'; ++c) {
    if (*c == from) *c = to;
  }
  return copy;
}
