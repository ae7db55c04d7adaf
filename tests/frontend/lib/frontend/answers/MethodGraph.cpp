/*
 * Encodes the method graph request, which is the CPU view parameters alone, and decodes the graph
 * as two lists, edges and then methods. In each list a 1 precedes an entry and a 0 ends the list.
 * The lookups scan linearly and return pointers into the answer's vectors, or null.
 */
#include "frontend/answers/MethodGraph.h"

namespace frontend {

std::vector<uint8_t> MethodGraphRequest::encode() const {
  WireWriter out;
  view.encode(out);
  return out.bytes();
}

std::optional<MethodGraphAnswer> MethodGraphAnswer::read(WireReader& in) {
  MethodGraphAnswer answer;
  // Declared outside the loops so that the value that ended a list can be tested afterwards; an
  // unknown marker refuses the reply.
  uint8_t marker = 0;
  for (marker = in.u1(); marker == 1 && !in.failed(); marker = in.u1()) {
    GraphEdge e;
    e.caller = in.native8();
    e.callee = in.native8();
    e.time = in.s8();
    e.count = in.u4();
    answer.edges.push_back(e);
  }
  if (marker != 0) return std::nullopt;
  for (marker = in.u1(); marker == 1 && !in.failed(); marker = in.u1()) {
    GraphMethod m;
    m.method = in.native8();
    m.totalTime = in.s8();
    m.selfTime = in.s8();
    m.count = in.u4();
    answer.methods.push_back(m);
  }
  // failed() is tested as well, which also discards entries that were appended from a broken read.
  if (marker != 0 || in.failed()) return std::nullopt;
  if (!readDescriptionLists(in, answer.methodDescriptions, answer.classDescriptions)) return std::nullopt;
  return answer;
}

// The direction matters, and a caller of 0 finds the edge into a top-level method.
const GraphEdge* MethodGraphAnswer::edge(uint64_t caller, uint64_t callee) const {
  for (const GraphEdge& e : edges) {
    if (e.caller == caller && e.callee == callee) return &e;
  }
  return nullptr;
}

const GraphMethod* MethodGraphAnswer::method(uint64_t id) const {
  for (const GraphMethod& m : methods) {
    if (m.method == id) return &m;
  }
  return nullptr;
}

void MethodGraphAnswer::print(std::ostream& out) const {
  for (const GraphEdge& e : edges) {
    out << "edge 0x" << std::hex << e.caller << " -> 0x" << e.callee << std::dec << " " << e.time << "us " << e.count
        << "\n";
  }
  for (const GraphMethod& m : methods) {
    out << "method 0x" << std::hex << m.method << std::dec << " total " << m.totalTime << "us self " << m.selfTime
        << "us " << m.count << "\n";
  }
}

}  // namespace frontend
