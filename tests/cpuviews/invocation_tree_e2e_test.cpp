// The invocation tree end to end: the built library in the simulated VM,
// started through JVM_OnLoad, with the demo workload recorded under full
// instrumentation after command 38 switched CPU recording on; the test front
// end asks over TCP on 127.0.0.1 for the thread list (11), invocation trees
// (41) and expansions (9). The recorded trees are compared with the tree
// the workload's script implies. The agent keeps process-wide state, so each
// test case is a process of its own (ctest runs each case alone).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AgentInVmTest.h"
#include "frontend/Client.h"
#include "frontend/MethodNames.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/ThreadDescriptions.h"
#include "simvm/Workload.h"

namespace {

using namespace agentcoretest;
using Bytes = std::vector<uint8_t>;
using frontend::AggregationLevel;
using frontend::InvocationTreeAnswer;
using frontend::InvocationTreeRequest;
using frontend::PathStep;
using frontend::ThreadStateMode;
using frontend::UpdateNode;

const uint32_t kSetViewFilters = 34;

// A node of the tree the script implies: method (or class, or package) and
// invocation count, children in any order.
struct Shape {
  std::string name;
  uint32_t count;
  std::vector<Shape> children;
};

// The calls at each recursion depth of the demo's price rule fib(n).
void addFibCalls(int n, size_t depth, std::vector<uint32_t>& calls) {
  if (calls.size() <= depth) calls.resize(depth + 1, 0);
  calls[depth]++;
  if (n < 2) return;
  addFibCalls(n - 1, depth + 1, calls);
  addFibCalls(n - 2, depth + 1, calls);
}

// The chain of fib nodes of workers that served these numbers of rounds.
Shape fibChain(const std::vector<uint32_t>& rounds) {
  std::vector<uint32_t> calls;
  for (uint32_t n : rounds) {
    for (uint32_t r = 0; r < n; r++) addFibCalls(8 + static_cast<int>(r % 3), 0, calls);
  }
  Shape top{"demo.Pricing.fib", calls[0], {}};
  Shape* at = &top;
  for (size_t d = 1; d < calls.size(); d++) {
    at->children.push_back(Shape{"demo.Pricing.fib", calls[d], {}});
    at = &at->children.back();
  }
  return top;
}

// Worker.run of workers that served these numbers of rounds.
Shape workerRun(const std::vector<uint32_t>& rounds) {
  uint32_t served = 0;
  for (uint32_t n : rounds) served += n;
  const uint32_t workers = static_cast<uint32_t>(rounds.size());
  return Shape{"demo.Worker.run",
               workers,
               {Shape{"demo.Shop.serve",
                      served,
                      {Shape{"demo.Inventory.lookup", served, {Shape{"java.lang.Thread.sleep", served, {}}}},
                       Shape{"demo.Shop.price",
                             served,
                             {Shape{"demo.Pricing.discount", served, {fibChain(rounds)}}}}}},
                Shape{"java.lang.Thread.sleep", served, {}}}};
}

// The shape as far as a frame stack of `levels` frames records it.
Shape cutBelow(const Shape& shape, int levels) {
  Shape cut{shape.name, shape.count, {}};
  if (levels > 1) {
    for (const Shape& child : shape.children) cut.children.push_back(cutBelow(child, levels - 1));
  }
  return cut;
}

class InvocationTreeEndToEnd : public AgentInVmTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(createAgent());
    ASSERT_NO_FATAL_FAILURE(startListening(agentOptions()));
  }
  // Follow "port=N" in the agent's options.
  virtual std::string agentOptions() const { return ""; }

  void TearDown() override {
    if (workload) workload->stop();
    AgentInVmTest::TearDown();
  }

  // Full instrumentation and elapsed time; the VM's start-up goes on.
  void configure() {
    ASSERT_NO_FATAL_FAILURE(connect(client));
    ASSERT_NO_FATAL_FAILURE(
        applyConfiguration(client, "<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\"/></config>"));
    ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
  }

  void recordCpu(bool on) { setCpuRecording(client, on); }

  // The demo workload for a while, then its threads end.
  void runDemo(int ms) {
    workload = simvm::makeWorkload("demo");
    ASSERT_TRUE(workload);
    workload->start(agent.vm());
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    workload->stop();
    workload.reset();
  }

  // Configured, recording, the demo run and every thread ended: the trees
  // are final.
  void recordDemo(int ms = 1500) {
    configure();
    recordCpu(true);
    runDemo(ms);
  }

  frontend::ThreadDescriptionsAnswer threads() {
    auto answer = client.ask<frontend::ThreadDescriptionsAnswer>(frontend::ThreadDescriptionsAnswer::request());
    EXPECT_TRUE(answer) << client.error();
    if (!answer) return frontend::ThreadDescriptionsAnswer();
    names.add(answer->methods, answer->classes);
    return *answer;
  }
  uint64_t threadNamed(const std::string& name) {
    auto list = threads();
    auto found = list.named(name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? 0 : found[0]->id;
  }

  InvocationTreeAnswer tree(const InvocationTreeRequest& request, Bytes* raw = nullptr) {
    frontend::Reply reply;
    auto answer = client.ask<InvocationTreeAnswer>(request.encode(), &reply);
    EXPECT_TRUE(answer) << client.error();
    if (raw != nullptr) *raw = reply.body;
    if (!answer) return InvocationTreeAnswer();
    names.add(answer->methods, answer->classes);
    return *answer;
  }
  InvocationTreeRequest whole(AggregationLevel level = AggregationLevel::kMethod,
                              ThreadStateMode mode = ThreadStateMode::kRunnable, std::vector<uint64_t> ids = {}) {
    InvocationTreeRequest request;
    request.view.level = level;
    request.view.mode = mode;
    request.view.threads = std::move(ids);
    request.maxLevels = 10001;  // every node with a count, even without time
    return request;
  }
  frontend::ExpandNodeAnswer expand(const std::vector<PathStep>& path, uint32_t maxLevels = 12345) {
    frontend::ExpandNodeRequest request;
    request.maxLevels = maxLevels;
    request.path = path;
    auto answer = client.ask<frontend::ExpandNodeAnswer>(request.encode());
    EXPECT_TRUE(answer) << client.error();
    return answer.value_or(frontend::ExpandNodeAnswer());
  }

  std::string nameOf(const UpdateNode& node) const { return node.method == 0 ? "0" : names.of(node.method); }
  const UpdateNode* childNamed(const UpdateNode& node, const std::string& name) const {
    for (const UpdateNode& c : node.children) {
      if (nameOf(c) == name) return &c;
    }
    return nullptr;
  }
  PathStep step(const UpdateNode& node) const { return PathStep{node.method, node.line}; }

  // The node's children are exactly the shapes', with their counts.
  void expectShape(const UpdateNode& node, const std::vector<Shape>& children, const std::string& where) {
    EXPECT_EQ(node.children.size(), children.size()) << where << ": " << describe(node);
    for (const Shape& shape : children) {
      const UpdateNode* child = childNamed(node, shape.name);
      if (child == nullptr) {
        ADD_FAILURE() << where << ": no " << shape.name << " in " << describe(node);
        continue;
      }
      EXPECT_EQ(child->count, shape.count) << where << " > " << shape.name;
      EXPECT_FALSE(child->more) << where << " > " << shape.name;
      expectShape(*child, shape.children, where + " > " + shape.name);
    }
  }
  std::string describe(const UpdateNode& node) const {
    std::string text = nameOf(node) + " [";
    for (const UpdateNode& c : node.children) text += nameOf(c) + "(" + std::to_string(c.count) + ") ";
    return text + "]";
  }
  // Inclusive times: no node has less time than its children together.
  void expectTimesConsistent(const UpdateNode& node, const std::string& where) {
    int64_t sum = 0;
    for (const UpdateNode& c : node.children) {
      sum += c.time;
      EXPECT_GE(c.time, 0) << where;
      expectTimesConsistent(c, where + " > " + nameOf(c));
    }
    EXPECT_GE(node.time, sum) << where;
  }
  // Every node of `part` is a node of `full` (by names along the path).
  void expectWithin(const UpdateNode& part, const UpdateNode& full, const std::string& where) {
    for (const UpdateNode& c : part.children) {
      const UpdateNode* match = childNamed(full, nameOf(c));
      ASSERT_NE(match, nullptr) << where << " > " << nameOf(c);
      expectWithin(c, *match, where + " > " + nameOf(c));
    }
  }
  // Every node of `full` with time is in `part`.
  void expectTimedWithin(const UpdateNode& full, const UpdateNode& part, const std::string& where) {
    for (const UpdateNode& c : full.children) {
      const UpdateNode* match = childNamed(part, nameOf(c));
      if (c.time <= 0) continue;
      ASSERT_NE(match, nullptr) << where << " > " << nameOf(c);
      expectTimedWithin(c, *match, where + " > " + nameOf(c));
    }
  }
  static bool anyMarked(const UpdateNode& node) {
    if (node.more) return true;
    for (const UpdateNode& c : node.children) {
      if (anyMarked(c)) return true;
    }
    return false;
  }
  uint32_t countOf(const UpdateNode& node, const std::vector<std::string>& path) const {
    const UpdateNode* at = &node;
    for (const std::string& name : path) {
      at = at == nullptr ? nullptr : childNamed(*at, name);
    }
    return at == nullptr ? 0 : at->count;
  }

  frontend::Client client;
  frontend::MethodNames names;
  std::unique_ptr<simvm::Workload> workload;
};

