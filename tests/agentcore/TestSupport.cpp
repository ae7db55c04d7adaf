/*
 * Gives the tests what they need from the operating system: a redirected standard error, loopback
 * sockets, polling, directory listings and forked children. The log helpers build on each other: a
 * capture sends descriptor 2 to a file, text() reads that file afresh, and agentLinesOf() filters
 * it. Waiting goes through eventually(), which repeats a condition until a deadline. Descriptor 2,
 * the signal disposition and the file-size limit belong to the whole process, so changes to them
 * reach beyond the calling object.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace agentcoretest {

namespace {
// The trailing blank belongs to the prefix, so the cut lines start with the message itself.
const char* const AGENT_PREFIX = "Kelmorant> ";
}

LogCapture::LogCapture() {
  // Process id and object address keep captures of parallel test processes, and several captures
  // in one process, in separate files.
  path_ = ::testing::TempDir() + "agentcore_log_" + std::to_string(getpid()) + "_" +
          std::to_string(reinterpret_cast<uintptr_t>(this)) + ".txt";
  // Text buffered before the switch still goes to the old target.
  fflush(stderr);
  savedFd_ = dup(2);
  // With O_APPEND each write lands at the current end of the file. If the open fails, standard
  // error stays where it was and nothing is captured.
  int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (fd >= 0) {
    dup2(fd, 2);
    close(fd);
  }
}

LogCapture::~LogCapture() {
  fflush(stderr);
  // Puts back the target found at construction, so nested captures must be destroyed in reverse
  // order.
  if (savedFd_ >= 0) {
    dup2(savedFd_, 2);
    close(savedFd_);
  }
  unlink(path_.c_str());
}

std::string LogCapture::text() const {
  std::ifstream in(path_);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> agentLinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  const std::string prefix = AGENT_PREFIX;
  for (std::string line; std::getline(in, line);) {
    // The prefix may stand anywhere in the line; what precedes it is dropped along with it.
    size_t at = line.find(prefix);
    if (at != std::string::npos) lines.push_back(line.substr(at + prefix.size()));
  }
  return lines;
}

std::vector<std::string> LogCapture::agentLines() const { return agentLinesOf(text()); }

bool LogCapture::waitFor(const std::string& wanted, int ms) const {
  return eventually([&] { return text().find(wanted) != std::string::npos; }, ms);
}

int LogCapture::count(const std::string& agentLine) const {
  const std::vector<std::string> lines = agentLines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), agentLine));
}

// Port 0 lets the system choose. The caller owns the returned descriptor; on failure the result is
// -1 and *port is left untouched.
int listeningSocket(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 10) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  // The chosen number is known only after bind, so it is read back from the socket.
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// Binds a listening socket to learn a port and closes it again; 0 means that no socket could be
// set up.
int freePort() {
  int port = 0;
  int fd = listeningSocket(&port);
  if (fd >= 0) close(fd);
  return port;
}

bool canConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// The last check after the deadline counts a condition that came true during the final sleep, and
// makes a timeout of 0 test once. The steady clock keeps changes of the system time out of the
// wait.
bool eventually(const std::function<bool()>& condition, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

std::string makeTempDir(const std::string& tag) {
  std::string pattern = ::testing::TempDir() + "agentcore_" + tag + "_XXXXXX";
  // mkdtemp overwrites the six X in place, so it needs a writable, null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return std::string();
  return std::string(name.data());
}

// A directory that cannot be opened gives the same empty list as an empty one. The names are
// sorted because readdir promises no order.
std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

int openDescriptors() {
  // The directory's own descriptor is among them, whatever the moment.
  return static_cast<int>(listDir("/proc/self/fd").size());
}

int indexOf(const std::vector<std::string>& lines, const std::string& text, int from) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  return -1;
}

// The blank after the method keeps demo.Main.main from matching demo.Main.mainLoop, and deeper
// lines fail because they start with more than two blanks.
std::vector<unsigned long> topLevelInvocations(const std::string& treeText, const std::string& method) {
  // A top-level line: two blanks, the method, its share and time, "N inv.".
  const std::string start = "  " + method + " ";
  const std::string end = " inv.";
  std::vector<unsigned long> counts;
  std::istringstream lines(treeText);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(start, 0) != 0 || line.size() < end.size() ||
        line.compare(line.size() - end.size(), end.size(), end) != 0)
      continue;
    // For a line ending in "ms 12 inv." the search starts at the 2, just before " inv.", and finds
    // the blank in front of 12; the substring is then the two digits.
    const size_t digits = line.find_last_of(' ', line.size() - end.size() - 1) + 1;
    counts.push_back(std::stoul(line.substr(digits, line.size() - end.size() - digits)));
  }
  return counts;
}

// A failure the current test recorded before the fork is copied into the child and makes the
// answer false as well.
bool passesInChild(const std::function<void()>& body) {
  // Output buffered now would be written twice, by the child and the parent.
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (child == 0) {
    body();
    fflush(stdout);
    fflush(stderr);
    // No exit handlers: the child's copy of the test state is not the
    // parent's, and a VM the child created is left as it is.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  // A child ended by a signal, for instance by a crash, counts as not passed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Only the soft limit changes; the hard one stays, so liftFileSizeLimit() can raise the soft limit
// again without privileges.
bool limitFileSize(long long bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  if (limit.rlim_max != RLIM_INFINITY && static_cast<rlim_t>(bytes) > limit.rlim_max) return false;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  signal(SIGXFSZ, SIG_IGN);
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// SIGXFSZ stays ignored after this.
bool liftFileSizeLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace agentcoretest
