/*
 * Each level method opens its argument list, passes it to output with its own prefix and stream,
 * and closes it again. The flush in output keeps a line from staying in the stdio buffer if the
 * process ends abruptly.
 */
#include "dravencorc/io/Log_dv.h"

namespace dravencor {

void Log::output(FILE* stream, const char* prefix, const char* format, va_list args) {
  std::fputs(prefix, stream);
  std::vfprintf(stream, format, args);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void Log::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  output(stderr, "[error]", format, args);
  va_end(args);
}

void Log::warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  output(stdout, "[warning]", format, args);
  va_end(args);
}

void Log::debug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  output(stdout, "[debug]", format, args);
  va_end(args);
}

}  // namespace dravencor
