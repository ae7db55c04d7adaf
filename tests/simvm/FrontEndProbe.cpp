/*
 * Answers from the kernel's socket tables, read afresh on each call. The inode numbers behind this
 * process's descriptors pick its own rows out of the IPv4 and IPv6 tables, which also list other
 * processes' sockets. A table that cannot be opened counts as empty.
 */
#include "simvm/FrontEndProbe.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace simvm {

namespace {

constexpr int kEstablished = 0x01;
constexpr int kListen = 0x0A;

struct TcpSocket {
  unsigned localPort = 0;
  int state = 0;
  unsigned long inode = 0;
};

std::set<unsigned long> ownSocketInodes() {
  std::set<unsigned long> out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    char target[64];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    // readlink writes no terminator, which is why one byte of the buffer was held back.
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1) out.insert(inode);
  }
  closedir(dir);
  return out;
}

void readTable(const char* path, std::vector<TcpSocket>* out) {
  FILE* f = std::fopen(path, "r");
  if (!f) return;
  char line[512];
  if (!std::fgets(line, sizeof line, f)) {  // header
    std::fclose(f);
    return;
  }
  while (std::fgets(line, sizeof line, f)) {
    char local[128], remote[128];
    unsigned state = 0;
    unsigned long inode = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line, " %*s %127s %127s %x %*s %*s %*s %*s %*s %lu", local, remote, &state, &inode) != 4)
      continue;
    const char* colon = std::strrchr(local, ':');
    if (!colon) continue;
    TcpSocket s;
    // The port is hexadecimal: "0100007F:2291" gives 0x2291 = 8849.
    s.localPort = static_cast<unsigned>(std::strtoul(colon + 1, nullptr, 16));
    s.state = static_cast<int>(state);
    s.inode = inode;
    out->push_back(s);
  }
  std::fclose(f);
}

}  // namespace

bool frontEndConnected() {
  std::set<unsigned long> own = ownSocketInodes();
  std::vector<TcpSocket> sockets;
  readTable("/proc/self/net/tcp", &sockets);
  readTable("/proc/self/net/tcp6", &sockets);
  // Listening ports are gathered in a pass of their own, since a connection's row may precede its
  // listener's. An accepted connection keeps the listener's local port, which tells it from the
  // process's outgoing connections.
  std::set<unsigned> listening;
  for (const TcpSocket& s : sockets)
    if (s.state == kListen && own.count(s.inode)) listening.insert(s.localPort);
  for (const TcpSocket& s : sockets)
    if (s.state == kEstablished && own.count(s.inode) && listening.count(s.localPort)) return true;
  return false;
}

}  // namespace simvm
