// Helpers of the configuration tests: capturing what the agent logs, running
// code that may end the process in a child, scratch directories and files.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace configtest {

// What a child process left behind.
struct ChildResult {
  int exitStatus = -1;  // the exit status, or -1 when the child did not exit normally
  std::string err;      // everything it wrote to standard error
  std::string out;      // everything it wrote to standard output
};

// Runs `body` in a forked child with standard error and output captured; a
// body that returns exits with status 0.
ChildResult runInChild(const std::function<void()>& body);

// Runs `body` in this process and returns what it wrote to standard error.
std::string captureStderr(const std::function<void()>& body);
// The same for standard output.
std::string captureStdout(const std::function<void()>& body);

// The agent's log lines of a captured text, without the "Kelmorant> " prefix.
std::vector<std::string> logLines(const std::string& text);

// A fresh directory, removed with its content when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file below the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;
  // Names of the entries of the directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
int fileMode(const std::string& path);  // permission bits, -1 when absent

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_;
};

}  // namespace configtest
