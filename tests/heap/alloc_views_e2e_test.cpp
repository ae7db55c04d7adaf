// The allocation tree view end to end (commands 24 and 25) with the built
// library in the simulated VM, for the three allocation-tree recording
// types: live, collected and both, class and package filters, aggregation
// levels, expansion, and answers that name nothing. Each case is a process
// of its own.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AllocInVmTest.h"
#include "frontend/answers/AllocationTree.h"
#include "frontend/answers/SaveSnapshot.h"

namespace {

using heaptest::AllocInVmTest;

struct TypeCase {
  const char* name;
  int type;
};

class AllocViews : public AllocInVmTest, public ::testing::WithParamInterface<TypeCase> {
 protected:
  // Two points in serve, an int array and a line in serve -> pack, two
  // objects in nested make under pack; the line and one point freed.
  void record() {
    startConfigured("allocTreeRecordingType=\"" + std::to_string(GetParam().type) + "\"");
    recordAlloc(true);
    std::vector<jobjectID> a = allocateAt({"serve"}, {{pointClass, 24}, {pointClass, 24}});
    std::vector<jobjectID> b = allocateAt({"serve", "pack"}, {{nullptr, 48}, {lineClass, 40}});
    agent.vm().collect({a[1], b[1]});
  }
  std::optional<frontend::AllocationTreeAnswer> tree(frontend::AllocViewParameters view) {
    frontend::AllocationTreeRequest request;
    request.view = std::move(view);
    auto answer = client.ask<frontend::AllocationTreeAnswer>(request.encode());
    EXPECT_TRUE(answer) << client.error();
    if (answer) {
      for (const auto& m : answer->methods) names[m.id] = m.name;
      known.insert(known.end(), answer->classes.begin(), answer->classes.end());
    }
    return answer;
  }
  // "name bytes count" per node, children indented, siblings by bytes then name.
  std::string text(const frontend::UpdateNode& node, int depth = 0) {
    std::ostringstream out;
    std::vector<const frontend::UpdateNode*> children;
    for (const auto& c : node.children) children.push_back(&c);
    std::sort(children.begin(), children.end(), [this](const frontend::UpdateNode* x, const frontend::UpdateNode* y) {
      return x->time != y->time ? x->time > y->time : names[x->method] < names[y->method];
    });
    for (const frontend::UpdateNode* c : children) {
      out << std::string(2 * depth, ' ') << names[c->method] << " " << c->time << " " << c->count << "\n";
      out << text(*c, depth + 1);
    }
    return out.str();
  }
  std::string textOf(frontend::AllocViewParameters view) {
    auto answer = tree(std::move(view));
    if (!answer) return "failed";
    if (!answer->tree) return "none";
    return text(*answer->tree);
  }
  uint64_t classId(const std::string& name) {
    for (const auto& c : known) {
      if (c.name == name) return c.id;
    }
    return 0;
  }
  std::map<uint64_t, std::string> names;
};

frontend::AllocViewParameters kind(uint32_t k, uint32_t level = 0) {
  frontend::AllocViewParameters view;
  view.kind = k;
  view.level = level;
  return view;
}

TEST_P(AllocViews, LiveCollectedAndBothFollowTheRecordedSites) {
  record();
  heapUsage();  // the class descriptions
  const std::string live = "serve 72 2\n  pack 48 1\n";
  EXPECT_EQ(textOf(kind(1)), live);
  if (GetParam().type == 1) {
    // Without incremental trees only the live tree is built; the other kinds
    // get its root with zeroed nodes, which the update leaves out.
    EXPECT_EQ(textOf(kind(2)), "");
  } else {
    EXPECT_EQ(textOf(kind(2)), "serve 64 2\n  pack 40 1\n");
    EXPECT_EQ(textOf(kind(3)), "serve 136 4\n  pack 88 2\n");
  }
  // Expanding the sent tree's serve node; a path that leads nowhere gives 0.
  auto answer = tree(kind(GetParam().type == 1 ? 1 : 3));
  ASSERT_TRUE(answer && answer->tree);
  const uint64_t serve = answer->tree->children.at(0).method;
  auto expanded = client.ask<frontend::ExpandAllocationNodeAnswer>(
      frontend::ExpandAllocationNodeAnswer::request(10000, 0, {{serve, 0}}));
  ASSERT_TRUE(expanded) << client.error();
  ASSERT_TRUE(expanded->node);
  EXPECT_EQ(expanded->node->children.size(), 1u);
  auto nowhere = client.ask<frontend::ExpandAllocationNodeAnswer>(
      frontend::ExpandAllocationNodeAnswer::request(10000, 0, {{serve, 0}, {serve, 0}}));
  ASSERT_TRUE(nowhere) << client.error();
  EXPECT_FALSE(nowhere->node);
  EXPECT_EQ(agent.vm().gcDisableDepth(), 0);
}

TEST_P(AllocViews, ClassArrayAndPackageFiltersSelectTheirObjects) {
  record();
  heapUsage();
  frontend::AllocViewParameters points = kind(1);
  points.filters = {{2, classId("demo.Point")}};
  frontend::AllocViewParameters arrays = kind(1);
  arrays.filters = {{8, 0}};
  frontend::AllocViewParameters package = kind(1);
  package.packagePrefix = "demo.";
  frontend::AllocViewParameters unknown = kind(1);
  unknown.filters = {{2, 0x7f7f7f7f7f7f7f70ull}, {8, 0}};  // names no class record: skipped
  if (GetParam().type == 2) {
    // The incremental tree has no per-class trees: filters are ignored.
    EXPECT_EQ(textOf(points), "serve 72 2\n  pack 48 1\n");
  } else {
    EXPECT_EQ(textOf(points), "serve 24 1\n");
    EXPECT_EQ(textOf(arrays), "serve 48 1\n  pack 48 1\n");
    EXPECT_EQ(textOf(package), "serve 24 1\n");
    EXPECT_EQ(textOf(unknown), "serve 48 1\n  pack 48 1\n");
  }
}

TEST_P(AllocViews, AClassLevelMergesTheMethodsOfAClassAndKeepsTheSelection) {
  record();
  auto methodLevel = tree(kind(1));
  ASSERT_TRUE(methodLevel && methodLevel->tree);
  const frontend::UpdateNode& serve = methodLevel->tree->children.at(0);
  frontend::AllocViewParameters classes = kind(1, 1);
  classes.selection = {{serve.method, serve.line}, {serve.children.at(0).method, serve.children.at(0).line}};
  auto classLevel = tree(classes);
  ASSERT_TRUE(classLevel && classLevel->tree);
  // serve and pack are one class node; the selection follows to it.
  ASSERT_EQ(classLevel->tree->children.size(), 1u);
  EXPECT_EQ(names[classLevel->tree->children[0].method], "demo.Shop");
  EXPECT_EQ(classLevel->tree->children[0].time, 72);
  ASSERT_EQ(classLevel->selection.size(), 1u);
  EXPECT_EQ(classLevel->selection[0].method, classLevel->tree->children[0].method);
}

TEST_P(AllocViews, AFirstRequestWithoutRebuildAndAnExpansionBeforeAnyTreeAnswerNothing) {
  record();
  auto expanded = client.ask<frontend::ExpandAllocationNodeAnswer>(
      frontend::ExpandAllocationNodeAnswer::request(10000, 0, {}));
  ASSERT_TRUE(expanded) << client.error();
  EXPECT_FALSE(expanded->node);
  frontend::AllocViewParameters keep = kind(1);
  keep.rebuild = false;
  EXPECT_EQ(textOf(keep), "none");
  // A filter count of four billion with two entries in the payload.
  frontend::AllocViewParameters huge = kind(1);
  huge.filters = {{8, 0}, {8, 0}};
  frontend::WireWriter out;
  huge.encode(out);
  std::vector<uint8_t> bytes = out.bytes();
  {
    // The u4 count stands before the entries: rewrite it in place.
    const size_t at = bytes.size() - 2 /*empty prefix*/ - 2 * 10 - 4;
    bytes[at] = bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0xff;
  }
  frontend::WireWriter tail;
  tail.u4(10000).u4(0);
  bytes.insert(bytes.end(), tail.bytes().begin(), tail.bytes().end());
  auto reply = client.request(24, bytes);
  ASSERT_TRUE(reply) << client.error();
  EXPECT_TRUE(tree(kind(1)));  // the agent still answers whole
}

TEST_P(AllocViews, HotSpotsListTheMethodsByOwnBytesWithTheirCallersOnDemand) {
  record();
  heapUsage();
  frontend::AllocationHotspotsRequest request;
  request.view = kind(1);
  auto answer = client.ask<frontend::AllocationHotspotsAnswer>(request.encode());
  ASSERT_TRUE(answer) << client.error();
  for (const auto& m : answer->methods) names[m.id] = m.name;
  ASSERT_TRUE(answer->hotspots);
  // pack's own 48 bytes, then serve's own 24; not expanded yet.
  std::vector<std::string> listed;
  for (const frontend::UpdateNode& h : answer->hotspots->children) {
    listed.push_back(names[h.method] + " " + std::to_string(h.time) + " " + std::to_string(h.count) +
                     (h.more ? " +" : ""));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"pack 48 1 +", "serve 24 1 +"}));
  EXPECT_EQ(answer->total, 72);
  // pack's backtrace: called from serve.
  const uint64_t pack = answer->hotspots->children.at(0).method;
  auto expanded = client.ask<frontend::ExpandAllocationHotspotAnswer>(
      frontend::ExpandAllocationHotspotAnswer::request(10000, 0, {{pack, 0}}));
  ASSERT_TRUE(expanded) << client.error();
  ASSERT_TRUE(expanded->node);
  ASSERT_EQ(expanded->node->children.size(), 1u);
  EXPECT_EQ(names[expanded->node->children[0].method], "serve");
  EXPECT_EQ(expanded->node->children[0].time, 48);
  // A method without hot spot answers 0; an empty path nothing at all.
  auto unknown = client.ask<frontend::ExpandAllocationHotspotAnswer>(
      frontend::ExpandAllocationHotspotAnswer::request(10000, 0, {{0x7f7f7f7f7f7f7f70ull, 0}}));
  ASSERT_TRUE(unknown) << client.error();
  EXPECT_FALSE(unknown->node);
  auto empty = client.request(52, frontend::ExpandAllocationHotspotAnswer::request(10000, 0, {}));
  ASSERT_TRUE(empty) << client.error();
  EXPECT_TRUE(empty->body.empty());
  // A rebuild of the trees drops the hot spots: the expansion answers 0.
  EXPECT_TRUE(tree(kind(1)));
  auto stale = client.ask<frontend::ExpandAllocationHotspotAnswer>(
      frontend::ExpandAllocationHotspotAnswer::request(10000, 0, {{pack, 0}}));
  ASSERT_TRUE(stale) << client.error();
  EXPECT_FALSE(stale->node);
}

