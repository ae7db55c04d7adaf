/*
 * Passes expat's parse events on to the SessionConfig given as user data, and turns attribute text
 * into values. The functions keep no state between calls. The copying and number functions accept
 * null, while trim needs real text; a copy belongs to the caller, who frees it with delete[].
 */
#include "shared/SessionConfigHelper.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "shared/SessionConfig.h"

void SessionConfigHelper::startElement(void* userData, const char* name, const char** attributes) {
  static_cast<SessionConfig*>(userData)->startElement(name, attributes);
}

void SessionConfigHelper::endElement(void* userData, const char* name) {
  static_cast<SessionConfig*>(userData)->endElement(name);
}

const char* SessionConfigHelper::getAttribute(const char* name, const char** attributes,
                                              const char* defaultValue) {
  if (attributes == nullptr) {
    return defaultValue;
  }
  for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
    if (strcmp(attributes[i], name) == 0) {
      return attributes[i + 1];
    }
  }
  return defaultValue;
}

bool SessionConfigHelper::xmlToBool(const char* value, bool defaultValue) {
  if (value == nullptr) {
    return defaultValue;
  }
  // Case and spacing count: "TRUE" or " true" gives false, not the default.
  return strcmp(value, "true") == 0;
}

const char* SessionConfigHelper::trim(const char* text, int* length) {
  // The cast keeps bytes above 127 from reaching isspace as negative numbers, which is undefined.
  while (*text != '\0' && isspace(static_cast<unsigned char>(*text))) {
    ++text;
  }
  // For "  ab " the start has moved to "ab ", strlen gives 3 and the loop cuts it to 2; all-white
  // text ends with length 0.
  size_t end = strlen(text);
  while (end > 0 && isspace(static_cast<unsigned char>(text[end - 1]))) {
    --end;
  }
  *length = static_cast<int>(end);
  return text;
}

char* SessionConfigHelper::trimNew(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  int length = 0;
  const char* start = trim(text, &length);
  char* copy = new char[length + 1];
  memcpy(copy, start, static_cast<size_t>(length));
  copy[length] = '\0';
  return copy;
}

char* SessionConfigHelper::createCopy(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  const size_t length = strlen(text);
  char* copy = new char[length + 1];
  memcpy(copy, text, length + 1);
  return copy;
}

long long SessionConfigHelper::getFileSize(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) {
    return 0;
  }
  return static_cast<long long>(info.st_size);
}

int SessionConfigHelper::toInt(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  const long value = strtol(text, nullptr, 10);
  // Where long has 64 bits, "3000000000" parses whole and is cut to 2147483647 here; a 32-bit long
  // is already clamped by strtol.
  if (value > INT_MAX) {
    return INT_MAX;
  }
  if (value < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}
