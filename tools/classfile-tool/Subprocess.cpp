/*
 * Starts a child process with posix_spawn, optionally collects its standard output through a pipe,
 * and turns its wait status into a single int. The pipe is drained before waitpid, since a child
 * blocked on a full pipe would never exit.
 */
#include "Subprocess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace subprocess {

int run(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  // The pointers borrow from argv's strings, which must stay unchanged until the spawn.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  }
  pid_t pid;
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    // The parent's write end must be closed before reading, or read would never report end of
    // file.
    close(pipeFds[1]);
    if (spawned == 0) {
      output->clear();
      char buffer[65536];
      ssize_t n;
      while ((n = read(pipeFds[0], buffer, sizeof(buffer))) != 0) {
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        output->append(buffer, static_cast<size_t>(n));
      }
    }
    close(pipeFds[0]);
  }
  if (spawned != 0) return -1;
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace subprocess
