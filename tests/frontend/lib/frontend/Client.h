// A test front end: one TCP connection to the agent, the handshake, request
// frames with their acknowledgement bytes, and replies with their trailer.
//
//   frontend::Client client;
//   if (!client.connect(port)) { ... client.error() ... }
//   auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false));
//
// Every answer type offers kCommand and read(WireReader&); adding a command means
// adding such a type under answers/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/Framing.h"
#include "frontend/Socket.h"
#include "frontend/answers/FramingAnswers.h"

namespace frontend {

class Client {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int timeoutMs = 10000;  // for every read
  };

  // What the agent answered to a frame's sizes and to its CRC-32 (0 accepted).
  struct Acks {
    bool sizesAccepted = false;
    bool crcAccepted = false;
    bool accepted() const { return sizesAccepted && crcAccepted; }
  };

  // Connects and runs the handshake.
  bool connect(uint16_t port, const Options& options);
  bool connect(uint16_t port) { return connect(port, Options()); }

  // The protocol version the agent announced ("37").
  const std::string& agentVersion() const { return agentVersion_; }

  // One command with a well-formed frame and a fresh request id. Without a body
  // reader the body is taken up to the trailer (see readReply).
  std::optional<Reply> request(uint32_t code, const std::vector<uint8_t>& payload = {},
                               const BodyReader* body = nullptr);

  // One command decoded by its answer type; `raw` receives the reply as sent.
  template <class Answer>
  std::optional<Answer> ask(const std::vector<uint8_t>& payload, Reply* raw = nullptr) {
    std::optional<Answer> answer;
    const BodyReader body = [&answer](WireReader& in) {
      answer = Answer::read(in);
      return answer.has_value();
    };
    std::optional<Reply> reply = request(Answer::kCommand, payload, &body);
    if (!reply) {
      return std::nullopt;
    }
    if (raw != nullptr) {
      *raw = std::move(*reply);
    }
    return answer;
  }

  // Codes 2 and 76: reply header and a fixed answer, without trailer.
  std::optional<ByteOrderAnswer> probeByteOrder(ReplyHeader* header = nullptr);
  std::optional<VersionAnswer> probeVersion(ReplyHeader* header = nullptr);

  // Code 0: the agent ends the connection; the socket is closed.
  bool close();

  // The pieces of `request`, for tests of the framing itself: sends a frame as
  // given, reading the acknowledgement bytes; after a rejected frame sends the
  // resynchronisation bytes, so that the connection can carry the next frame.
  std::optional<Acks> sendFrame(const RequestFrame& frame);
  std::optional<Reply> readReply(uint32_t code, uint32_t requestId, const BodyReader* body = nullptr);
  // More than 900 zero bytes and a byte 1: ends the agent's recovery.
  bool resynchronize();
  uint32_t takeRequestId() { return nextRequestId_++; }

  SocketConnection& connection() { return connection_; }
  // What went wrong in the last call that failed.
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what);
  bool handshake();
  template <class Answer>
  std::optional<Answer> probe(ReplyHeader* header);

  SocketConnection connection_;
  std::string agentVersion_;
  std::string error_;
  uint32_t nextRequestId_ = 1;
};

}  // namespace frontend
