/*
 * Builds the request bodies for the allocation views and decodes their answers. The tree and hot
 * spot requests both begin with AllocViewParameters::encode and add their own fields after it,
 * while the two expand requests share one encoder. Each read takes its parts strictly in stream
 * order and returns nothing as soon as one fails, so a caller gets no partly filled answer.
 */
#include "frontend/answers/AllocationTree.h"

namespace frontend {

namespace {

std::optional<std::vector<PathStep>> readSteps(WireReader& in) {
  std::vector<PathStep> steps;
  const uint32_t n = in.u4();
  // The failure test stops a count larger than the data; the steps gathered so far are then
  // dropped.
  for (uint32_t i = 0; i < n && !in.failed(); i++) {
    PathStep step;
    step.method = in.native8();
    step.line = in.u2();
    steps.push_back(step);
  }
  if (in.failed()) return std::nullopt;
  return steps;
}

}  // namespace

void AllocViewParameters::encode(WireWriter& out) const {
  out.u1(rebuild ? 1 : 0).u4(level).u4(kind);
  if (frontEndTree) {
    frontEndTree->encode(out);
  } else {
    // An absent tree still takes one byte, a 0.
    out.u1(0);
  }
  // This count is a u2, while readSteps expects a u4 in the answer; the selection must hold at
  // most 65535 steps.
  out.u2(static_cast<uint16_t>(selection.size()));
  for (const PathStep& step : selection) out.native8(step.method).u2(step.line);
  out.u1(resetCollected ? 1 : 0).u4(static_cast<uint32_t>(filters.size()));
  for (const AllocFilterEntry& f : filters) out.u2(f.type).native8(f.cls);
  out.string(packagePrefix);
}

std::vector<uint8_t> AllocationTreeRequest::encode() const {
  WireWriter out;
  view.encode(out);
  // With default parameters the view takes 19 bytes, and these two values bring the body to 27.
  out.u4(maxLevels).u4(minPerMille);
  return out.bytes();
}

std::optional<AllocationTreeAnswer> AllocationTreeAnswer::read(WireReader& in) {
  AllocationTreeAnswer answer;
  auto tree = readViewUpdateSlot(in, allocationLayout());
  if (!tree) return std::nullopt;
  answer.tree = std::move(*tree);
  auto steps = readSteps(in);
  if (!steps) return std::nullopt;
  answer.selection = std::move(*steps);
  auto methods = readMethodDescriptions(in);
  // Classes follow methods in the stream and are read only if those succeeded, so the one test of
  // classes also covers the use of *methods below.
  auto classes = methods ? readClassDescriptions(in) : std::nullopt;
  if (!classes) return std::nullopt;
  answer.methods = std::move(*methods);
  answer.classes = std::move(*classes);
  return answer;
}

std::vector<uint8_t> ExpandAllocationNodeAnswer::request(uint32_t maxLevels, uint32_t minPerMille,
                                                         const std::vector<PathStep>& path) {
  WireWriter out;
  // A path of two steps gives 4 + 4 + 2 + 2 * 10 = 30 bytes.
  out.u4(maxLevels).u4(minPerMille).u2(static_cast<uint16_t>(path.size()));
  for (const PathStep& step : path) out.native8(step.method).u2(step.line);
  return out.bytes();
}

std::optional<ExpandAllocationNodeAnswer> ExpandAllocationNodeAnswer::read(WireReader& in) {
  ExpandAllocationNodeAnswer answer;
  auto node = readViewUpdateSlot(in, allocationLayout());
  if (!node) return std::nullopt;
  answer.node = std::move(*node);
  return answer;
}

std::vector<uint8_t> AllocationHotspotsRequest::encode() const {
  WireWriter out;
  view.encode(out);
  out.u1(filter ? 1 : 0).u1(fullBacktraces ? 1 : 0);
  return out.bytes();
}

std::optional<AllocationHotspotsAnswer> AllocationHotspotsAnswer::read(WireReader& in) {
  AllocationHotspotsAnswer answer;
  auto tree = readViewUpdateSlot(in, allocationLayout());
  if (!tree) return std::nullopt;
  answer.hotspots = std::move(*tree);
  answer.total = in.s8();
  // A failed read can look like a total of 0, so the flag decides.
  if (in.failed()) return std::nullopt;
  auto methods = readMethodDescriptions(in);
  auto classes = methods ? readClassDescriptions(in) : std::nullopt;
  if (!classes) return std::nullopt;
  answer.methods = std::move(*methods);
  answer.classes = std::move(*classes);
  return answer;
}

std::optional<ExpandAllocationHotspotAnswer> ExpandAllocationHotspotAnswer::read(WireReader& in) {
  ExpandAllocationHotspotAnswer answer;
  auto node = readViewUpdateSlot(in, allocationLayout());
  if (!node) return std::nullopt;
  answer.node = std::move(*node);
  return answer;
}

}  // namespace frontend