// A snapshot of types 2 and 3 recycles the trees the views were built from:
// an expansion or hot-spot backtrace then names nothing until command 24
// builds again. Type 1 builds its trees only on request, so the save
// leaves the view standing.
TEST_P(AllocViews, ASnapshotThatRecyclesTheViewsTreesLeavesTheirExpansionsNothingUntilTheNextBuild) {
  record();
  const bool kept = GetParam().type == 1;
  auto save = [&]() {
    auto answer = client.ask<frontend::SaveSnapshotAnswer>(frontend::SaveSnapshotAnswer::request(false));
    ASSERT_TRUE(answer) << client.error();
  };
  // Command 25 on the tree of command 24.
  auto built = tree(kind(1));
  ASSERT_TRUE(built && built->tree && !built->tree->children.empty());
  const std::vector<frontend::PathStep> path = {{built->tree->children.front().method, built->tree->children.front().line}};
  auto expand = [&]() {
    auto answer = client.ask<frontend::ExpandAllocationNodeAnswer>(
        frontend::ExpandAllocationNodeAnswer::request(10000, 0, path));
    EXPECT_TRUE(answer) << client.error();
    return answer && answer->node;
  };
  EXPECT_TRUE(expand());
  save();
  EXPECT_EQ(expand(), kept);
  EXPECT_TRUE(tree(kind(1)));
  EXPECT_TRUE(expand());
  // Command 52 on the hot spots of command 51.
  frontend::AllocationHotspotsRequest request;
  request.view = kind(1);
  auto hotspots = [&]() {
    auto answer = client.ask<frontend::AllocationHotspotsAnswer>(request.encode());
    EXPECT_TRUE(answer) << client.error();
    return answer;
  };
  auto spots = hotspots();
  ASSERT_TRUE(spots && spots->hotspots && !spots->hotspots->children.empty());
  const std::vector<frontend::PathStep> spot = {{spots->hotspots->children.front().method, 0}};
  auto backtrace = [&]() {
    auto answer = client.ask<frontend::ExpandAllocationHotspotAnswer>(
        frontend::ExpandAllocationHotspotAnswer::request(10000, 0, spot));
    EXPECT_TRUE(answer) << client.error();
    return answer && answer->node;
  };
  EXPECT_TRUE(backtrace());
  save();
  EXPECT_EQ(backtrace(), kept);
  EXPECT_TRUE(hotspots());
  EXPECT_TRUE(backtrace());
}

