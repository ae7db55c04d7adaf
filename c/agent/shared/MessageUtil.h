#ifndef KELMORANT_SHARED_MESSAGEUTIL_H
#define KELMORANT_SHARED_MESSAGEUTIL_H

#include <cstdarg>
#include <cstdio>

// The agent's one log call, and a separate debug log file.
//
// message() writes "Kelmorant> ", the formatted text and a newline to the
// standard error stream in a single write, so lines of concurrent threads
// never interleave. debugOut() appends formatted text to the debug file
// "/tmp/kelmorant.debug.out", opened on first use without following a
// symbolic link, with mode 0600, and only when it is a regular file. Neither
// reports a failure: a lost line or an unusable debug file costs nothing else.
class MessageUtil {
 public:
  static const char* const LOG_PREFIX;       // "Kelmorant> "
  static const char* const DEBUG_FILE_PATH;  // "/tmp/kelmorant.debug.out"

  static void message(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void vmessage(const char* format, va_list arguments)
      __attribute__((format(printf, 1, 0)));
  // A message that refuses bad input (a request, a file); counted per thread,
  // so that the caller of a reader knows whether the reader logged one.
  static void refusal(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // The refusals the calling thread has logged so far.
  static int refusalsOfThisThread();

  // Text without prefix or newline into the debug file, flushed; dropped when
  // the file cannot be opened (the next call tries again).
  static void debugOut(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // The debug file, opened (and truncated) on first use and announced with
  // "writing debug output to %s."; null when it cannot be opened.
  static FILE* getDebugFile();

  // Opens path for writing as the debug file is opened: refuses a symbolic
  // link or anything but a regular file, creates with mode 0600, truncates.
  static FILE* openDebugFile(const char* path);

  // Test hook: the path the debug file is opened at, until it is open.
  static void setDebugFilePath(const char* path);

 private:
  static FILE* s_debugFile;
  static const char* s_debugFilePath;
};

#endif
