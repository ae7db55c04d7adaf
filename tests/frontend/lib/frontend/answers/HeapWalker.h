// Commands 13, 20, 53 and 78, the heap walker's allocation views of an
// object set of a fetched dump: the request carries, per allocation node of
// the dump, the bytes and objects of the set; the agent answers the
// allocation tree (bytes as the node's value, objects as its count), one
// subtree of it, the hot spots or one hot spot's backtraces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/HeapDumpFile.h"

#include "frontend/Wire.h"
#include "frontend/answers/AllocationTree.h"
#include "frontend/answers/CallTree.h"

namespace frontend {

struct HeapWalkerFigure {
  uint64_t node = 0;  // the merged allocation tree's node, as the dump's records name it
  int64_t bytes = 0;
  uint32_t count = 0;
};

// The figures of a dump's objects (instances and arrays), only those of one
// class (or array type name) when className is not empty: per allocation
// node, the objects and their bytes (the class's instance size for an
// instance, else the record's size), in the order of the node identities.
std::vector<HeapWalkerFigure> figuresOf(const HeapDumpFile& file, const std::vector<ClassDescription>& classes,
                                        const std::string& className);

// u4 n and the n figures.
void encodeFigures(WireWriter& out, const std::vector<HeapWalkerFigure>& figures);

struct HeapWalkerTreeRequest {
  std::vector<HeapWalkerFigure> figures;
  uint32_t level = 0;          // 0 method, 1 class, 2 package, 3 component
  uint32_t maxLevels = 10000;  // 10000: the whole tree
  uint32_t minPerMille = 0;
  std::optional<PathTree> shown;    // the tree the view shows, for the update to expand
  std::vector<PathStep> selection;  // the node selected at the previous level

  std::vector<uint8_t> encode() const;
};

struct HeapWalkerTreeAnswer {
  static constexpr uint32_t kCommand = 13;

  std::optional<UpdateNode> tree;
  std::vector<PathStep> selection;  // where the old selection stands now; empty when the level stayed
  std::vector<MethodDescription> methods;
  std::vector<ClassDescription> classes;

  static std::optional<HeapWalkerTreeAnswer> read(WireReader& in);
};

// Command 20: u4 max levels, u4 min per mille, the path from the root of
// the tree command 13 sent last.
struct HeapWalkerExpandAnswer {
  static constexpr uint32_t kCommand = 20;

  std::optional<UpdateNode> node;  // none: the path led nowhere

  static std::vector<uint8_t> request(uint32_t maxLevels, uint32_t minPerMille, const std::vector<PathStep>& path) {
    return ExpandAllocationNodeAnswer::request(maxLevels, minPerMille, path);
  }
  static std::optional<HeapWalkerExpandAnswer> read(WireReader& in);
};

struct HeapWalkerHotspotsRequest {
  std::vector<HeapWalkerFigure> figures;
  uint32_t level = 0;
  bool filter = false;  // filtered methods below the first level count to their callers

  std::vector<uint8_t> encode() const;
};

struct HeapWalkerHotspotsAnswer {
  static constexpr uint32_t kCommand = 53;

  // The root's children are the hot spots (at most 100, bytes as value,
  // objects as count), each closed.
  std::optional<UpdateNode> hotspots;
  int64_t total = 0;  // bytes of every hot spot with positive bytes, listed or not
  std::vector<MethodDescription> methods;
  std::vector<ClassDescription> classes;

  static std::optional<HeapWalkerHotspotsAnswer> read(WireReader& in);
};

// Command 78: the method's identity; the whole backtrace tree of its hot spot.
struct HeapWalkerBacktraceAnswer {
  static constexpr uint32_t kCommand = 78;

  std::optional<UpdateNode> backtraces;  // none: the method is no hot spot of the last command 53

  static std::vector<uint8_t> request(uint64_t method) { return WireWriter().native8(method).bytes(); }
  static std::optional<HeapWalkerBacktraceAnswer> read(WireReader& in);
};

// Command 21 kind 4: nodes of the allocation tree at a level, each with or
// without its descendants.
struct HeapWalkerTreeSelection {
  bool descendants = false;
  std::vector<PathStep> path;  // from the root of the tree at the request's level
};

struct HeapWalkerDataSetRequest {
  uint32_t level = 0;
  std::vector<HeapWalkerTreeSelection> selections;

  std::vector<uint8_t> encode() const;  // kind 4
};

// Command 21 kind 6: hot spots at a level, each path naming a hot spot by
// its method and then, optionally, a way down its backtraces (towards the
// callers); a path of the method alone selects the hot spot whole.
struct HeapWalkerHotspotSelectionRequest {
  uint32_t level = 0;
  bool filter = false;
  std::vector<std::vector<PathStep>> paths;

  std::vector<uint8_t> encode() const;
};

struct HeapWalkerDataSetAnswer {
  static constexpr uint32_t kCommand = 21;

  std::vector<uint64_t> nodes;  // merged-tree nodes, in the agent's order, repeats kept
  std::vector<ClassDescription> classes;

  // The answer of kinds 4 and 6: the node list, then u1 0 and the descriptions.
  static std::optional<HeapWalkerDataSetAnswer> read(WireReader& in);
};

}  // namespace frontend