TEST_F(InvocationTreeEndToEnd, TheDemoTreeIsTheOneItsScriptImplies) {
  configure();
  // Before CPU recording was ever switched on there is no CPU data.
  Bytes raw;
  const InvocationTreeAnswer before = tree(whole(), &raw);
  EXPECT_TRUE(before.isNoData());
  ASSERT_GE(raw.size(), 17u);
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 17), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4}));
  recordCpu(true);
  runDemo(1500);

  const frontend::ThreadDescriptionsAnswer list = threads();
  std::vector<std::string> shown;
  for (const auto& t : list.threads) shown.push_back(t.name);
  for (const char* name : {"main", "worker-1", "worker-2", "producer", "consumer", "sleeper"}) {
    ASSERT_EQ(list.named(name).size(), 1u) << name;
  }
  for (const std::string& name : shown) EXPECT_EQ(name.rfind("_kelmorant", 0), std::string::npos) << name;

  // Each thread alone, from which the rounds of the script are read.
  std::vector<uint32_t> rounds;
  for (const char* worker : {"worker-1", "worker-2"}) {
    const InvocationTreeAnswer one = tree(whole(AggregationLevel::kMethod, ThreadStateMode::kRunnable,
                                                {list.named(worker)[0]->id}));
    ASSERT_TRUE(one.tree);
    const uint32_t served = countOf(*one.tree, {"demo.Worker.run", "demo.Shop.serve"});
    EXPECT_GT(served, 10u) << worker;
    rounds.push_back(served);
    expectShape(*one.tree, {workerRun({served})}, worker);
    expectTimesConsistent(*one.tree, worker);
  }
  const auto alone = [&](const char* name) {
    const InvocationTreeAnswer one =
        tree(whole(AggregationLevel::kMethod, ThreadStateMode::kRunnable, {list.named(name)[0]->id}));
    EXPECT_TRUE(one.tree) << name;
    return one.tree.value_or(UpdateNode());
  };
  const UpdateNode producer = alone("producer");
  const uint32_t puts = countOf(producer, {"demo.Channel.put"});
  EXPECT_GT(puts, 10u);
  expectShape(producer, {Shape{"demo.Channel.put", puts, {}}, Shape{"java.lang.Thread.sleep", puts, {}}}, "producer");
  const UpdateNode sleeper = alone("sleeper");
  const uint32_t naps = countOf(sleeper, {"java.lang.Thread.sleep"});
  expectShape(sleeper, {Shape{"java.lang.Thread.sleep", naps, {}}}, "sleeper");
  const UpdateNode consumer = alone("consumer");
  const uint32_t takes = countOf(consumer, {"demo.Channel.take"});
  const uint32_t waits = countOf(consumer, {"demo.Channel.take", "java.lang.Object.wait"});
  EXPECT_GT(takes, 0u);
  EXPECT_GT(waits, 0u);
  expectShape(consumer, {Shape{"demo.Channel.take", takes, {Shape{"java.lang.Object.wait", waits, {}}}}}, "consumer");
  const UpdateNode mainTree = alone("main");
  const uint32_t mainNaps = countOf(mainTree, {"demo.Main.main", "java.lang.Thread.sleep"});
  EXPECT_GT(mainNaps, 0u);
  expectShape(mainTree, {Shape{"demo.Main.main", 1, {Shape{"java.lang.Thread.sleep", mainNaps, {}}}}}, "main");

  // All threads: the threads' trees added up.
  const std::vector<Shape> merged{
      Shape{"demo.Main.main", 1, {Shape{"java.lang.Thread.sleep", mainNaps, {}}}},
      workerRun(rounds),
      Shape{"demo.Channel.put", puts, {}},
      Shape{"java.lang.Thread.sleep", puts + naps, {}},
      Shape{"demo.Channel.take", takes, {Shape{"java.lang.Object.wait", waits, {}}}}};
  const InvocationTreeAnswer all = tree(whole());
  ASSERT_TRUE(all.tree);
  expectShape(*all.tree, merged, "all");
  expectTimesConsistent(*all.tree, "all");
  EXPECT_EQ(all.mode, 1u);
  EXPECT_EQ(all.foundThread, 0u);
  EXPECT_TRUE(all.selection.empty());
  const uint32_t served = rounds[0] + rounds[1];

  // Aggregated to classes, packages and components.
  InvocationTreeRequest classLevel = whole(AggregationLevel::kClass);
  classLevel.view.regenerate = false;  // the same merge, aggregated
  const InvocationTreeAnswer classes = tree(classLevel);
  ASSERT_TRUE(classes.tree);
  expectShape(*classes.tree,
              {Shape{"demo.Main", 1, {Shape{"java.lang.Thread", mainNaps, {}}}},
               Shape{"demo.Worker",
                     2,
                     {Shape{"demo.Shop",
                            served,
                            {Shape{"demo.Inventory", served, {Shape{"java.lang.Thread", served, {}}}},
                             Shape{"demo.Pricing", served, {}}}},
                      Shape{"java.lang.Thread", served, {}}}},
               Shape{"demo.Channel", puts + takes, {Shape{"java.lang.Object", waits, {}}}},
               Shape{"java.lang.Thread", puts + naps, {}}},
              "classes");
  expectTimesConsistent(*classes.tree, "classes");
  EXPECT_EQ(classes.tree->time, all.tree->time);
  const InvocationTreeAnswer packages = tree(whole(AggregationLevel::kPackage));
  ASSERT_TRUE(packages.tree);
  expectShape(*packages.tree,
              {Shape{"demo", 1 + 2 + puts + takes, {Shape{"java.lang", mainNaps + 2 * served + waits, {}}}},
               Shape{"java.lang", puts + naps, {}}},
              "packages");
  // Every class of the demo is an ordinary class: no component node.
  const InvocationTreeAnswer components = tree(whole(AggregationLevel::kComponent));
  ASSERT_TRUE(components.tree);
  EXPECT_TRUE(components.tree->children.empty()) << describe(*components.tree);

  // Thread-state modes: all states count every invocation; waiting, blocking
  // and net I/O show only where the threads waited, were blocked or did I/O.
  const InvocationTreeAnswer allStates = tree(whole(AggregationLevel::kMethod, ThreadStateMode::kAll));
  ASSERT_TRUE(allStates.tree);
  expectShape(*allStates.tree, merged, "all states");
  expectTimesConsistent(*allStates.tree, "all states");
  EXPECT_GE(allStates.tree->time, all.tree->time);
  EXPECT_EQ(allStates.mode, 4u);
  for (ThreadStateMode mode : {ThreadStateMode::kWaiting, ThreadStateMode::kBlocking}) {
    const InvocationTreeAnswer partial = tree(whole(AggregationLevel::kMethod, mode));
    ASSERT_TRUE(partial.tree);
    EXPECT_EQ(partial.mode, static_cast<uint32_t>(mode));
    expectWithin(*partial.tree, *all.tree, "mode " + std::to_string(static_cast<int>(mode)));
    expectTimesConsistent(*partial.tree, "mode " + std::to_string(static_cast<int>(mode)));
  }
  const InvocationTreeAnswer waiting = tree(whole(AggregationLevel::kMethod, ThreadStateMode::kWaiting));
  ASSERT_TRUE(waiting.tree);
  EXPECT_GT(countOf(*waiting.tree, {"demo.Channel.take", "java.lang.Object.wait"}), 0u) << describe(*waiting.tree);
  const InvocationTreeAnswer netIo = tree(whole(AggregationLevel::kMethod, ThreadStateMode::kNetIo));
  ASSERT_TRUE(netIo.tree);
  EXPECT_TRUE(netIo.tree->children.empty()) << describe(*netIo.tree);
  EXPECT_EQ(netIo.tree->time, 0);
}

