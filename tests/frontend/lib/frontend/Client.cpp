/*
 * Speaks the agent's protocol over one socket. connect() opens it and runs the handshake;
 * request() then builds a frame with a fresh id, sendFrame() sends it in two parts with an
 * acknowledgement after each, and readReply() takes the answer. A frame without payload skips the
 * acknowledgements. Failures end in fail(), which keeps the text for error(), while the caller
 * sees false or an empty optional. The calls share one byte stream, so a reply must be read before
 * the next request is sent.
 */
#include "frontend/Client.h"

#include "frontend/Protocol.h"

namespace frontend {

// Returns false so that bool methods can fail in one statement; those returning an optional call
// it and return nullopt. Success does not clear the text, so it is meaningful only after a failed
// call.
bool Client::fail(const std::string& what) {
  error_ = what;
  return false;
}

bool Client::connect(uint16_t port, const Options& options) {
  if (!connection_.connect(options.host, port, options.timeoutMs)) {
    return fail(connection_.error());
  }
  if (!handshake()) {
    // With the socket closed, a later close() returns at once and sends no close frame. The reason
    // set by handshake() stays in error_.
    connection_.close();
    return false;
  }
  return true;
}

bool Client::handshake() {
  const std::vector<uint8_t> opening = WireWriter().u4(kHandshakeCode).u4(0).bytes();
  if (!connection_.writeAll(opening.data(), opening.size())) {
    return fail("handshake: " + connection_.error());
  }
  WireReader in(connection_);
  const uint32_t magic = in.u4();
  const std::string version = in.string();
  // One check covers both reads and comes before the comparisons, so a connection cut short is not
  // reported as a wrong magic or version.
  if (in.failed()) {
    return fail("handshake: " + connection_.error());
  }
  if (magic != kMagic) {
    return fail("handshake: the peer is not a Kelmorant agent");
  }
  if (version != kProtocolVersion) {
    return fail("handshake: the agent speaks protocol version " + version + ", not " + kProtocolVersion);
  }
  agentVersion_ = version;
  const std::vector<uint8_t> echo = WireWriter().u4(kMagic).bytes();
  if (!connection_.writeAll(echo.data(), echo.size())) {
    return fail("handshake: " + connection_.error());
  }
  return true;
}

// An empty result means the exchange broke down. A result with a false flag means the agent
// refused the frame but the connection can carry another one.
std::optional<Client::Acks> Client::sendFrame(const RequestFrame& frame) {
  Acks acks;
  const std::vector<uint8_t> head = frame.head();
  if (!connection_.writeAll(head.data(), head.size())) {
    fail(connection_.error());
    return std::nullopt;
  }
  // No acknowledgement follows such a frame, so waiting for one would run into the timeout. Both
  // flags are set to make accepted() true.
  if (!hasPayload(frame.code)) {
    acks.sizesAccepted = acks.crcAccepted = true;
    return acks;
  }
  WireReader in(connection_);
  const uint8_t sizesAck = in.u1();
  // 0 accepts and 1 rejects; any other value means that the two sides are out of step.
  if (in.failed() || sizesAck > 1) {
    fail(in.failed() ? connection_.error() : "unexpected acknowledgement byte " + std::to_string(sizesAck));
    return std::nullopt;
  }
  acks.sizesAccepted = sizesAck == 0;
  if (!acks.sizesAccepted) {
    fail("the agent rejected the frame's sizes");
    // The payload is held back after rejected sizes. The text about the rejection stays in error_
    // unless resynchronising fails as well.
    return resynchronize() ? std::optional<Acks>(acks) : std::nullopt;
  }
  const std::vector<uint8_t> tail = frame.tail();
  if (!connection_.writeAll(tail.data(), tail.size())) {
    fail(connection_.error());
    return std::nullopt;
  }
  const uint8_t crcAck = in.u1();
  if (in.failed() || crcAck > 1) {
    fail(in.failed() ? connection_.error() : "unexpected acknowledgement byte " + std::to_string(crcAck));
    return std::nullopt;
  }
  acks.crcAccepted = crcAck == 0;
  if (!acks.crcAccepted) {
    fail("the agent rejected the frame's CRC-32");
    return resynchronize() ? std::optional<Acks>(acks) : std::nullopt;
  }
  return acks;
}

bool Client::resynchronize() {
  std::vector<uint8_t> bytes(kRecoveryZeros, 0);
  // The 1 has to come last, as it is what ends the recovery.
  bytes.push_back(1);
  if (!connection_.writeAll(bytes.data(), bytes.size())) {
    return fail(connection_.error());
  }
  return true;
}

std::optional<Reply> Client::readReply(uint32_t code, uint32_t requestId, const BodyReader* body) {
  std::string error;
  // The qualified name selects the free function; a plain readReply would look up this method.
  std::optional<Reply> reply = frontend::readReply(connection_, code, requestId, body, error);
  if (!reply) {
    fail(connection_.error().empty() ? error : error + " (" + connection_.error() + ")");
  }
  return reply;
}

std::optional<Reply> Client::request(uint32_t code, const std::vector<uint8_t>& payload, const BodyReader* body) {
  // Checked before an id is taken, so a refused code leaves the numbering untouched.
  if (!hasPayload(code)) {
    fail("code " + std::to_string(code) + " is answered by the framing: use its own call");
    return std::nullopt;
  }
  const RequestFrame frame = RequestFrame::make(code, takeRequestId(), payload);
  std::optional<Acks> acks = sendFrame(frame);
  if (!acks || !acks->accepted()) {
    return std::nullopt;
  }
  return readReply(frame.code, frame.requestId, body);
}

// Sends a payload-free frame and reads header and answer directly, expecting no trailer. The
// header is compared after the answer has been read, and the caller's copy is filled only on
// success.
template <class Answer>
std::optional<Answer> Client::probe(ReplyHeader* header) {
  const RequestFrame frame = RequestFrame::make(Answer::kCommand, takeRequestId());
  if (!sendFrame(frame)) {
    return std::nullopt;
  }
  WireReader in(connection_);
  const ReplyHeader got = ReplyHeader::read(in);
  std::optional<Answer> answer = Answer::read(in);
  if (in.failed() || !answer) {
    fail("incomplete answer to code " + std::to_string(Answer::kCommand) + ": " + connection_.error());
    return std::nullopt;
  }
  if (got.code != frame.code || got.requestId != frame.requestId) {
    fail("reply header names code " + std::to_string(got.code) + " and request " + std::to_string(got.requestId));
    return std::nullopt;
  }
  if (header != nullptr) {
    *header = got;
  }
  return answer;
}

std::optional<ByteOrderAnswer> Client::probeByteOrder(ReplyHeader* header) {
  return probe<ByteOrderAnswer>(header);
}

std::optional<VersionAnswer> Client::probeVersion(ReplyHeader* header) { return probe<VersionAnswer>(header); }

// Closing twice is harmless and returns true. The socket is closed even if the close frame could
// not be sent, and the result tells whether it was.
bool Client::close() {
  if (!connection_.isOpen()) {
    return true;
  }
  const bool sent = sendFrame(RequestFrame::make(kCloseCode, takeRequestId())).has_value();
  connection_.close();
  return sent;
}

}  // namespace frontend
