// The configuration's wire form, built independently of the agent's streams.
#pragma once

#include <cstdint>
#include <string>

namespace configtest {

inline void appendU4(std::string* out, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  out->push_back(static_cast<char>(v >> 24));
  out->push_back(static_cast<char>(v >> 16));
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}

// u4 id, u4 length, the text.
inline std::string configWire(int32_t id, const std::string& text) {
  std::string out;
  appendU4(&out, id);
  appendU4(&out, static_cast<int32_t>(text.size()));
  out += text;
  return out;
}

// What the front end sends: the wire form and one more string (u2 length, bytes).
inline std::string configPayload(int32_t id, const std::string& text,
                                 const std::string& trailing = "") {
  std::string out = configWire(id, text);
  out.push_back(static_cast<char>(trailing.size() >> 8));
  out.push_back(static_cast<char>(trailing.size()));
  out += trailing;
  return out;
}

}  // namespace configtest