TEST_F(InvocationTreeEndToEnd, LevelLimitsSharesAndExpansions) {
  recordDemo();
  const InvocationTreeAnswer all = tree(whole());
  ASSERT_TRUE(all.tree);
  InvocationTreeRequest request = whole();
  request.view.regenerate = false;  // the same merge for every cut below
  request.maxLevels = 10000;
  const InvocationTreeAnswer timed = tree(request);
  ASSERT_TRUE(timed.tree);
  expectWithin(*timed.tree, *all.tree, "10000");
  expectTimedWithin(*all.tree, *timed.tree, "10000");
  EXPECT_FALSE(anyMarked(*timed.tree));

  // Two levels: the demo's tree widens only at the top, in Worker.run and
  // in Shop.serve; chains of single children cost no level, so nothing is
  // cut.
  request.maxLevels = 2;
  const InvocationTreeAnswer two = tree(request);
  ASSERT_TRUE(two.tree);
  expectWithin(*two.tree, *timed.tree, "2");
  expectWithin(*timed.tree, *two.tree, "2");
  EXPECT_FALSE(anyMarked(*two.tree));

  // 999 per mille: a node is expanded only with nearly all of its parent's
  // time; the others are marked, Worker.run among them.
  request.maxLevels = 50;
  request.minPerMille = 999;
  const InvocationTreeAnswer shares = tree(request);
  ASSERT_TRUE(shares.tree);
  std::function<void(const UpdateNode&, const UpdateNode*)> check = [&](const UpdateNode& node,
                                                                         const UpdateNode* parent) {
    if (parent != nullptr && parent->time > 0 && !node.children.empty()) {
      EXPECT_GE(node.time * 1000 / parent->time, 999) << nameOf(node);
    }
    for (const UpdateNode& c : node.children) check(c, &node);
  };
  check(*shares.tree, nullptr);
  const UpdateNode* run = childNamed(*shares.tree, "demo.Worker.run");
  ASSERT_NE(run, nullptr);
  EXPECT_TRUE(run->more);
  EXPECT_TRUE(run->children.empty());

  // Expanding the marked node sends its subtree.
  const std::vector<PathStep> path{step(*run)};
  const frontend::ExpandNodeAnswer below = expand(path);
  ASSERT_TRUE(below.node);
  EXPECT_EQ(nameOf(*below.node), "demo.Worker.run");
  EXPECT_EQ(below.node->count, 2u);
  const UpdateNode* full = childNamed(*timed.tree, "demo.Worker.run");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(below.node->size(), full->size());
  EXPECT_EQ(below.mode, 1u);
  // A path that leads nowhere.
  const frontend::ExpandNodeAnswer nowhere = expand({step(*run), PathStep{1, 0}});
  EXPECT_FALSE(nowhere.node.has_value());
  EXPECT_EQ(nowhere.mode, 1u);

  // A call site that no thread holds selects nothing and finds no thread.
  request = whole();
  request.view.callSite = 12345;
  const InvocationTreeAnswer notFound = tree(request);
  EXPECT_EQ(notFound.foundThread, 0u);
  EXPECT_TRUE(notFound.selection.empty());
  ASSERT_TRUE(notFound.tree);
  EXPECT_EQ(notFound.tree->children.size(), all.tree->children.size());
}

