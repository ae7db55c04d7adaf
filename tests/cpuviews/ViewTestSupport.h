// Helpers of the CPU view tests: the bytes an agent writer collected, the
// test front end's decoding of them, and a rendering of decoded trees with
// the test's method names.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "frontend/answers/CallTree.h"
#include "shared/CharVectorDataWriter.h"

class MethodDesc;

namespace viewtest {

// Flushes the writer and answers its bytes.
std::vector<uint8_t> bytesOf(CharVectorDataWriter& out);

// Method identities to the names renderings use.
class Names {
 public:
  void add(const void* method, const std::string& name) { names_[reinterpret_cast<uint64_t>(method)] = name; }
  std::string of(uint64_t method) const;

 private:
  std::map<uint64_t, std::string> names_;
};

// "name(count,time)[children]" in stream order, "+" after a node marked as
// having more children; with lines "name:line(...)"; ids as "{1,2}".
std::string render(const frontend::UpdateNode& node, const Names& names, bool withLines = false);

// Decodes one view update record (the leading 1 included) from the bytes;
// fails the test and answers an empty node when it does not decode exactly.
frontend::UpdateNode decodeUpdate(const std::vector<uint8_t>& bytes, const frontend::UpdateLayout& layout);

}  // namespace viewtest
