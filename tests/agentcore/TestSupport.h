// Helpers of the agent-core tests: the agent's log lines (standard error)
// captured in-process, ports for the agent and listening sockets on
// 127.0.0.1, polling, temporary directories, and child processes for what
// must not touch the test process (a file-size limit).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace agentcoretest {

// Redirects the process's standard error into a file from construction on,
// so the agent's "Kelmorant> " lines can be read back.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written to standard error since construction.
  std::string text() const;
  // The agent's lines, without their "Kelmorant> " prefix, in order.
  std::vector<std::string> agentLines() const;
  // Polls until the text appears; false after the timeout.
  bool waitFor(const std::string& text, int ms = 10000) const;
  // How often a line equals the agent line exactly.
  int count(const std::string& agentLine) const;

 private:
  std::string path_;
  int savedFd_ = -1;
};

// The agent lines of a text (as LogCapture::agentLines).
std::vector<std::string> agentLinesOf(const std::string& text);

// A port no socket of this machine uses right now, for an agent's port=.
int freePort();
// A socket listening on 127.0.0.1 at a port the system picked; the port in *port.
int listeningSocket(int* port);
// Whether something accepts connections on 127.0.0.1:port.
bool canConnect(int port);

// Polls until the condition holds; false after the timeout.
bool eventually(const std::function<bool()>& condition, int ms = 10000);

// A new empty directory under the test's temporary directory.
std::string makeTempDir(const std::string& tag);
// The names in a directory (without "." and ".."), sorted.
std::vector<std::string> listDir(const std::string& path);
// The open descriptors of this process.
int openDescriptors();
// Where a text occurs in the lines, from `from` on; -1 when it does not.
int indexOf(const std::vector<std::string>& lines, const std::string& text, int from = 0);

// The invocation counts of the lines for `method` right below "all threads"
// in kelmorant-cli's tree text, in order; empty when there is none.
std::vector<unsigned long> topLevelInvocations(const std::string& treeText, const std::string& method);

// Runs the body in a child forked from this process and answers whether the
// child got through it without a test failure; the child's failures are
// printed as they happen. Fork only while this process runs no other thread
// (before any VM is created).
bool passesInChild(const std::function<void()>& body);
// Sets this process's soft limit on file size and ignores SIGXFSZ, so that a
// write past the limit fails with EFBIG, as on a full disk, instead of ending
// the process; false when the limit could not be set. For children only.
bool limitFileSize(long long bytes);
// Lifts the soft limit back to the hard one.
bool liftFileSizeLimit();

}  // namespace agentcoretest