TEST_F(InvocationTreeEndToEnd, ViewFiltersFoldCalleesAndTheSelectionIsForcedOpen) {
  recordDemo();
  // View filters (command 34) name the classes the views show; a leading
  // exception alone shows everything but the pricing rule.
  frontend::WireWriter filters;
  filters.u4(1).string("-demo.Pricing");
  ASSERT_TRUE(client.request(kSetViewFilters, filters.bytes())) << client.error();
  const InvocationTreeAnswer filtered = tree(whole());
  ASSERT_TRUE(filtered.tree);
  const UpdateNode* discount = &*filtered.tree;
  std::vector<PathStep> path;
  for (const char* name : {"demo.Worker.run", "demo.Shop.serve", "demo.Shop.price", "demo.Pricing.discount"}) {
    discount = childNamed(*discount, name);
    ASSERT_NE(discount, nullptr) << name;
    path.push_back(step(*discount));
  }
  // The first filtered call stays; the recursion below it folds into it.
  EXPECT_TRUE(discount->children.empty());
  EXPECT_EQ(discount->count, countOf(*filtered.tree, {"demo.Worker.run", "demo.Shop.serve"}));
  const frontend::ExpandNodeAnswer expanded = expand(path);
  ASSERT_TRUE(expanded.node);
  EXPECT_TRUE(expanded.node->children.empty());

  // A class-level selection of the pricing class, shown again at method
  // level with no levels to spare: the update opens the way to it.
  const InvocationTreeAnswer classes = tree(whole(AggregationLevel::kClass));
  ASSERT_TRUE(classes.tree);
  std::vector<PathStep> classPath;
  const UpdateNode* node = &*classes.tree;
  for (const char* name : {"demo.Worker", "demo.Shop", "demo.Pricing"}) {
    node = childNamed(*node, name);
    ASSERT_NE(node, nullptr) << name;
    classPath.push_back(step(*node));
  }
  InvocationTreeRequest request = whole();
  request.view.regenerate = false;
  request.view.previousSelection = classPath;
  request.maxLevels = 0;
  const InvocationTreeAnswer selected = tree(request);
  EXPECT_EQ(selected.selection, path);
  ASSERT_TRUE(selected.tree);
  const UpdateNode* reached = &*selected.tree;
  for (const PathStep& s : path) {
    reached = reached->child(s.method, s.line);
    ASSERT_NE(reached, nullptr);
  }
}

