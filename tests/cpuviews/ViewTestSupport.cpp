/*
 * Turns view updates into text that tests can compare: a writer's bytes are copied out, decoded
 * into a node tree, and rendered recursively with registered method names.
 */
#include "ViewTestSupport.h"

#include <sstream>

#include <gtest/gtest.h>

namespace viewtest {

std::vector<uint8_t> bytesOf(CharVectorDataWriter& out) {
  out.flush();
  const std::vector<char>& bytes = out.getBytes();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string Names::of(uint64_t method) const {
  if (method == 0) return "0";
  auto found = names_.find(method);
  // An unregistered method still renders, as hex: 4096 gives "0x1000".
  if (found != names_.end()) return found->second;
  std::ostringstream text;
  text << "0x" << std::hex << method;
  return text.str();
}

// Optional parts vanish when empty, so a node a with ids 1 and 2, more set and one child b gives
// "a(2,5){1,2}+[b(1,3)]".
std::string render(const frontend::UpdateNode& node, const Names& names, bool withLines) {
  std::ostringstream text;
  text << names.of(node.method);
  if (withLines) text << ":" << node.line;
  text << "(" << node.count << "," << node.time << ")";
  if (!node.ids.empty()) {
    text << "{";
    for (size_t i = 0; i < node.ids.size(); i++) text << (i ? "," : "") << node.ids[i];
    text << "}";
  }
  if (node.more) text << "+";
  if (!node.children.empty()) {
    text << "[";
    for (size_t i = 0; i < node.children.size(); i++) {
      text << (i ? " " : "") << render(node.children[i], names, withLines);
    }
    text << "]";
  }
  return text.str();
}

frontend::UpdateNode decodeUpdate(const std::vector<uint8_t>& bytes, const frontend::UpdateLayout& layout) {
  frontend::BufferSource source(bytes);
  frontend::WireReader in(source);
  auto slot = frontend::readViewUpdateSlot(in, layout);
  EXPECT_TRUE(slot && *slot) << "the update does not decode";
  EXPECT_EQ(source.remaining(), 0u) << "bytes left behind the update";
  // The expectations above record a failure but don't return, so this check keeps an empty outer
  // or inner slot from being dereferenced.
  if (!slot || !*slot) return frontend::UpdateNode();
  return **slot;
}

}  // namespace viewtest
