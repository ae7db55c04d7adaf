/*
 * Turns the byte stream of a CPU section into one CpuSectionRecord in a single forward pass.
 * Marker bytes steer the optional trees and the open-ended lists, while other lists start with a
 * count. The helpers run strictly in stream order, because nothing in the stream names its fields.
 * They share the reader's failure state, so a short read may surface a few fields later, and a
 * false from a helper makes the whole read return nothing.
 */
#include "frontend/CpuSection.h"

namespace frontend {
namespace {

// A marker byte: 1 or 0; anything else fails the read.
bool marker(WireReader& in, bool* one) {
  // After a failed read b is still some value, so the result counts only together with the failure
  // check.
  const uint8_t b = in.u1();
  *one = b == 1;
  return !in.failed() && b <= 1;
}

// The flag must match the kind of tree: annotation nodes carry no time and count, and reading
// those anyway would shift every later field.
void readFields(WireReader& in, SectionTreeNode& node, bool callTree) {
  node.method = in.native8();
  node.line = in.u2();
  if (callTree) {
    node.time = in.s8();
    node.count = in.u4();
  }
  // Unlike a marker, a byte other than 1 here simply means no monitor times and does not fail the
  // read.
  if (in.u1() == 1) node.monitor = MonitorTimes::read(in);
}

// The tree after its leading u1 1, without recursion: a chain of any depth
// reads in constant stack.
bool readTree(WireReader& in, SectionTreeNode& root, bool callTree) {
  // The open nodes from the root down; a node's parent does not move while
  // the node is open (only finished siblings are appended before it).
  std::vector<SectionTreeNode*> open{&root};
  // Children come before their parent's fields. For a root with one leaf the bytes are 1 (open
  // child), 0, the child's fields, 0, the root's fields; the second pop empties the stack and ends
  // the loop.
  while (!open.empty()) {
    bool child = false;
    if (!marker(in, &child)) return false;
    if (child) {
      open.back()->children.emplace_back();
      open.push_back(&open.back()->children.back());
      continue;
    }
    readFields(in, *open.back(), callTree);
    if (in.failed()) return false;
    open.pop_back();
  }
  return true;
}

// True with an empty tree means the stream said there is none; false means the read failed, and
// the tree may then be partly filled.
bool readOptionalTree(WireReader& in, std::optional<SectionTreeNode>& tree, bool callTree) {
  bool present = false;
  if (!marker(in, &present)) return false;
  if (!present) return true;
  tree.emplace();
  return readTree(in, *tree, callTree);
}

// Two nested lists, each closed by a 0 marker. No dumps at all is a single 0, and a dump without
// frames is 1, the time, 0.
bool readDumps(WireReader& in, std::vector<SectionStackTrace>& dumps) {
  for (;;) {
    bool more = false;
    if (!marker(in, &more)) return false;
    if (!more) return true;
    SectionStackTrace trace;
    trace.time = in.s8();
    for (;;) {
      bool frame = false;
      if (!marker(in, &frame)) return false;
      if (!frame) break;
      PathStep step;
      step.method = in.native8();
      step.line = in.u2();
      trace.frames.push_back(step);
    }
    dumps.push_back(std::move(trace));
  }
}

bool readThread(WireReader& in, SectionThreadRecord& t) {
  t.id = in.native8();
  readThreadDescription(in, t.description);
  std::optional<SectionTreeNode> callTree;
  // The call tree is mandatory although it is read as an optional one: a 0 marker here fails the
  // thread, whereas the annotation tree below may be absent.
  if (!readOptionalTree(in, callTree, true) || !callTree) return false;
  t.callTree = std::move(*callTree);
  if (!readOptionalTree(in, t.annotationTree, false)) return false;
  t.cleared = in.u1() != 0;
  t.ignored = in.u1() != 0;
  t.lastCpuTime = in.s8();
  t.totals = MonitorTimes::read(in);
  return readDumps(in, t.dumps) && !in.failed();
}

// Reads fail stickily: a count beyond the body ends at its end.
bool readEntries(WireReader& in, std::vector<SectionMonitorEntry>& entries) {
  const uint32_t n = in.u4();
  // With a count of 1000 and bytes for two entries, the third pass fails, still appends its entry
  // and ends the loop; the false result makes the caller drop the list.
  for (uint32_t i = 0; i < n && !in.failed(); i++) {
    SectionMonitorEntry e;
    e.type = in.u1();
    e.start = in.s8();
    e.raw = in.u1() != 0;
    e.displayId = in.u4();
    e.classId = in.native8();
    e.duration = in.u4();
    e.thread = in.native8();
    e.owner = in.native8();
    e.node = in.native8();
    e.ownerNode = in.native8();
    entries.push_back(e);
  }
  return !in.failed();
}

bool readRecords(WireReader& in, std::vector<SectionMonitorRecord>& records) {
  for (;;) {
    bool more = false;
    if (!marker(in, &more)) return false;
    if (!more) return true;
    SectionMonitorRecord r;
    r.totals = MonitorTimes::read(in);
    r.displayId = in.u4();
    r.classId = in.native8();
    r.monitorId = in.s8();
    r.raw = in.u1() != 0;
    // Checked before the append, so a record cut short never enters the list.
    if (in.failed()) return false;
    records.push_back(r);
  }
}

}  // namespace

std::optional<CpuSectionRecord> CpuSectionRecord::read(WireReader& in) {
  CpuSectionRecord section;
  const uint32_t probeBytes = in.u4();
  section.probeDescriptions = in.bytes(probeBytes);
  section.noCpuData = in.u1() != 0;
  section.collectionMethod = in.u4();
  for (;;) {
    bool more = false;
    if (!marker(in, &more)) return std::nullopt;
    if (!more) break;
    SectionThreadRecord t;
    if (!readThread(in, t)) return std::nullopt;
    section.threads.push_back(std::move(t));
  }
  // The three entry lists share one layout, as do the two record lists, so only their order tells
  // them apart. The || operators evaluate left to right and stop at the first failure.
  if (!readEntries(in, section.history) || !readEntries(in, section.current) ||
      !readEntries(in, section.toBeRecorded) || !readRecords(in, section.objectMonitors) ||
      !readRecords(in, section.rawMonitors)) {
    return std::nullopt;
  }
  const uint32_t traces = in.u4();
  for (uint32_t i = 0; i < traces && !in.failed(); i++) {
    TraceEntry e;
    e.thread = in.native8();
    e.method = in.native8();
    e.time = in.s8();
    section.traces.push_back(e);
  }
  section.blockThreshold = in.u4();
  section.waitThreshold = in.u4();
  // Covers the traces and both thresholds, which are read without checks of their own.
  if (in.failed()) return std::nullopt;
  return section;
}

}  // namespace frontend
