/*
 * Creates uniquely named temporary files and directories. pattern() joins the directory, a
 * shortened prefix and six X characters, which the C library replaces with a unique ending. An
 * empty pattern means that no directory was found, and the creating functions leave the path empty
 * when they fail.
 */
#include "shared/TempFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

const size_t PREFIX_LENGTH = 5;  // the part of a prefix that tempnam keeps

bool isDirectory(const char* path) {
  struct stat info;
  return path != nullptr && *path != '\0' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// A writable copy of the pattern, as mkostemp and mkdtemp want it.
std::vector<char> patternBuffer(const char* prefix) {
  const std::string text = TempFile::pattern(prefix);
  // The terminator is copied too, so an empty pattern gives size 1, which callers test for.
  return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

}  // namespace

std::string TempFile::directory() {
  // secure_getenv yields null in a set-user-ID process, and the search then moves on to P_tmpdir.
  const char* fromEnvironment = secure_getenv("TMPDIR");
  if (isDirectory(fromEnvironment)) {
    return fromEnvironment;
  }
  if (isDirectory(P_tmpdir)) {
    return P_tmpdir;
  }
  if (isDirectory("/tmp")) {
    return "/tmp";
  }
  return std::string();
}

std::string TempFile::pattern(const char* prefix) {
  std::string text = directory();
  if (text.empty()) {
    return text;
  }
  if (text[text.size() - 1] != '/') {
    text += '/';
  }
  const std::string given = prefix != nullptr ? prefix : "";
  // In /tmp, the prefix "kmvdata" gives "/tmp/kmvdaXXXXXX".
  text += given.empty() ? std::string("file") : given.substr(0, PREFIX_LENGTH);
  text += "XXXXXX";
  return text;
}

int TempFile::create(const char* prefix, mode_t mode, std::string* path) {
  path->clear();
  std::vector<char> name = patternBuffer(prefix);
  if (name.size() <= 1) {
    return -1;
  }
  // mkostemp opens with O_CREAT|O_EXCL and mode 0600, and tries other names
  // on a clash.
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  // fchmod ignores the umask, so the file gets exactly this mode.
  if (mode != 0600 && fchmod(fd, mode) != 0) {
    close(fd);
    unlink(name.data());
    return -1;
  }
  path->assign(name.data());
  return fd;
}

FILE* TempFile::open(const char* prefix, mode_t mode, const char* streamMode, std::string* path) {
  const int fd = create(prefix, mode, path);
  if (fd < 0) {
    return nullptr;
  }
  FILE* stream = fdopen(fd, streamMode);
  if (stream == nullptr) {
    // A failed fdopen leaves the descriptor open, so it is closed here and the new file removed.
    close(fd);
    unlink(path->c_str());
    path->clear();
  }
  return stream;
}

bool TempFile::createDirectory(const char* prefix, std::string* path) {
  path->clear();
  std::vector<char> name = patternBuffer(prefix);
  if (name.size() <= 1 || mkdtemp(name.data()) == nullptr) {
    return false;
  }
  path->assign(name.data());
  return true;
}
