/*
 * Runs a program with its output captured through a pipe. After start, a reader thread appends to
 * output_ and wakes waitForOutput until the pipe ends. Whichever of wait and running first sees
 * the exit stores the status and sets reaped_, which keeps the pid from being waited for or
 * signalled again.
 */
#include "simvm/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace simvm {

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The reader uses fd_, so it must end before the descriptor is closed.
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
}

bool ChildProcess::start(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    execv(args[0], args.data());
    // Reached only when execv fails; wait then reports 127.
    _exit(127);
  }
  // While the parent held this write end, the reader would never see the end of the pipe.
  close(fds[1]);
  fd_ = fds[0];
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      // The blocking read stays outside the lock, so output() and waitForOutput can proceed
      // meanwhile.
      ssize_t n = read(fd_, buf, sizeof buf);
      std::lock_guard<std::mutex> lock(mutex_);
      if (n <= 0) {
        eof_ = true;
        changed_.notify_all();
        return;
      }
      output_.append(buf, n);
      changed_.notify_all();
    }
  });
  return true;
}

bool ChildProcess::waitForOutput(const std::string& text, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The end of output also stops the wait early, so the text is looked up again.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return output_.find(text) != std::string::npos || eof_; }) &&
         output_.find(text) != std::string::npos;
}

int ChildProcess::wait(int ms) {
  if (reaped_) return status_;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Joining first makes output() complete by the time the status is returned.
      if (reader_.joinable()) reader_.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      reaped_ = true;
      if (reader_.joinable()) reader_.join();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ChildProcess::running() {
  if (reaped_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

std::string ChildProcess::output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

}  // namespace simvm