TEST_F(InvocationTreeEndToEnd, ExpansionsNeverWalkAReleasedTree) {
  recordDemo(800);
  InvocationTreeRequest request = whole();
  request.maxLevels = 2;
  const InvocationTreeAnswer first = tree(request);
  ASSERT_TRUE(first.tree);
  const UpdateNode* run = childNamed(*first.tree, "demo.Worker.run");
  ASSERT_NE(run, nullptr);
  const std::vector<PathStep> path{step(*run)};
  ASSERT_TRUE(expand(path).node);

  // Another aggregation level in between: the tree sent before is gone, the
  // method path leads nowhere in the new one.
  request.view.level = AggregationLevel::kPackage;
  request.view.regenerate = false;
  ASSERT_TRUE(tree(request).tree);
  EXPECT_FALSE(expand(path).node.has_value());
  // Back at method level with the merge rebuilt: the new tree is expanded.
  request.view.level = AggregationLevel::kMethod;
  request.view.regenerate = true;
  ASSERT_TRUE(tree(request).tree);
  const frontend::ExpandNodeAnswer again = expand(path);
  ASSERT_TRUE(again.node);
  EXPECT_EQ(again.node->count, 2u);

  // A reconnect resets the CPU data: nothing is left to expand.
  client.close();
  frontend::Client second;
  connect(second);
  frontend::ExpandNodeRequest expansion;
  expansion.maxLevels = 12345;
  expansion.path = path;
  auto afterReconnect = second.ask<frontend::ExpandNodeAnswer>(expansion.encode());
  ASSERT_TRUE(afterReconnect) << second.error();
  EXPECT_FALSE(afterReconnect->node.has_value());
  second.close();
}