TEST_P(AllocViews, OfAHundredAndOneAllocatingMethodsAHundredAreSentAndAllCounted) {
  startConfigured("allocTreeRecordingType=\"" + std::to_string(GetParam().type) + "\"");
  simvm::ClassSpec many;
  many.name = "demo/Many";
  for (int i = 0; i < 101; ++i) many.methods.push_back({"m" + std::to_string(i), "()V", 100 + i, 100 + i});
  simvm::SimClass* cls = agent.vm().declareClass(many);
  ASSERT_NE(cls, nullptr);
  recordAlloc(true);
  // Method mi allocates i + 1 int arrays of 8 bytes: m0 is the smallest.
  worker->run([&](simvm::SimThread& self) {
    self.loadClass(*cls);
    for (int i = 0; i < 101; ++i) {
      self.enter(*cls->method("m" + std::to_string(i)));
      for (int k = 0; k <= i; ++k) self.allocateArray(JVMPI_INT, 2, nullptr, 8);
      self.exit();
    }
  });
  frontend::AllocationHotspotsRequest request;
  request.view = kind(1);
  auto answer = client.ask<frontend::AllocationHotspotsAnswer>(request.encode());
  ASSERT_TRUE(answer) << client.error();
  for (const auto& m : answer->methods) names[m.id] = m.name;
  ASSERT_TRUE(answer->hotspots);
  ASSERT_EQ(answer->hotspots->children.size(), 100u);
  EXPECT_EQ(names[answer->hotspots->children.front().method], "m100");
  EXPECT_EQ(answer->hotspots->children.front().time, 808);
  EXPECT_EQ(names[answer->hotspots->children.back().method], "m1");
  EXPECT_EQ(answer->total, 8 * 101 * 102 / 2);  // m0's 8 bytes are counted, not sent
}

INSTANTIATE_TEST_SUITE_P(Types, AllocViews,
                         ::testing::Values(TypeCase{"OnDemand", 1}, TypeCase{"Incremental", 2},
                                           TypeCase{"PerClass", 3}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

}  // namespace
