// The reflected CRC-32 of IEEE 802.3 that request frames carry over their payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frontend {

// The CRC-32 of the bytes, continuing from `crc` (0 starts a new one; 0 for no bytes).
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace frontend