// Worker.run, serve, price and discount take four frames; stack=7 leaves
// three to the recursion of fib, which goes ten deep.
class InvocationTreeUnderAStackCap : public InvocationTreeEndToEnd {
 protected:
  std::string agentOptions() const override { return ",stack=7"; }
};

TEST_F(InvocationTreeUnderAStackCap, TheRecursionIsCutAtTheCapAndTheVmGoesOn) {
  recordDemo();
  const frontend::ThreadDescriptionsAnswer list = threads();
  std::vector<uint32_t> rounds;
  for (const char* worker : {"worker-1", "worker-2"}) {
    ASSERT_EQ(list.named(worker).size(), 1u) << worker;
    const InvocationTreeAnswer one = tree(whole(AggregationLevel::kMethod, ThreadStateMode::kRunnable,
                                                {list.named(worker)[0]->id}));
    ASSERT_TRUE(one.tree);
    const uint32_t served = countOf(*one.tree, {"demo.Worker.run", "demo.Shop.serve"});
    EXPECT_GT(served, 10u) << worker;
    rounds.push_back(served);
    // Every call down to the cap counted once, none below it.
    expectShape(*one.tree, {cutBelow(workerRun({served}), 7)}, worker);
    expectTimesConsistent(*one.tree, worker);
  }
  // Both workers merged: cut at the same depth.
  const InvocationTreeAnswer all = tree(whole());
  ASSERT_TRUE(all.tree);
  const UpdateNode* run = childNamed(*all.tree, "demo.Worker.run");
  ASSERT_NE(run, nullptr) << describe(*all.tree);
  EXPECT_EQ(run->count, 2u);
  expectShape(*run, cutBelow(workerRun(rounds), 7).children, "all > demo.Worker.run");
  EXPECT_EQ(log.count("Stack overflow: calls deeper than 7 frames are not recorded."), 2);
  EXPECT_EQ(log.count("Increase the stack size by adding ,stack=value to the -agentpath parameter"), 2);
}

}  // namespace
