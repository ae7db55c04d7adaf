/*
 * Encodes the hot spot request and the expansion of one backtrace, and decodes and prints their
 * answers. Both readers use hotspotLayout, because these records lack the id part that the
 * invocation tree's records have. The list arrives wrapped in an artificial root, which is checked
 * and then dropped, so callers see just the hot spots.
 */
#include "frontend/answers/Hotspots.h"

namespace frontend {

std::vector<uint8_t> HotspotsRequest::encode() const {
  WireWriter out;
  view.encode(out);
  out.u1(filteredCallsToCaller ? 1 : 0).u4(classKind).u1(sorted ? 1 : 0).u1(fullBacktraces ? 1 : 0);
  return out.bytes();
}

std::optional<HotspotsAnswer> HotspotsAnswer::read(WireReader& in) {
  // The list is one record whose children are the hot spots and whose own
  // entry is all zero.
  if (in.u1() != 1 || in.failed()) return std::nullopt;
  auto root = readViewUpdateRecord(in, hotspotLayout());
  // A root with data of its own, or one left closed, means the bytes are not a hot spot list, so
  // the reply is refused before its children are used.
  if (!root || root->more || root->method != 0 || root->line != 0 || root->time != 0 || root->count != 0) {
    return std::nullopt;
  }
  HotspotsAnswer answer;
  answer.hotspots = std::move(root->children);
  answer.total = in.s8();
  if (in.failed()) return std::nullopt;
  if (!readDescriptionLists(in, answer.methods, answer.classes)) return std::nullopt;
  return answer;
}

// The pointer leads into hotspots and is good only while that vector is unchanged; null means the
// method is not in the list sent.
const UpdateNode* HotspotsAnswer::of(uint64_t method) const {
  for (const UpdateNode& h : hotspots) {
    if (h.method == method) return &h;
  }
  return nullptr;
}

void HotspotsAnswer::print(std::ostream& out) const {
  for (const UpdateNode& h : hotspots) printUpdateNode(out, h, 0);
  out << "total " << total << "us, " << hotspots.size() << " hot spots\n";
}

std::vector<uint8_t> HotspotExpandRequest::encode() const {
  WireWriter out;
  out.u4(maxLevels).u4(minPerMille).u2(static_cast<uint16_t>(path.size()));
  for (const PathStep& step : path) out.native8(step.method).u2(step.line);
  return out.bytes();
}

std::optional<HotspotExpandAnswer> HotspotExpandAnswer::read(WireReader& in) {
  HotspotExpandAnswer answer;
  // An empty slot is a successful read that leaves node unset, which print reports as no such
  // node.
  auto node = readViewUpdateSlot(in, hotspotLayout());
  if (!node) return std::nullopt;
  answer.node = std::move(*node);
  return answer;
}

void HotspotExpandAnswer::print(std::ostream& out) const {
  if (!node) {
    out << "no such node\n";
  } else {
    printUpdateNode(out, *node, 0);
  }
}

}  // namespace frontend
