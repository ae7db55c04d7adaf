// Whole gzip files in memory, for saved snapshot files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace frontend {

// The uncompressed content of a gzip file; nothing when it cannot be read
// or the stream is damaged or cut short.
std::optional<std::vector<uint8_t>> gunzipFile(const std::string& path);
// Writes the bytes as a gzip file; false when that fails.
bool gzipFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace frontend
