#ifndef DRAVENCOR_IO_LOG_DV_H
#define DRAVENCOR_IO_LOG_DV_H

#include <cstdarg>
#include <cstdio>

namespace dravencor {

// The class-file library's one output channel. Each call writes one line:
// the prefix directly followed by the formatted message, then a newline and a
// flush. Errors go to the standard error stream, warnings and debug lines to
// the standard output stream.
class Log {
 public:
  static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void output(FILE* stream, const char* prefix, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));
};

}  // namespace dravencor

#endif
