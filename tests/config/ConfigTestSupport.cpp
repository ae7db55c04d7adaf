/*
 * Captures what code writes to file descriptors 1 and 2 and provides files, directories and
 * environment variables that undo themselves. A capture points the descriptor at a scratch file,
 * runs the body, then restores the descriptor and reads the file back, so output written below the
 * stdio layer is caught too. The child variant redirects before it forks, which lets the parent
 * read what the child wrote. The scratch directory and environment classes do their undoing in
 * destructors, so declaration order decides what is undone first.
 */
#include "ConfigTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace configtest {

namespace {

// A file descriptor saved and redirected into an unlinked scratch file.
class Redirect {
 public:
  explicit Redirect(int fd) : fd_(fd) {
    // Text still buffered belongs to the old target and must leave before the descriptor changes;
    // it would otherwise land in the capture.
    fflush(nullptr);
    std::string name = ::testing::TempDir() + "configtest.XXXXXX";
    file_ = mkstemp(&name[0]);
    // The name can go at once, because the open descriptor keeps the file alive until it is
    // closed.
    unlink(name.c_str());
    saved_ = dup(fd_);
    dup2(file_, fd_);
  }
  std::string finish() {
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    std::string text;
    // Duplicated descriptors share one offset, also across fork, so it stands behind the last
    // write until it is rewound.
    lseek(file_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(file_, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(file_);
    return text;
  }

 private:
  int fd_;
  int file_;
  int saved_;
};

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

ChildResult runInChild(const std::function<void()>& body) {
  Redirect err(2);
  Redirect out(1);
  ChildResult result;
  pid_t child = fork();
  if (child == 0) {
    body();
    // _exit skips the stdio flush as well as the exit handlers and static destructors inherited
    // from the test process, so buffered output must be flushed by hand.
    fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  result.out = out.finish();
  result.err = err.finish();
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string captureStderr(const std::function<void()>& body) {
  Redirect err(2);
  body();
  return err.finish();
}

std::string captureStdout(const std::function<void()>& body) {
  Redirect out(1);
  body();
  return out.finish();
}

std::vector<std::string> logLines(const std::string& text) {
  static const std::string prefix = "Kelmorant> ";
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    lines.push_back(line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size())
                                                               : line);
  }
  return lines;
}

ScratchDir::ScratchDir() {
  std::string name = ::testing::TempDir() + "configtest-dir.XXXXXX";
  path_ = mkdtemp(&name[0]);
}

// FTW_DEPTH visits the contents before their directory, which remove needs to find empty; FTW_PHYS
// keeps the walk from following symbolic links out of the tree.
ScratchDir::~ScratchDir() { nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

std::string ScratchDir::write(const std::string& name, const std::string& content) const {
  const std::string path = path_ + "/" + name;
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    std::string dir = path_;
    std::istringstream parts(name.substr(0, slash));
    std::string part;
    while (std::getline(parts, part, '/')) {
      dir += "/" + part;
      // For "a/b/c.xml" this makes a, then a/b. An existing directory just makes mkdir fail, so
      // several files can share one.
      mkdir(dir.c_str(), 0700);
    }
  }
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  DIR* dir = opendir(path_.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

int fileMode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  had_ = old != nullptr;
  // Copied because a later setenv may invalidate the pointer getenv returned.
  if (had_) old_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace configtest
