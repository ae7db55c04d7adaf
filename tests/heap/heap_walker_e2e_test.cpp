// The heap walker's allocation views end to end: the built library in the
// simulated VM takes a dump through command 7; the test decodes it, computes
// per allocation node the figures of an object set and sends them with
// commands 13, 20, 53 and 78. What the agent answers is checked against the
// merged allocation tree of snapshot section 2, summed by the test itself.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FetchedDumpTest.h"
#include "frontend/answers/HeapWalker.h"

namespace {

using frontend::AllocNode;
using frontend::HeapDumpFile;
using frontend::HeapDumpRequest;
using frontend::HeapWalkerFigure;
using frontend::PathStep;
using frontend::UpdateNode;

// Bytes and object count of one tree node or of a set of nodes. Comparison needs both fields
// equal. `bytes` is signed while `count` is unsigned, so subtracting more objects than there are
// wraps to a huge number and makes a comparison fail instead of passing by chance.
struct Sum {
  int64_t bytes = 0;
  uint32_t count = 0;
  bool operator==(const Sum& o) const { return bytes == o.bytes && count == o.count; }
};

// Matches on the method alone and returns the first child that fits, whatever its line. Tests use
// it to learn a node's line, which the paths they send must carry. The pointer leads into
// `node.children`, so it holds only while that tree is left unchanged.
const AllocNode* childOf(const AllocNode& node, uint64_t method) {
  for (const AllocNode& c : node.children) {
    if (c.method == method) return &c;
  }
  return nullptr;
}

// Shared fixture of the view tests. A test calls startConfigured(), then takeDump() to fill `file`
// and `tree`, then sends figures with a view request; only after that should it look up methods by
// name or ask for expansions, backtraces or selections, which carry no figures of their own.
class HeapWalkerViews : public heaptest::FetchedDumpTest {
 protected:
  // Objects at four sites, some before recording (the not-recorded node),
  // then a dump, its decoding and section 2.
  void takeDump() {
    // Must come before recordAlloc(true): this one object is what gives the not-recorded node
    // something to hold.
    allocate({{pointClass, 16}});
    recordAlloc(true);
    // By the sizes asked for, serve itself gets 16 + 16 + 24 = 56 bytes in 3 objects and
    // serve/pack gets 24 + 24 + 40 = 88 in 3. The inclusive figures of serve are thus 144 bytes
    // and 6 objects.
    allocateAt({"serve"}, {{pointClass, 16}, {pointClass, 16}, {lineClass, 24}});
    allocateAt({"serve", "pack"}, {{lineClass, 24}, {lineClass, 24}, {nullptr, 40}});
    // The same method as above but reached without serve, so pack has two nodes in the merged
    // tree: 88 bytes under serve and 96 here. Tests that merge by method or select by path depend
    // on this.
    allocateAt({"pack"}, {{pointClass, 16}, {nullptr, 80}});
    allocate({{lineClass, 24}});
    auto answer = fetch(HeapDumpRequest());
    // A failing ASSERT returns from takeDump() only, not from the test. Callers therefore wrap the
    // call in ASSERT_NO_FATAL_FAILURE, or they would go on with an empty tree.
    ASSERT_TRUE(answer && answer->status == 1u);
    auto decoded = decode(answer->file);
    ASSERT_TRUE(decoded);
    file = *decoded;
    uint64_t notRecorded = 0;
    sites = allocationSites(&notRecorded, &tree);
    ASSERT_NE(notRecorded, 0u);
  }

  // An empty class name selects every object of the dump, as the "AllObjects" case does.
  std::vector<HeapWalkerFigure> figures(const std::string& className) {
    return frontend::figuresOf(file, known, className);
  }

