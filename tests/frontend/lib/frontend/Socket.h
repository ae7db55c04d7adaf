// A blocking TCP connection with a receive timeout, as a byte source for readers.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/Wire.h"

namespace frontend {

class SocketConnection : public ByteSource {
 public:
  SocketConnection() = default;
  ~SocketConnection() override;
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  // Connects to an IPv4 address; reads that wait longer than the timeout fail.
  bool connect(const std::string& host, uint16_t port, int timeoutMs);
  bool readExact(uint8_t* out, size_t size) override;
  bool writeAll(const uint8_t* data, size_t size);
  void close();

  bool isOpen() const { return fd_ >= 0; }
  // What went wrong in the last failed call.
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what);

  int fd_ = -1;
  std::string error_;
};

}  // namespace frontend
