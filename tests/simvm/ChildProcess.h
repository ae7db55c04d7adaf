// A child process for the host tests: its standard output and error go to
// one pipe, read by a thread of the test.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simvm {

class ChildProcess {
 public:
  ~ChildProcess();
  bool start(const std::vector<std::string>& argv);
  // True once the output holds the text; false after the timeout.
  bool waitForOutput(const std::string& text, int ms);
  // The exit status (128 + signal for a signal), or -1 when the child still
  // runs after the timeout (it is killed then).
  int wait(int ms);
  bool running();
  void signal(int sig);
  std::string output();
  pid_t pid() const { return pid_; }  // -1 before start

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool eof_ = false;
};

}  // namespace simvm