  // Inclusive sums per section-2 node identity, summed here from the figures.
  std::map<uint64_t, Sum> inclusive(const std::vector<HeapWalkerFigure>& figs) {
    std::map<uint64_t, Sum> self;
    // Assigns instead of adding, so it relies on at most one figure per node; a second one for the
    // same node would replace the first.
    for (const HeapWalkerFigure& f : figs) self[f.node] = {f.bytes, f.count};
    std::map<uint64_t, Sum> result;
    std::function<Sum(const AllocNode&)> walk = [&](const AllocNode& node) {
      // operator[] yields zeros for a node without figures. Every node of the tree thus gets an
      // entry in the result, which is what lets expectSameSums() use at(). Figures whose node is
      // not in the tree are never visited and add nothing.
      Sum s = self[node.id];
      for (const AllocNode& child : node.children) {
        Sum c = walk(child);
        s.bytes += c.bytes;
        s.count += c.count;
      }
      // Stored after the children are added, so the entry covers the node's own objects and those
      // of its whole subtree.
      result[node.id] = s;
      return s;
    };
    walk(tree);
    return result;
  }

  // Searches the descriptions gathered so far, to which treeView() and hotspots() add those of
  // each answer. An unknown name records a failure and returns 0, but the test runs on, because
  // ASSERT macros cannot be used in a function that returns a value.
  uint64_t method(const std::string& name) {
    for (const frontend::MethodDescription& m : knownMethods) {
      if (methodName(m.id) == name) return m.id;
    }
    ADD_FAILURE() << "no method " << name;
    return 0;
  }

  std::optional<frontend::HeapWalkerTreeAnswer> treeView(const frontend::HeapWalkerTreeRequest& request) {
    auto answer = client.ask<frontend::HeapWalkerTreeAnswer>(request.encode());
    EXPECT_TRUE(answer) << client.error();
    // Keeps the descriptions for method() and methodName(). Repeated requests may append the same
    // method again, which does no harm since the lookup stops at the first match.
    if (answer) knownMethods.insert(knownMethods.end(), answer->methods.begin(), answer->methods.end());
    return answer;
  }

  // Same contract as treeView(): a missing answer is reported here as a non-fatal failure, and the
  // caller still has to test the optional before using it.
  std::optional<frontend::HeapWalkerHotspotsAnswer> hotspots(const frontend::HeapWalkerHotspotsRequest& request) {
    auto answer = client.ask<frontend::HeapWalkerHotspotsAnswer>(request.encode());
    EXPECT_TRUE(answer) << client.error();
    if (answer) knownMethods.insert(knownMethods.end(), answer->methods.begin(), answer->methods.end());
    return answer;
  }

