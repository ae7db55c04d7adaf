/*
 * Writes the parameters shared by the CPU view requests, and handles the invocation tree and the
 * expansion of one of its nodes. CpuViewParameters::encode puts down a common prefix, and each
 * request appends its own fields to the same writer. The readers take the fields in wire order,
 * since nothing in the stream labels them, and an absent tree or node is a valid result distinct
 * from a failed read.
 */
#include "frontend/answers/InvocationTree.h"

namespace frontend {

// The hot spot and method graph requests start with these bytes too, so a change of order or width
// here shifts their fields as well.
void CpuViewParameters::encode(WireWriter& out) const {
  out.u1(regenerate ? 1 : 0).u4(static_cast<uint32_t>(level)).u2(static_cast<uint16_t>(threads.size()));
  for (uint64_t t : threads) out.native8(t);
  // A tree slot: u1 0, or the record, whose first byte 1 says a tree is there.
  if (expanded) {
    expanded->encode(out);
  } else {
    out.u1(0);
  }
  out.u2(static_cast<uint16_t>(previousSelection.size()));
  for (const PathStep& step : previousSelection) out.native8(step.method).u2(step.line);
  out.u4(callSite).u4(static_cast<uint32_t>(mode));
}

std::vector<uint8_t> InvocationTreeRequest::encode() const {
  WireWriter out;
  view.encode(out);
  out.u4(maxLevels).u4(minPerMille);
  return out.bytes();
}

std::optional<InvocationTreeAnswer> InvocationTreeAnswer::read(WireReader& in) {
  InvocationTreeAnswer answer;
  auto tree = readViewUpdateSlot(in, UpdateLayout{});
  if (!tree) return std::nullopt;
  answer.tree = std::move(*tree);
  const uint32_t n = in.u4();
  // The count comes from the wire, so the loop also stops at the first failed read instead of
  // running through a huge count from a damaged reply.
  for (uint32_t i = 0; i < n && !in.failed(); i++) {
    PathStep step;
    step.method = in.native8();
    step.line = in.u2();
    answer.selection.push_back(step);
  }
  answer.foundThread = in.native8();
  answer.mode = in.u4();
  // Checked before the description lists, so a cut reply is not parsed further.
  if (in.failed()) return std::nullopt;
  if (!readDescriptionLists(in, answer.methods, answer.classes)) return std::nullopt;
  return answer;
}

void InvocationTreeAnswer::print(std::ostream& out) const {
  if (!tree) {
    out << "no CPU data\n";
  } else {
    printUpdateNode(out, *tree, 0);
  }
  // std::hex stays set on the stream, so it is undone before the mode and the counts are printed.
  out << "selection: " << selection.size() << " steps, found thread 0x" << std::hex << foundThread << std::dec
      << ", mode " << mode << ", " << methods.size() << " new methods, " << classes.size() << " new classes\n";
}

std::vector<uint8_t> ExpandNodeRequest::encode() const {
  WireWriter out;
  out.u4(maxLevels).u4(minPerMille).u2(static_cast<uint16_t>(path.size()));
  for (const PathStep& step : path) out.native8(step.method).u2(step.line);
  return out.bytes();
}

std::optional<ExpandNodeAnswer> ExpandNodeAnswer::read(WireReader& in) {
  ExpandNodeAnswer answer;
  auto node = readViewUpdateSlot(in, UpdateLayout{});
  if (!node) return std::nullopt;
  answer.node = std::move(*node);
  // The mode follows even when the slot holds no node.
  answer.mode = in.u4();
  if (in.failed()) return std::nullopt;
  return answer;
}

void ExpandNodeAnswer::print(std::ostream& out) const {
  if (!node) {
    out << "no such node\n";
  } else {
    printUpdateNode(out, *node, 0);
  }
  out << "mode " << mode << "\n";
}

}  // namespace frontend
