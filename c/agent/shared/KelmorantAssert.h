#ifndef KELMORANT_SHARED_KELMORANTASSERT_H
#define KELMORANT_SHARED_KELMORANTASSERT_H

// Checks an internal invariant of the agent. Unlike assert() it stays on in
// release builds: a broken invariant inside a profiled VM must stop the
// process with a message naming the expression, function, file and line
// rather than corrupt the recorded data.
#define KELMORANT_ASSERT(expr)                                                 \
  ((expr) ? static_cast<void>(0)                                               \
          : kelmorantAssertFailed(#expr, __func__, __FILE__, __LINE__))

// Prints "Assertion failed: ..." to standard error and aborts.
[[noreturn]] void kelmorantAssertFailed(const char* expression, const char* function,
                                        const char* file, int line);

#endif