  HeapDumpFile file;
  // Merged allocation tree of section 2, the reference for every expected figure. Node pointers
  // taken by the tests lead into it.
  AllocNode tree;
  std::map<uint64_t, std::vector<std::string>> sites;
};

// Every node the answer sends carries the sums of section 2's node on the
// same path, and every node with objects of the set is sent.
void expectSameSums(const UpdateNode& sent, const AllocNode& merged, const std::map<uint64_t, Sum>& sums,
                    const std::string& where) {
  // at() throws if `merged` has no entry, so `sums` must come from inclusive() over the tree that
  // holds this node.
  const Sum expected = sums.at(merged.id);
  // The update nodes carry the bytes in their `time` field.
  EXPECT_EQ(sent.time, expected.bytes) << where;
  EXPECT_EQ(sent.count, expected.count) << where;
  for (const AllocNode& child : merged.children) {
    const UpdateNode* match = sent.child(child.method, child.line);
    // A merged node without objects of the set may be sent or left out, so it is passed over
    // before the match is required. With only demo.Line selected, for example, the pack node
    // directly below the root holds a point and a null-class object and need not appear.
    if (sums.at(child.id).count == 0) continue;
    ASSERT_NE(match, nullptr) << where << "/" << child.method << " with objects was not sent";
    expectSameSums(*match, child, sums, where + "/" + std::to_string(child.method));
  }
  // The reverse direction: the loop above would not notice a sent node that has no counterpart in
  // the merged tree.
  for (const UpdateNode& child : sent.children) {
    EXPECT_NE(merged.child(child.method, child.line), nullptr) << where << ": sent a node the merged tree lacks";
  }
}

struct SetCase {
  const char* name;
  const char* className;  // "" for every object of the dump
};

// Takes the parameter through WithParamInterface because the fixture already derives from a test
// class; TestWithParam would bring in a second Test base.
class HeapWalkerTree : public HeapWalkerViews, public ::testing::WithParamInterface<SetCase> {};

// Sends two views in a row and checks only the second, so that state kept from the first would
// show up as wrong sums.
TEST_P(HeapWalkerTree, InclusiveSumsEqualThoseOfTheMergedTree) {
  startConfigured();
  ASSERT_NO_FATAL_FAILURE(takeDump());
  auto figs = figures(GetParam().className);
  ASSERT_FALSE(figs.empty());
  // Figures of an earlier request must not linger.
  frontend::HeapWalkerTreeRequest earlier;
  earlier.figures = figures("");
  // Tripling the bytes makes leftovers visible: serve's own 56 bytes would show as 168 if the old
  // figure survived, or 224 if the two were added.
  for (HeapWalkerFigure& f : earlier.figures) f.bytes *= 3;
  ASSERT_TRUE(treeView(earlier));
  frontend::HeapWalkerTreeRequest request;
  request.figures = figs;
  // A node identity that is no node of the merged tree is skipped.
  request.figures.push_back({0x1234567, 1000, 1000});
  // Identity 0 must be skipped like the unknown one. Either extra figure would add 1000 bytes and
  // 1000 objects wherever it was counted, and the sums below are computed from `figs` without
  // them.
  request.figures.push_back({0, 1000, 1000});
  auto answer = treeView(request);
  ASSERT_TRUE(answer && answer->tree);
  // The request named no selection, so there is no path to carry over.
  EXPECT_TRUE(answer->selection.empty());
  expectSameSums(*answer->tree, tree, inclusive(figs), "root");
}

INSTANTIATE_TEST_SUITE_P(ObjectSets, HeapWalkerTree,
                         ::testing::Values(SetCase{"AllObjects", ""}, SetCase{"OnePointClass", "demo.Point"},
                                           SetCase{"LineClass", "demo.Line"}, SetCase{"IntArrays", "int[]"}),
                         [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// The steps build on each other: each request gives only its new level and a path in terms of the
// level shown before, so the order of the views cannot be changed.
TEST_F(HeapWalkerViews, ALevelChangeKeepsTheSelection) {
  startConfigured();
  ASSERT_NO_FATAL_FAILURE(takeDump());
  frontend::HeapWalkerTreeRequest request;
  request.figures = figures("");
  // Shows the method level first; it also brings the method descriptions that the lookups below
  // need.
  ASSERT_TRUE(treeView(request));
  const uint64_t serve = method("demo.Shop.serve"), pack = method("demo.Shop.pack");
  // Method level to class level, demo.Shop.serve/pack selected.
  request.level = 1;
  const AllocNode* serveNode = childOf(tree, serve);
  ASSERT_NE(serveNode, nullptr);
  const AllocNode* packNode = childOf(*serveNode, pack);
  ASSERT_NE(packNode, nullptr);
  // A path runs from the outermost call inwards, and each step needs the line of its node as well
  // as the method.
  request.selection = {{serve, serveNode->line}, {pack, packNode->line}};
  auto classes = treeView(request);
  ASSERT_TRUE(classes && classes->tree);
  ASSERT_FALSE(classes->selection.empty());
  // Follows the answered path from the root of the answered tree; a step that matches no child
  // there fails the test.
  const UpdateNode* at = &*classes->tree;
  for (const PathStep& step : classes->selection) {
    at = at->child(step.method, step.line);
    ASSERT_NE(at, nullptr) << "the answered path leaves the tree";
  }
  // The same level again answers no path.
  request.selection = classes->selection;
  // The selection is now the class-level path just answered, and the level is unchanged, so
  // nothing needs translating and the answer carries no path.
  auto same = treeView(request);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->selection.empty());
  // Back to the method level: the path leads to a merged-tree node inside demo.Shop.
  request.level = 0;
  auto methods = treeView(request);
  ASSERT_TRUE(methods && methods->tree);
  ASSERT_FALSE(methods->selection.empty());
  // `request.selection` still holds the class-level path here. The answer is followed in the
  // test's own merged tree, not in the answered one, so the steps must be real method nodes with
  // the right lines.
  const AllocNode* node = &tree;
  for (const PathStep& step : methods->selection) {
    node = node->child(step.method, step.line);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(step.method == serve || step.method == pack) << methodName(step.method);
  }
}

TEST_F(HeapWalkerViews, ExpandingANodeSendsItsSubtree) {
  startConfigured();
  ASSERT_NO_FATAL_FAILURE(takeDump());
  const auto figs = figures("");
  frontend::HeapWalkerTreeRequest request;
  request.figures = figs;
  // Limits the depth of the view, while the expansion below still has to deliver the subtree with
  // full sums.
  request.maxLevels = 1;
  ASSERT_TRUE(treeView(request));
  const uint64_t serve = method("demo.Shop.serve"), pack = method("demo.Shop.pack");
  // Computed over the whole tree from all figures; the entries for serve and its descendants are
  // the ones the comparison reads.
  const std::map<uint64_t, Sum> sums = inclusive(figs);
  const AllocNode* merged = childOf(tree, serve);
  ASSERT_NE(merged, nullptr);
  // The request has a path but no figures, so the answer depends on those sent with the view
  // before it.
  auto expanded = client.ask<frontend::HeapWalkerExpandAnswer>(
      frontend::HeapWalkerExpandAnswer::request(10000, 0, {{serve, merged->line}}));
  ASSERT_TRUE(expanded && expanded->node) << client.error();
  expectSameSums(*expanded->node, *merged, sums, "serve");
  EXPECT_NE(expanded->node->child(pack), nullptr);
  // No allocation was made along pack/pack/serve. A path that leads nowhere must still get an
  // answer, only one without a node.
  auto nowhere = client.ask<frontend::HeapWalkerExpandAnswer>(
      frontend::HeapWalkerExpandAnswer::request(10000, 0, {{pack, 0}, {pack, 0}, {serve, 0}}));
  ASSERT_TRUE(nowhere);
  EXPECT_FALSE(nowhere->node);
}

// Self bytes and objects per method, summed here over the merged tree's nodes.
std::map<uint64_t, Sum> selfByMethod(const AllocNode& root, const std::vector<HeapWalkerFigure>& figs) {
  std::map<uint64_t, Sum> self;
  for (const HeapWalkerFigure& f : figs) self[f.node] = {f.bytes, f.count};
  std::map<uint64_t, Sum> result;
  std::function<void(const AllocNode&)> walk = [&](const AllocNode& node) {
    // The root is told apart by its address, so the walk must start with the same object that was
    // passed in. Its own figures belong to no method and are left out.
    if (&node != &root) {
      // Nodes of one method are added up wherever they stand: pack gets 88 + 96 = 184 bytes in 5
      // objects. Methods without own objects get a zero entry, which callers have to filter out.
      Sum& m = result[node.method];
      m.bytes += self[node.id].bytes;
      m.count += self[node.id].count;
    }
    for (const AllocNode& child : node.children) walk(child);
  };
  walk(root);
  return result;
}

struct HotspotCase {
  const char* name;
  uint32_t level;
};

class HeapWalkerHotspots : public HeapWalkerViews, public ::testing::WithParamInterface<HotspotCase> {};

TEST_P(HeapWalkerHotspots, ListTheMethodsWithPositiveSelfBytesAndTheirBacktraces) {
  startConfigured();
  ASSERT_NO_FATAL_FAILURE(takeDump());
  const auto figs = figures("");
  const std::map<uint64_t, Sum> expected = selfByMethod(tree, figs);
  int64_t total = 0;
  // Only methods with positive bytes count, the same condition the list is held to. The total is
  // compared at each tested level, not only at the method level.
  for (const auto& entry : expected) total += entry.second.bytes > 0 ? entry.second.bytes : 0;
  frontend::HeapWalkerHotspotsRequest request;
  request.figures = figs;
  request.level = GetParam().level;
  auto answer = hotspots(request);
  ASSERT_TRUE(answer && answer->hotspots);
  EXPECT_EQ(answer->total, total);
  const std::vector<UpdateNode>& listed = answer->hotspots->children;
  // At the component level the demo's classes belong to no component.
  if (request.level != 3) {
    ASSERT_FALSE(listed.empty());
  }
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_GT(listed[i].time, 0);
    if (i > 0) {
      // Equal neighbours are allowed, so the order among hot spots of the same size is left open.
      EXPECT_GE(listed[i - 1].time, listed[i].time) << "not ordered by bytes";
    }
  }
  // `expected` is keyed by method, so the list can be compared entry by entry only at this level.
  if (request.level == 0) {
    std::map<uint64_t, Sum> shown;
    for (const UpdateNode& h : listed) shown[h.method] = {h.time, h.count};
    std::map<uint64_t, Sum> positive;
    for (const auto& entry : expected) {
      if (entry.second.bytes > 0) positive[entry.first] = entry.second;
    }
    // The equal size rules out extra methods, and the loop below finds missing or wrong ones.
    EXPECT_EQ(shown.size(), positive.size());
    for (const auto& entry : positive) {
      ASSERT_TRUE(shown.count(entry.first)) << methodName(entry.first);
      EXPECT_EQ(shown[entry.first], entry.second) << methodName(entry.first);
    }
    // Method 1 stands for the not-recorded node, which holds the object allocated before recording
    // began.
    EXPECT_TRUE(shown.count(1)) << "the not-recorded node's objects have bytes";
  } else if (request.level == 3) {
    for (const UpdateNode& h : listed) EXPECT_GT(h.method, 1u) << "special method listed at level 3";
  }
  // Each listed hot spot's backtraces carry its figures at their root.
  for (const UpdateNode& h : listed) {
    // Names the hot spot by method alone, so it refers to the list answered last; another hotspots
    // request inside the loop would change what is being asked about.
    auto back = client.ask<frontend::HeapWalkerBacktraceAnswer>(frontend::HeapWalkerBacktraceAnswer::request(h.method));
    ASSERT_TRUE(back) << client.error();
    ASSERT_TRUE(back->backtraces) << methodName(h.method);
    EXPECT_EQ(back->backtraces->time, h.time);
    EXPECT_EQ(back->backtraces->count, h.count);
  }
  // An identity that was never listed gets a valid answer without backtraces, not an error.
  auto none = client.ask<frontend::HeapWalkerBacktraceAnswer>(frontend::HeapWalkerBacktraceAnswer::request(0xdead0));
  ASSERT_TRUE(none) << client.error();
  EXPECT_FALSE(none->backtraces);
}

// With 16 bytes per object, m119 has 120 objects and 1920 bytes, m20 has 336 and m19 has 320. The
// cut after a hundred entries falls between the last two, and m0 to m19 hold 210 objects, 3360
// bytes, that only the total shows.
TEST_F(HeapWalkerViews, AtMostAHundredHotSpotsAreListedAndTheTotalCoversAll) {
  startConfigured();
  simvm::ClassSpec wide;
  wide.name = "demo/Wide";
  for (int i = 0; i < 120; ++i) wide.methods.push_back({"m" + std::to_string(i), "()V", 100 + i, 100 + i});
  simvm::SimClass* wideClass = agent.vm().declareClass(wide);
  ASSERT_NE(wideClass, nullptr);
  recordAlloc(true);
  worker->run([&](simvm::SimThread& self) {
    self.loadClass(*wideClass);
    // Method i allocates i + 1 objects, so that the bytes differ.
    for (int i = 0; i < 120; ++i) {
      self.enter(*wideClass->method("m" + std::to_string(i)));
      for (int k = 0; k <= i; ++k) self.allocate(*pointClass, 16);
      self.exit();
    }
  });
  auto answer = fetch(HeapDumpRequest());
  ASSERT_TRUE(answer && answer->status == 1u);
  auto decoded = decode(answer->file);
  ASSERT_TRUE(decoded);
  file = *decoded;
  uint64_t notRecorded = 0;
  sites = allocationSites(&notRecorded, &tree);
  const auto figs = figures("");
  int64_t total = 0;
  // Sums the figures of all nodes, so a total taken over the listed hundred alone would fall
  // short.
  for (const HeapWalkerFigure& f : figs) total += f.bytes;
  frontend::HeapWalkerHotspotsRequest request;
  request.figures = figs;
  auto hot = hotspots(request);
  ASSERT_TRUE(hot && hot->hotspots);
  ASSERT_EQ(hot->hotspots->children.size(), 100u);
  EXPECT_EQ(hot->total, total);
  // The hundred largest: methods m119 down to m20.
  EXPECT_EQ(methodName(hot->hotspots->children.front().method), "demo.Wide.m119");
  EXPECT_EQ(methodName(hot->hotspots->children.back().method), "demo.Wide.m20");
}

INSTANTIATE_TEST_SUITE_P(Levels, HeapWalkerHotspots,
                         ::testing::Values(HotspotCase{"Method", 0}, HotspotCase{"Class", 1},
                                           HotspotCase{"Component", 3}),
                         [](const ::testing::TestParamInfo<HotspotCase>& info) { return std::string(info.param.name); });

// The node identities of a subtree of section 2's tree.
void collectIds(const AllocNode& node, std::multiset<uint64_t>* ids) {
  // A multiset keeps repeated identities, so a comparison also notices a node listed twice.
  ids->insert(node.id);
  for (const AllocNode& child : node.children) collectIds(child, ids);
}

struct SelectCase {
  const char* name;
  bool descendants;
};

class HeapWalkerTreeSelect : public HeapWalkerViews, public ::testing::WithParamInterface<SelectCase> {
 protected:
  // Sends paths without figures. The tests show a tree view at the same level first.
  std::optional<frontend::HeapWalkerDataSetAnswer> select(const frontend::HeapWalkerDataSetRequest& request) {
    auto answer = client.ask<frontend::HeapWalkerDataSetAnswer>(request.encode());
    EXPECT_TRUE(answer) << client.error();
    return answer;
  }
};

TEST_P(HeapWalkerTreeSelect, AtTheMethodLevelListsTheNodesOfThePaths) {
  startConfigured();
  ASSERT_NO_FATAL_FAILURE(takeDump());
  frontend::HeapWalkerTreeRequest view;
  view.figures = figures("");
  ASSERT_TRUE(treeView(view));
  const uint64_t serve = method("demo.Shop.serve"), pack = method("demo.Shop.pack");
  const AllocNode* serveNode = childOf(tree, serve);
  const AllocNode* packNode = childOf(tree, pack);
  ASSERT_TRUE(serveNode && packNode);
  frontend::HeapWalkerDataSetRequest request;
  // The first two paths exist. The third asks for serve called from pack, which was never
  // allocated under, and must not disturb the answers to the other two.
  request.selections = {{GetParam().descendants, {{serve, serveNode->line}}},
                        {GetParam().descendants, {{pack, packNode->line}}},
                        {GetParam().descendants, {{pack, packNode->line}, {serve, serveNode->line}}}};
  auto answer = select(request);
  ASSERT_TRUE(answer);
  std::multiset<uint64_t> expected;
  if (GetParam().descendants) {
    collectIds(*serveNode, &expected);
    collectIds(*packNode, &expected);
  } else {
    expected = {serveNode->id, packNode->id};
  }
  expected.insert(0);  // the path that leads nowhere
  // Compares as multisets, so the order of the nodes is free but their number is not. With
  // descendants that is serve, serve/pack, pack and one 0; without them serve/pack drops out.
  EXPECT_EQ(std::multiset<uint64_t>(answer->nodes.begin(), answer->nodes.end()), expected);
}

TEST_P(HeapWalkerTreeSelect, AtTheClassLevelListsTheMergedNodesOfTheObjectsItShows) {
  startConfigured();
  ASSERT_NO_FATAL_FAILURE(takeDump());
  const auto figs = figures("");
  frontend::HeapWalkerTreeRequest view;
  view.figures = figs;
  view.level = 1;
  auto shown = treeView(view);
  ASSERT_TRUE(shown && shown->tree);
  std::map<uint64_t, Sum> byNode;
  for (const HeapWalkerFigure& f : figs) byNode[f.node] = {f.bytes, f.count};
  // Every class node the level-1 view shows, with its subtree or alone,
  // covers exactly the objects the view counts in it.
  std::function<void(const UpdateNode&, std::vector<PathStep>)> check = [&](const UpdateNode& node,
                                                                            std::vector<PathStep> path) {
    for (const UpdateNode& child : node.children) {
      std::vector<PathStep> to = path;
      to.push_back({child.method, child.line});
      frontend::HeapWalkerDataSetRequest request;
      request.level = 1;
      request.selections = {{GetParam().descendants, to}};
      auto answer = select(request);
      ASSERT_TRUE(answer);
      // Duplicates are removed first, so that no node's figures are added twice.
      const std::set<uint64_t> nodes(answer->nodes.begin(), answer->nodes.end());
      EXPECT_FALSE(nodes.count(0)) << "level 1 lists merged-tree nodes only";
      Sum covered;
      for (uint64_t n : nodes) {
        covered.bytes += byNode[n].bytes;
        covered.count += byNode[n].count;
      }
      Sum expected{child.time, child.count};
      // The view's figures include the subtree. For a node selected alone, the children's figures
      // are taken off to leave its own objects.
      if (!GetParam().descendants) {
        for (const UpdateNode& below : child.children) {
          expected.bytes -= below.time;
          expected.count -= below.count;
        }
      }
      EXPECT_EQ(covered, expected) << "at depth " << to.size() << " " << methodName(child.method) << ": "
                                   << covered.bytes << " bytes of " << expected.bytes;
      check(child, to);
    }
  };
  // Without children the recursion would check nothing and the test would pass empty.
  ASSERT_FALSE(shown->tree->children.empty());
  check(*shown->tree, {});
}

struct HotspotSelectCase {
  const char* name;
  uint32_t level;
  bool filter;
};

class HeapWalkerHotspotSelect : public HeapWalkerViews, public ::testing::WithParamInterface<HotspotSelectCase> {};

// Selecting a hot spot whole covers exactly its self figures; at the method
// level the nodes are those of its method in the merged tree.
TEST_P(HeapWalkerHotspotSelect, AHotSpotWholeCoversItsSelfFigures) {
  const HotspotSelectCase c = GetParam();
  startConfigured();
  ASSERT_NO_FATAL_FAILURE(takeDump());
  const auto figs = figures("");
  std::map<uint64_t, Sum> byNode;
  for (const HeapWalkerFigure& f : figs) byNode[f.node] = {f.bytes, f.count};
  frontend::HeapWalkerHotspotsRequest view;
  view.figures = figs;
  view.level = c.level;
  view.filter = c.filter;
  auto hot = hotspots(view);
  ASSERT_TRUE(hot && hot->hotspots);
  ASSERT_FALSE(hot->hotspots->children.empty());
  // Node identities of each method over the whole merged tree; pack, for example, has the one
  // under serve and the one below the root.
  std::map<uint64_t, std::multiset<uint64_t>> nodesOf;
  std::function<void(const AllocNode&)> walk = [&](const AllocNode& node) {
    nodesOf[node.method].insert(node.id);
    for (const AllocNode& child : node.children) walk(child);
  };
  walk(tree);
  for (const UpdateNode& h : hot->hotspots->children) {
    frontend::HeapWalkerHotspotSelectionRequest request;
    request.level = c.level;
    request.filter = c.filter;
    request.paths = {{{h.method, 0}}};
    auto answer = client.ask<frontend::HeapWalkerDataSetAnswer>(request.encode());
    ASSERT_TRUE(answer) << client.error();
    const std::set<uint64_t> nodes(answer->nodes.begin(), answer->nodes.end());
    Sum covered;
    for (uint64_t n : nodes) {
      covered.bytes += byNode[n].bytes;
      covered.count += byNode[n].count;
    }
    // The parentheses around Sum are needed: the preprocessor would otherwise split the macro
    // argument at the comma inside the braces.
    EXPECT_EQ(covered, (Sum{h.time, h.count})) << methodName(h.method);
    if (c.level == 0) {
      EXPECT_EQ(std::multiset<uint64_t>(answer->nodes.begin(), answer->nodes.end()), nodesOf[h.method])
          << methodName(h.method);
    }
  }
  frontend::HeapWalkerHotspotSelectionRequest none;
  none.level = c.level;
  // Unlike the tree selection, which answers 0 for a path that leads nowhere, an unknown hot spot
  // path adds no entry at all.
  none.paths = {{{0xdead0, 0}, {0xdead0, 0}}};
  auto empty = client.ask<frontend::HeapWalkerDataSetAnswer>(none.encode());
  ASSERT_TRUE(empty) << client.error();
  EXPECT_TRUE(empty->nodes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    LevelsAndFilter, HeapWalkerHotspotSelect,
    ::testing::Values(HotspotSelectCase{"Method", 0, false}, HotspotSelectCase{"MethodFiltered", 0, true},
                      HotspotSelectCase{"Class", 1, false}, HotspotSelectCase{"ClassFiltered", 1, true}),
    [](const ::testing::TestParamInfo<HotspotSelectCase>& info) { return std::string(info.param.name); });

// A backtrace path selects the hot spot's nodes reached through those callers.
TEST_F(HeapWalkerViews, ABacktracePathCoversTheHotSpotsNodesUnderThoseCallers) {
  startConfigured();
  ASSERT_NO_FATAL_FAILURE(takeDump());
  frontend::HeapWalkerHotspotsRequest view;
  view.figures = figures("");
  ASSERT_TRUE(hotspots(view));
  const uint64_t serve = method("demo.Shop.serve"), pack = method("demo.Shop.pack");
  const AllocNode* serveNode = childOf(tree, serve);
  ASSERT_NE(serveNode, nullptr);
  const AllocNode* servePack = childOf(*serveNode, pack);
  ASSERT_NE(servePack, nullptr);
  frontend::HeapWalkerHotspotSelectionRequest request;
  // Backtrace paths run the other way from tree paths: first the hot spot, then its caller. The
  // caller's step carries its line, the hot spot's own step has 0.
  request.paths = {{{pack, 0}, {serve, serveNode->line}}};
  auto answer = client.ask<frontend::HeapWalkerDataSetAnswer>(request.encode());
  ASSERT_TRUE(answer) << client.error();
  // Only the pack node under serve may be listed. The one reached without serve has the same
  // method but not that caller.
  EXPECT_EQ(answer->nodes, std::vector<uint64_t>{servePack->id});
}

INSTANTIATE_TEST_SUITE_P(Descendants, HeapWalkerTreeSelect,
                         ::testing::Values(SelectCase{"NodeAlone", false}, SelectCase{"WithDescendants", true}),
                         [](const ::testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

}  // namespace
