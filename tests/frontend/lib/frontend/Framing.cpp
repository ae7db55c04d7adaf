/*
 * Builds the bytes of requests and takes replies apart. A request is produced as head and tail so
 * that a sender can wait for an acknowledgement between them, or as both joined. A reply is read
 * as header, body and trailer from one source, each step starting where the one before stopped.
 */
#include "frontend/Framing.h"

#include <cstring>

#include "frontend/Crc32.h"
#include "frontend/Protocol.h"

namespace frontend {

RequestFrame RequestFrame::make(uint32_t code, uint32_t requestId, std::vector<uint8_t> payload) {
  RequestFrame frame;
  frame.code = code;
  frame.requestId = requestId;
  const auto size = static_cast<int32_t>(payload.size());
  frame.sizes[0] = frame.sizes[1] = frame.sizes[2] = size;
  frame.crc = crc32(payload.data(), payload.size());
  // The move comes last because the size and the CRC are taken from the payload while it is still
  // in place.
  frame.payload = std::move(payload);
  return frame;
}

std::vector<uint8_t> RequestFrame::head() const {
  WireWriter out;
  out.u4(code).u4(requestId);
  if (hasPayload(code)) {
    out.s4(sizes[0]).s4(sizes[1]).s4(sizes[2]);
  }
  return out.bytes();
}

std::vector<uint8_t> RequestFrame::tail() const {
  WireWriter out;
  // Must be the same test as in head(): for code 2 the head is 8 bytes and the tail is empty.
  if (hasPayload(code)) {
    out.u4(crc).raw(payload);
  }
  return out.bytes();
}

std::vector<uint8_t> RequestFrame::bytes() const {
  std::vector<uint8_t> all = head();
  std::vector<uint8_t> rest = tail();
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

ReplyHeader ReplyHeader::read(WireReader& in) {
  ReplyHeader header;
  header.vmStartTime = in.s8();
  header.code = in.u4();
  header.currentTime = in.s8();
  header.requestId = in.u4();
  return header;
}

namespace {

// Reads single bytes so that nothing behind the trailer is consumed. A body of 5 bytes returns
// after the 13th byte, with the 8 trailer bytes cut off again.
bool readUntilTrailer(ByteSource& in, std::vector<uint8_t>& body) {
  uint8_t trailer[8];
  std::memcpy(trailer, &kEndOfReply, 8);
  uint8_t b = 0;
  while (in.readExact(&b, 1)) {
    body.push_back(b);
    if (body.size() >= 8 && std::memcmp(body.data() + body.size() - 8, trailer, 8) == 0) {
      body.resize(body.size() - 8);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Reply> readReply(ByteSource& in, uint32_t code, uint32_t requestId, const BodyReader* body,
                               std::string& error) {
  Reply reply;
  WireReader headerIn(in);
  reply.header = ReplyHeader::read(headerIn);
  if (headerIn.failed()) {
    error = "no reply header";
    return std::nullopt;
  }
  // A mismatch returns before any of the body is read, so the source is left just behind the
  // header.
  if (reply.header.code != code || reply.header.requestId != requestId) {
    error = "reply header names code " + std::to_string(reply.header.code) + " and request " +
            std::to_string(reply.header.requestId) + ", expected code " + std::to_string(code) + " and request " +
            std::to_string(requestId);
    return std::nullopt;
  }
  if (body == nullptr) {
    if (!readUntilTrailer(in, reply.body)) {
      error = "reply ended before its end-of-reply trailer";
      return std::nullopt;
    }
    return reply;
  }
  // The body reader works through a recorder, which leaves the raw bytes it consumed for
  // reply.body, filled even when decoding fails.
  RecordingSource recorded(in);
  WireReader bodyIn(recorded);
  const bool decoded = (*body)(bodyIn) && !bodyIn.failed();
  reply.body = std::move(recorded.bytes());
  if (!decoded) {
    error = "reply body of code " + std::to_string(code) + " is incomplete or malformed";
    return std::nullopt;
  }
  // Read from the source itself, so the trailer stays out of the recorded body. A body reader that
  // stops a byte early or late shifts these 8 bytes and normally fails the comparison.
  WireReader trailerIn(in);
  const uint64_t trailer = trailerIn.native8();
  if (trailerIn.failed() || trailer != kEndOfReply) {
    error = "reply of code " + std::to_string(code) + " does not end with the end-of-reply trailer";
    return std::nullopt;
  }
  return reply;
}

}  // namespace frontend
