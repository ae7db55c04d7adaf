// Request frames and replies of the front-end protocol, independent of the
// transport: the client sends them over a socket with acknowledgement bytes,
// and the same bytes serve the agent's Java-buffer channel without them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/Wire.h"

namespace frontend {

struct RequestFrame {
  uint32_t code = 0;
  uint32_t requestId = 0;
  int32_t sizes[3] = {0, 0, 0};  // the payload size, sent three times
  uint32_t crc = 0;              // CRC-32 of the payload
  std::vector<uint8_t> payload;

  // A well-formed frame: three equal sizes and the payload's CRC-32.
  static RequestFrame make(uint32_t code, uint32_t requestId, std::vector<uint8_t> payload = {});

  // Code and request id, then the three sizes for codes that carry a payload;
  // the agent answers the sizes with its first acknowledgement byte.
  std::vector<uint8_t> head() const;
  // CRC-32 and payload (nothing for codes without a payload); the agent answers
  // them with its second acknowledgement byte.
  std::vector<uint8_t> tail() const;
  // The whole frame, as one buffer of the Java-buffer channel.
  std::vector<uint8_t> bytes() const;
};

struct ReplyHeader {
  int64_t vmStartTime = 0;
  uint32_t code = 0;
  int64_t currentTime = 0;
  uint32_t requestId = 0;

  static ReplyHeader read(WireReader& in);
};

struct Reply {
  ReplyHeader header;
  std::vector<uint8_t> body;  // the handler's data, without header and trailer
};

// Reads an answer's body; false when the bytes do not form the answer.
using BodyReader = std::function<bool(WireReader&)>;

// Reads the reply to a frame: the header (which must name the code and request id),
// the body and the end-of-reply trailer. With a body reader the body is what it
// reads; without one the body runs up to the first occurrence of the trailer's
// bytes, which is right for every answer that cannot contain them. On failure
// returns nothing and sets the error text.
std::optional<Reply> readReply(ByteSource& in, uint32_t code, uint32_t requestId, const BodyReader* body,
                               std::string& error);

}  // namespace frontend
