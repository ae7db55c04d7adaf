/*
 * Reports a broken invariant on standard error, flushes the message so it is not lost, then
 * aborts.
 */
#include "shared/KelmorantAssert.h"

#include <cstdio>
#include <cstdlib>

void kelmorantAssertFailed(const char* expression, const char* function, const char* file,
                           int line) {
  std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression,
               function, file, line);
  std::fflush(stderr);
  std::abort();
}
