// Constants of the front-end protocol as the front end sees it.
#pragma once

#include <cstdint>

namespace frontend {

constexpr uint32_t kMagic = 0xCAFED00D;
constexpr uint32_t kHandshakeCode = 31;
constexpr const char* kProtocolVersion = "37";
// Ends every reply except those of codes 2 and 76; sent in the agent's native byte order.
constexpr uint64_t kEndOfReply = 0xCAFED00DCAFED00DULL;
// Frames of these codes are the code and the request id alone.
constexpr uint32_t kCloseCode = 0;
constexpr uint32_t kByteOrderCode = 2;
constexpr uint32_t kVersionCode = 76;
// The agent gives up recovery only after more than this many zero bytes and then a 1.
constexpr int kRecoveryZeros = 901;

// Codes of the commands this front end decodes so far.
enum Command : uint32_t {
  kSetParameters = 1,
  kGetState = 44,
  kGetClasses = 60,
};

// Whether a frame of this code carries sizes, a CRC-32 and a payload.
inline bool hasPayload(uint32_t code) {
  return code != kCloseCode && code != kByteOrderCode && code != kVersionCode;
}

}  // namespace frontend
