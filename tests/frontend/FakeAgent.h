// The agent's side of the front-end protocol, as a test double: a thread that
// listens on 127.0.0.1, takes one connection, answers the handshake and serves
// request frames (acknowledgement bytes, CRC-32 check, recovery after a bad
// frame, reply header, handler data, end-of-reply trailer). It encodes its bytes
// itself, so that it shares no code with the client under test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fake {

// Big-endian helpers of the fake, independent of the client's codec.
void putU1(std::vector<uint8_t>& out, uint8_t v);
void putU2(std::vector<uint8_t>& out, uint16_t v);
void putU4(std::vector<uint8_t>& out, uint32_t v);
void putS8(std::vector<uint8_t>& out, int64_t v);
void putString(std::vector<uint8_t>& out, const std::string& text);

// The data of a state answer (command 44) as the agent writes it.
struct StateReply {
  uint32_t state = 2;
  uint8_t headerFlags[3] = {0, 0, 0};
  std::string info1;
  std::string info2 = "1.4";
  int64_t snapshotTime = 0;
  int64_t saveTime = 0;
  int64_t vmStartTimeSeconds = 1700000000;
  uint32_t collectionMethod = 3;
  uint8_t arrayAllocations = 1;
  int64_t vmIdentifier = 0;
  std::string tempFile;

  std::vector<uint8_t> encode() const;
};

class FakeAgent {
 public:
  struct Frame {
    uint32_t code = 0;
    uint32_t requestId = 0;
    int32_t sizes[3] = {0, 0, 0};
    uint32_t crc = 0;
    std::vector<uint8_t> payload;
    bool accepted = false;
  };

  // The reply data for an accepted frame.
  using Handler = std::function<std::vector<uint8_t>(const Frame&)>;

  struct Script {
    std::vector<uint8_t> handshakeAnswer{0xCA, 0xFE, 0xD0, 0x0D, 0x00, 0x02, '3', '7'};
    Handler handler;  // none: no reply data
    int64_t vmStartTime = -1;
    int64_t currentTime = 123456789;
    uint64_t trailer = 0xCAFED00DCAFED00DULL;  // written in this machine's byte order
    bool omitTrailer = false;                   // close instead of sending the trailer
    std::function<uint32_t(uint32_t)> replyRequestId;  // none: the request's id
    std::string versionInfo = "1.4";
  };

  explicit FakeAgent(Script script);
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  uint16_t port() const { return port_; }

  // Waits until the connection has ended; the records below are complete then.
  void join();

  // The bytes the client sent during the handshake (opening words and echo).
  const std::vector<uint8_t>& handshakeReceived() const { return handshake_; }
  bool handshakeCompleted() const { return handshakeCompleted_; }
  // Frames with sizes and payload, in order (codes 0, 2 and 76 are not listed).
  const std::vector<Frame>& frames() const { return frames_; }
  std::vector<uint32_t> codes() const { return codes_; }  // every code received, in order
  int recoveries() const { return recoveries_; }
  bool endedByCloseCode() const { return endedByCloseCode_; }

 private:
  void serve();
  bool handshake();
  bool serveFrame();
  bool recover();
  bool readExact(uint8_t* out, size_t size);
  bool readU4(uint32_t& value);
  bool send(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> header(uint32_t code, uint32_t requestId) const;

  Script script_;
  int listenFd_ = -1;
  int clientFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;

  std::vector<uint8_t> handshake_;
  bool handshakeCompleted_ = false;
  std::vector<Frame> frames_;
  std::vector<uint32_t> codes_;
  int recoveries_ = 0;
  bool endedByCloseCode_ = false;
};

}  // namespace fake
