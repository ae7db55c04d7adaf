/*
 * Wraps one IPv4 TCP socket so that callers move exact byte counts or get false with a message in
 * error_. connect must succeed before data can move; fd_ is -1 whenever nothing is open, and the
 * transfer loops test it. A failed transfer does not close the socket and may have moved part of
 * the data, so the stream's position is then unknown to the caller.
 */
#include "frontend/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace frontend {

SocketConnection::~SocketConnection() { close(); }

bool SocketConnection::fail(const std::string& what) {
  error_ = what;
  return false;
}

bool SocketConnection::connect(const std::string& host, uint16_t port, int timeoutMs) {
  // Drops an earlier connection before its descriptor is overwritten, even if the new address
  // turns out to be invalid.
  close();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    return fail("not an IPv4 address: " + host);
  }
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) {
    return fail(std::string("cannot create a socket: ") + std::strerror(errno));
  }
  timeval timeout{};
  // 1500 ms becomes 1 s and 500000 us; 0 means waiting without limit.
  timeout.tv_sec = timeoutMs / 1000;
  timeout.tv_usec = (timeoutMs % 1000) * 1000;
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // Frames go out in small pieces that wait for acknowledgement bytes: no Nagle delay.
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Copied before close, which may change errno.
    std::string reason = std::strerror(errno);
    close();
    return fail("cannot connect to " + host + ":" + std::to_string(port) + ": " + reason);
  }
  return true;
}

bool SocketConnection::readExact(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (fd_ < 0) {
      return fail("connection is closed");
    }
    // recv may deliver only part, and the timeout applies to each call, so a slow but steady
    // sender can take longer in total.
    ssize_t n = ::recv(fd_, out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      return fail("the agent closed the connection");
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return fail("timed out waiting for the agent");
    } else if (errno != EINTR) {
      return fail(std::string("receive failed: ") + std::strerror(errno));
    }
  }
  return true;
}

bool SocketConnection::writeAll(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (fd_ < 0) {
      return fail("connection is closed");
    }
    // MSG_NOSIGNAL makes a broken connection an EPIPE error instead of a SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return fail(std::string("send failed: ") + std::strerror(errno));
    }
  }
  return true;
}

void SocketConnection::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace frontend
