/*
 * Answers whether a list of filters hides a class name. Fixed exemptions come first, then the
 * cases of a null or an empty list, and only then a walk over the filters in which a later match
 * overrides an earlier one. The caller's flag chooses between a prefix test and an anchored glob
 * for the single match. No state is kept between calls.
 */
#include "shared/ClassProfilingHelper.h"

#include <cstring>

#include "shared/KelmorantAssert.h"

namespace {

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Anchored glob match. The last "*" seen is the only backtracking point that
// matters: letting it absorb one more character covers every earlier choice,
// so the match takes time proportional to pattern times name, never
// exponential.
bool globMatches(const char* pattern, const char* name) {
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      while (*pattern == '*') ++pattern;
      if (*pattern == '\0') return true;
      starPattern = pattern;
      starName = name;
    } else if (*pattern != '\0' && (*pattern == '?' || *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (starPattern != nullptr) {
      // Retries from the last star with one more character given to it: for *ab against aab, the
      // first a matches but b fails on the second a, so the match restarts there and succeeds.
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace

bool ClassProfilingHelper::matches(const char* pattern, const char* name, bool glob) {
  if (!glob) return startsWith(name, pattern);
  return globMatches(pattern, name);
}

bool ClassProfilingHelper::isProxyName(const char* name) {
  return name != nullptr &&
         (std::strncmp(name, "$Proxy", 6) == 0 || std::strncmp(name, "com.sun.proxy.$Proxy", 20) == 0);
}

bool ClassProfilingHelper::isFilteredClassName(const char* className, char** filters, int count,
                                               char packageSeparator, bool inclusive, bool glob) {
  KELMORANT_ASSERT(className);
  if (!glob && (std::strcmp(className, "java/awt/event/InvocationEvent") == 0 ||
                std::strcmp(className, "java.awt.event.InvocationEvent") == 0)) {
    return false;
  }
  if (packageSeparator != 0) {
    if (std::strchr(className, packageSeparator) == nullptr) return false;
    if (std::strncmp(className, "com/sun/proxy/$Proxy", 20) == 0 ||
        std::strncmp(className, "com.sun.proxy.$Proxy", 20) == 0) {
      return false;
    }
  }
  if (filters == nullptr) return false;
  if (count < 1) return inclusive;
  bool matched = false;
  for (int i = 0; i < count; ++i) {
    const char* filter = filters[i];
    if (filter == nullptr) continue;
    const bool exception = filter[0] == '-';
    if (exception) {
      ++filter;
      // With the lone non-inclusive filter -com.a. the default becomes true, so org.Y is filtered,
      // while com.a.X matches the exception and turns the result back to false.
      if (i == 0) matched = true;
    }
    if (filter[0] == '\0') continue;
    if (matches(filter, className, glob)) matched = !exception;
  }
  return inclusive ? !matched : matched;
}
