/*
 * Plays the answering side of a single connection on its own thread. The constructor binds and
 * listens before it starts that thread, so the port is known and a client can connect as soon as
 * it returns. The thread accepts, goes through the handshake and then serves one frame after
 * another until a step returns false, which closes the connection. Replies are put together in
 * byte vectors and sent whole. The thread fills the records without a lock, so a test has to call
 * join() before it reads them.
 */
#include "FakeAgent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

namespace fake {

void putU1(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }

void putU2(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void putU4(std::vector<uint8_t>& out, uint32_t v) {
  putU2(out, static_cast<uint16_t>(v >> 16));
  putU2(out, static_cast<uint16_t>(v));
}

void putS8(std::vector<uint8_t>& out, int64_t v) {
  putU4(out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  putU4(out, static_cast<uint32_t>(v));
}

void putString(std::vector<uint8_t>& out, const std::string& text) {
  // The length goes out in two bytes, so the text must not exceed 65535 bytes.
  putU2(out, static_cast<uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Fields follow each other without tags, so their order and widths are the format itself.
std::vector<uint8_t> StateReply::encode() const {
  std::vector<uint8_t> out;
  putU4(out, state);
  for (uint8_t flag : headerFlags) putU1(out, flag);
  putString(out, info1);
  putString(out, info2);
  putS8(out, snapshotTime);
  putS8(out, saveTime);
  putS8(out, vmStartTimeSeconds);
  putU4(out, collectionMethod);
  putU1(out, arrayAllocations);
  putS8(out, vmIdentifier);
  putString(out, tempFile);
  return out;
}

namespace {

constexpr int kTimeoutMs = 10000;

}  // namespace

FakeAgent::FakeAgent(Script script) : script_(std::move(script)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reports below; tests running side
  // by side do not collide.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 1) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // After a failed setup no thread runs and port() stays 0; join() then returns at once.
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeAgent::~FakeAgent() {
  // The thread polls and accepts on the listening socket, so it must have ended before that is
  // closed.
  join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
  }
}

void FakeAgent::join() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

void FakeAgent::serve() {
  pollfd waiting{listenFd_, POLLIN, 0};
  // Gives up after ten seconds, so join() also returns when no client ever connects.
  if (::poll(&waiting, 1, kTimeoutMs) != 1) {
    return;
  }
  clientFd_ = ::accept(listenFd_, nullptr, nullptr);
  if (clientFd_ < 0) {
    return;
  }
  timeval timeout{kTimeoutMs / 1000, 0};
  // A silent client makes recv fail after the same ten seconds, which readExact reports like a
  // closed connection.
  setsockopt(clientFd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const int on = 1;
  // Acknowledgements are single bytes; without this they could be held back to be joined with
  // later data.
  setsockopt(clientFd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (handshake()) {
    while (serveFrame()) {
    }
  }
  ::close(clientFd_);
  clientFd_ = -1;
}

// recv may deliver fewer bytes than asked, so it is repeated until all are there. A size of 0
// succeeds without a call, as an empty payload needs.
bool FakeAgent::readExact(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(clientFd_, out + done, size - done, 0);
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool FakeAgent::readU4(uint32_t& value) {
  uint8_t b[4];
  if (!readExact(b, 4)) {
    return false;
  }
  value = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  return true;
}

bool FakeAgent::send(const std::vector<uint8_t>& bytes) {
  // A partly sent reply counts as failure. MSG_NOSIGNAL turns a write to a closed connection into
  // an error instead of a signal that would end the test process.
  return ::send(clientFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool FakeAgent::handshake() {
  uint8_t opening[8];
  if (!readExact(opening, 8)) {
    return false;
  }
  // Recorded before the check, so that a test can also look at a wrong opening.
  handshake_.assign(opening, opening + 8);
  const uint8_t expected[8] = {0, 0, 0, 31, 0, 0, 0, 0};
  if (std::memcmp(opening, expected, 8) != 0 || !send(script_.handshakeAnswer)) {
    return false;
  }
  // A peer that answers otherwise is not an agent this client may talk to: it hangs up.
  const std::vector<uint8_t> agentAnswer{0xCA, 0xFE, 0xD0, 0x0D, 0x00, 0x02, '3', '7'};
  if (script_.handshakeAnswer != agentAnswer) {
    return false;
  }
  uint8_t echo[4];
  if (!readExact(echo, 4)) {
    return false;
  }
  handshake_.insert(handshake_.end(), echo, echo + 4);
  const uint8_t magic[4] = {0xCA, 0xFE, 0xD0, 0x0D};
  handshakeCompleted_ = std::memcmp(echo, magic, 4) == 0;
  return handshakeCompleted_;
}

std::vector<uint8_t> FakeAgent::header(uint32_t code, uint32_t requestId) const {
  std::vector<uint8_t> out;
  putS8(out, script_.vmStartTime);
  putU4(out, code);
  putS8(out, script_.currentTime);
  putU4(out, script_.replyRequestId ? script_.replyRequestId(requestId) : requestId);
  return out;
}

// Skips input after a refused frame up to a byte 1 that comes after more than 900 zeros. Other
// bytes are ignored and do not reset the count: 901 zeros and a 1 end it, while after 900 zeros
// the 1 is passed over.
bool FakeAgent::recover() {
  recoveries_++;
  int zeros = 0;
  uint8_t b = 0;
  while (readExact(&b, 1)) {
    if (b == 0) {
      zeros++;
    } else if (b == 1 && zeros > 900) {
      return true;
    }
  }
  return false;
}

bool FakeAgent::serveFrame() {
  Frame frame;
  if (!readU4(frame.code) || !readU4(frame.requestId)) {
    return false;
  }
  codes_.push_back(frame.code);
  if (frame.code == 0) {
    endedByCloseCode_ = true;
    return false;
  }
  // Codes 2 and 76 are answered before any sizes are read, because their requests end after the
  // request id.
  if (frame.code == 2) {
    std::vector<uint8_t> out = header(frame.code, frame.requestId);
    putU4(out, 8);
    const uint64_t one = 1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&one);
    out.insert(out.end(), bytes, bytes + 8);
    return send(out);
  }
  if (frame.code == 76) {
    std::vector<uint8_t> out = header(frame.code, frame.requestId);
    putString(out, script_.versionInfo);
    putU1(out, 0);
    return send(out);
  }
  for (int32_t& size : frame.sizes) {
    uint32_t value = 0;
    if (!readU4(value)) {
      return false;
    }
    size = static_cast<int32_t>(value);
  }
  const int32_t* s = frame.sizes;
  // The size arrives three times and two equal copies decide: 12, 99, 12 gives 12 by the first
  // test, and 99, 12, 12 gives 12 from s[1].
  const bool sizesAgree = s[0] == s[1] || s[0] == s[2] || s[1] == s[2];
  const int32_t size = (s[0] == s[1] || s[0] == s[2]) ? s[0] : s[1];
  // The limit of 1 << 24 bytes, 16 MiB, keeps a damaged size from causing a huge allocation below.
  const bool sizeUsable = sizesAgree && size >= 0 && size <= (1 << 24);
  if (!send({static_cast<uint8_t>(sizeUsable ? 0 : 1)})) {
    return false;
  }
  if (!sizeUsable) {
    // A frame refused for its sizes is listed too, with no payload and accepted still false.
    frames_.push_back(frame);
    return recover();
  }
  frame.payload.resize(static_cast<size_t>(size));
  if (!readU4(frame.crc) || !readExact(frame.payload.data(), frame.payload.size())) {
    return false;
  }
  const uLong computed = frame.payload.empty() ? 0 : ::crc32(0, frame.payload.data(), static_cast<uInt>(frame.payload.size()));
  frame.accepted = computed == frame.crc;
  frames_.push_back(frame);
  if (!send({static_cast<uint8_t>(frame.accepted ? 0 : 1)})) {
    return false;
  }
  if (!frame.accepted) {
    return recover();
  }
  std::vector<uint8_t> out = header(frame.code, frame.requestId);
  if (script_.handler) {
    std::vector<uint8_t> data = script_.handler(frame);
    out.insert(out.end(), data.begin(), data.end());
  }
  if (script_.omitTrailer) {
    // The reply goes out without its end, and false then closes the connection, so the client
    // meets the end of stream in mid-answer.
    send(out);
    return false;
  }
  const auto* trailer = reinterpret_cast<const uint8_t*>(&script_.trailer);
  out.insert(out.end(), trailer, trailer + 8);
  return send(out);
}

}  // namespace fake
