/*
 * Sums a dump's objects per allocation node, writes those sums at the head of the tree and hot
 * spot requests, and decodes the replies. figuresOf makes the list that both of these requests
 * pass through encodeFigures, so they share one layout for it. The tree and hot spot replies are
 * read by the allocation view decoders and moved over member by member, while expansion and
 * backtraces are single tree slots. The two data set requests name nodes by paths instead of
 * figures and share one answer type. A reader gives nullopt for a reply it can't read in full.
 */
#include "frontend/answers/HeapWalker.h"

#include <map>

namespace frontend {

std::vector<HeapWalkerFigure> figuresOf(const HeapDumpFile& file, const std::vector<ClassDescription>& classes,
                                        const std::string& className) {
  std::map<uint64_t, uint32_t> instanceSize;
  // Sizes are gathered in a pass of their own, so an instance is counted correctly even when its
  // class record comes later in the dump.
  for (const HeapDumpRecord& r : file.records) {
    if (r.type == 1) instanceSize[r.classId] = r.instanceSize;
  }
  std::map<uint64_t, std::string> names;
  for (const ClassDescription& c : classes) names[c.id] = c.name;
  std::map<uint64_t, HeapWalkerFigure> byNode;
  for (const HeapDumpRecord& r : file.records) {
    if (r.type != 2 && !r.isArray()) continue;
    if (!className.empty()) {
      // A class without a description gets an empty name from the map, which can't equal the
      // non-empty filter, so its instances are left out.
      const std::string name = r.type == 2 ? names[r.classId] : HeapDumpFile::typeName(r.type);
      if (name != className) continue;
    }
    // The first object of a node creates a zeroed figure and later ones add to it: two instances
    // of 16 bytes and an array of 24 give 56 bytes and a count of 3.
    HeapWalkerFigure& f = byNode[r.node];
    f.node = r.node;
    f.bytes += r.type == 2 ? instanceSize[r.classId] : r.size;
    f.count += 1;
  }
  std::vector<HeapWalkerFigure> figures;
  // The map iterates by ascending key, which gives the node order the header promises.
  for (const auto& entry : byNode) figures.push_back(entry.second);
  return figures;
}

void encodeFigures(WireWriter& out, const std::vector<HeapWalkerFigure>& figures) {
  out.u4(static_cast<uint32_t>(figures.size()));
  for (const HeapWalkerFigure& f : figures) out.native8(f.node).s8(f.bytes).u4(f.count);
}

std::vector<uint8_t> HeapWalkerTreeRequest::encode() const {
  WireWriter out;
  encodeFigures(out, figures);
  out.u4(level).u4(maxLevels).u4(minPerMille);
  // The slot is filled even without a tree, since the selection count is read from right behind
  // it.
  if (shown) {
    shown->encode(out);
  } else {
    out.u1(0);
  }
  out.u2(static_cast<uint16_t>(selection.size()));
  for (const PathStep& step : selection) out.native8(step.method).u2(step.line);
  return out.bytes();
}

std::optional<HeapWalkerTreeAnswer> HeapWalkerTreeAnswer::read(WireReader& in) {
  auto same = AllocationTreeAnswer::read(in);
  if (!same) return std::nullopt;
  HeapWalkerTreeAnswer answer;
  answer.tree = std::move(same->tree);
  answer.selection = std::move(same->selection);
  answer.methods = std::move(same->methods);
  answer.classes = std::move(same->classes);
  return answer;
}

std::optional<HeapWalkerExpandAnswer> HeapWalkerExpandAnswer::read(WireReader& in) {
  // Two levels of optional: the outer one is empty when the slot can't be read, the inner one when
  // the agent sent no node, which is a valid answer.
  auto node = readViewUpdateSlot(in, allocationLayout());
  if (!node) return std::nullopt;
  HeapWalkerExpandAnswer answer;
  answer.node = std::move(*node);
  return answer;
}

std::vector<uint8_t> HeapWalkerHotspotsRequest::encode() const {
  WireWriter out;
  encodeFigures(out, figures);
  out.u4(level).u1(filter ? 1 : 0);
  return out.bytes();
}

std::optional<HeapWalkerHotspotsAnswer> HeapWalkerHotspotsAnswer::read(WireReader& in) {
  auto same = AllocationHotspotsAnswer::read(in);
  if (!same) return std::nullopt;
  HeapWalkerHotspotsAnswer answer;
  answer.hotspots = std::move(same->hotspots);
  answer.total = same->total;
  answer.methods = std::move(same->methods);
  answer.classes = std::move(same->classes);
  return answer;
}

std::optional<HeapWalkerBacktraceAnswer> HeapWalkerBacktraceAnswer::read(WireReader& in) {
  auto tree = readViewUpdateSlot(in, allocationLayout());
  if (!tree) return std::nullopt;
  HeapWalkerBacktraceAnswer answer;
  answer.backtraces = std::move(*tree);
  return answer;
}

std::vector<uint8_t> HeapWalkerDataSetRequest::encode() const {
  WireWriter out;
  // The leading 4 is the kind. Each selection carries its own step count because paths differ in
  // length: a path of one step takes 1 + 2 + 10 bytes.
  out.u1(4).u4(level).u2(static_cast<uint16_t>(selections.size()));
  for (const HeapWalkerTreeSelection& s : selections) {
    out.u1(s.descendants ? 1 : 0).u2(static_cast<uint16_t>(s.path.size()));
    for (const PathStep& step : s.path) out.native8(step.method).u2(step.line);
  }
  return out.bytes();
}

std::vector<uint8_t> HeapWalkerHotspotSelectionRequest::encode() const {
  WireWriter out;
  // Unlike kind 4, the filter flag follows the level and the paths have no descendants flag.
  out.u1(6).u4(level).u1(filter ? 1 : 0).u2(static_cast<uint16_t>(paths.size()));
  for (const std::vector<PathStep>& path : paths) {
    out.u2(static_cast<uint16_t>(path.size()));
    for (const PathStep& step : path) out.native8(step.method).u2(step.line);
  }
  return out.bytes();
}

std::optional<HeapWalkerDataSetAnswer> HeapWalkerDataSetAnswer::read(WireReader& in) {
  HeapWalkerDataSetAnswer answer;
  while (in.u1() == 1 && !in.failed()) answer.nodes.push_back(in.native8());
  // The loop has used up the byte that ended the list, so the zero tested here is the one after
  // it. Testing failed() again tells a real zero from a read past the end.
  if (in.failed() || in.u1() != 0 || in.failed()) return std::nullopt;
  auto classes = readClassDescriptions(in);
  if (!classes) return std::nullopt;
  answer.classes = std::move(*classes);
  return answer;
}

}  // namespace frontend
