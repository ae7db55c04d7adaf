/*
 * Moves whole files between memory and gzip form through zlib, reporting success only once zlib
 * has confirmed the stream to its end.
 */
#include "frontend/Gzip.h"

#include <zlib.h>

namespace frontend {

std::optional<std::vector<uint8_t>> gunzipFile(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) {
    return std::nullopt;
  }
  std::vector<uint8_t> content;
  uint8_t chunk[65536];
  int got = 0;
  while ((got = gzread(in, chunk, sizeof chunk)) > 0) {
    content.insert(content.end(), chunk, chunk + got);
  }
  int code = Z_OK;
  // gzread can return 0 for a truncated file too, and gzerror tells the difference. It has to be
  // asked before gzclose frees the handle.
  gzerror(in, &code);
  const bool whole = got == 0 && code == Z_OK;
  gzclose(in);
  if (!whole) {
    return std::nullopt;
  }
  return content;
}

bool gzipFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  gzFile out = gzopen(path.c_str(), "wb");
  if (out == nullptr) {
    return false;
  }
  size_t written = 0;
  while (written < bytes.size()) {
    // gzwrite takes an unsigned length but returns an int, so one step is at most 1 GiB.
    const size_t step = bytes.size() - written < (1u << 30) ? bytes.size() - written : (1u << 30);
    const int done = gzwrite(out, bytes.data() + written, static_cast<unsigned>(step));
    if (done <= 0) {
      gzclose(out);
      return false;
    }
    written += static_cast<size_t>(done);
  }
  // Closing flushes the remaining compressed data, so the write can still fail here.
  return gzclose(out) == Z_OK;
}

}  // namespace frontend
