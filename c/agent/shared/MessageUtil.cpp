/*
 * Formats log lines for standard error and keeps a lazily opened debug file. message() and
 * refusal() both end in vmessage(), which builds the whole line in memory before writing it;
 * refusal() first raises a thread-local count that a caller can compare before and after a read.
 * debugOut() takes its stream from getDebugFile(), whose static pointer stays set once an open
 * succeeds.
 */
#include "shared/MessageUtil.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

const char* const MessageUtil::LOG_PREFIX = "Kelmorant> ";
const char* const MessageUtil::DEBUG_FILE_PATH = "/tmp/kelmorant.debug.out";

FILE* MessageUtil::s_debugFile = nullptr;
const char* MessageUtil::s_debugFilePath = MessageUtil::DEBUG_FILE_PATH;

namespace {

const std::size_t kLineBuffer = 1024;  // bytes; longer lines take heap memory

// Loops because write() may accept only part of the data. An interrupted call is repeated; on any
// other failure the rest of the line is dropped.
void writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

thread_local int t_refusals = 0;

}  // namespace

void MessageUtil::refusal(const char* format, ...) {
  ++t_refusals;
  va_list arguments;
  va_start(arguments, format);
  vmessage(format, arguments);
  va_end(arguments);
}

int MessageUtil::refusalsOfThisThread() { return t_refusals; }

void MessageUtil::message(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vmessage(format, arguments);
  va_end(arguments);
}

void MessageUtil::vmessage(const char* format, va_list arguments) {
  const std::size_t prefixLength = std::strlen(LOG_PREFIX);
  char stackLine[kLineBuffer];
  char* line = stackLine;

  va_list copy;
  // vsnprintf uses up the list it is given, so the first pass works on a copy and leaves the
  // arguments intact for a second pass.
  va_copy(copy, arguments);
  const int textLength = std::vsnprintf(stackLine + prefixLength, kLineBuffer - prefixLength,
                                        format, copy);
  va_end(copy);
  if (textLength < 0) return;
  // Prefix, text and newline: 11 + 100 + 1 = 112 for a text of 100 bytes. Texts over 1012 bytes do
  // not fit the stack buffer and are formatted again on the heap.
  const std::size_t total = prefixLength + static_cast<std::size_t>(textLength) + 1;
  if (total > kLineBuffer) {
    line = new char[total + 1];
    std::vsnprintf(line + prefixLength, static_cast<std::size_t>(textLength) + 1, format,
                   arguments);
  }
  std::memcpy(line, LOG_PREFIX, prefixLength);
  // The newline takes the place of the terminating null, so from here the line must be handled by
  // its length.
  line[total - 1] = '\n';

  // Anything that stdio still holds for standard error goes first.
  std::fflush(stderr);
  writeAll(STDERR_FILENO, line, total);
  if (line != stackLine) delete[] line;
}

FILE* MessageUtil::openDebugFile(const char* path) {
  int fd;
  do {
    // Non-blocking, so that a FIFO planted at the path cannot hang the VM.
    fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;

  struct stat status;
  // Checks the open descriptor and not the path, so the file checked is the file written.
  // Truncation waits for the check, which is why open() has no O_TRUNC.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  ::fchmod(fd, 0600);
  // Non-blocking mode was needed only for the open; later writes are to block normally.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  FILE* file = ::fdopen(fd, "w");
  // After a successful fdopen the stream owns the descriptor; only on failure must it be closed
  // here.
  if (file == nullptr) ::close(fd);
  return file;
}

void MessageUtil::setDebugFilePath(const char* path) {
  // Keeps the pointer, not a copy, so the text must outlive its use by getDebugFile().
  if (s_debugFile == nullptr) s_debugFilePath = path;
}

FILE* MessageUtil::getDebugFile() {
  if (s_debugFile == nullptr) {
    s_debugFile = openDebugFile(s_debugFilePath);
    if (s_debugFile != nullptr) message("writing debug output to %s.", s_debugFilePath);
  }
  return s_debugFile;
}

void MessageUtil::debugOut(const char* format, ...) {
  FILE* file = getDebugFile();
  if (file == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file, format, arguments);
  va_end(arguments);
  std::fflush(file);
}
