// The hot-spot view (commands 42 and 10) and the method graph (command 50)
// end to end: the agent started in the simulated VM of this process, its
// trees recorded from scripted method events under the test's clock, the
// answers asked by the test front end over TCP and compared with what the
// script implies, computed here by brute force from the same script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AgentVmFixture.h"
#include "frontend/MethodNames.h"
#include "frontend/answers/Hotspots.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/MethodGraph.h"
#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/MethodDesc.h"
#include "simvm/Host.h"

namespace {

using cputest::AgentVmTest;
using frontend::GraphEdge;
using frontend::GraphMethod;
using frontend::HotspotExpandAnswer;
using frontend::HotspotExpandRequest;
using frontend::HotspotsAnswer;
using frontend::HotspotsRequest;
using frontend::MethodGraphAnswer;
using frontend::MethodGraphRequest;
using frontend::PathStep;
using frontend::ThreadStateMode;
using frontend::UpdateNode;

// One step of a thread's script: enter a method ("demo/C.m"), leave the
// innermost one (empty name), after `micros` of the test clock.
struct Step {
  long long micros;
  std::string method;
};
using Script = std::vector<Step>;

// What the script implies per method: self time (the invocation's time
// without its callees'), invocations, and the backtrace: for every caller
// chain, innermost caller first, the self time and invocations that came
// through it ("root" for calls from the top level).
struct Reference {
  struct Sums {
    long long self = 0;
    unsigned count = 0;
  };
  std::map<std::string, Sums> methods;
  std::map<std::string, std::map<std::vector<std::string>, Sums>> backtraces;
  long long total = 0;
  // The method graph in mode 1: a method's time and an edge's time count
  // where the method, or the caller-to-callee pair, is outermost on the
  // path; invocations count everywhere. Edges from the top level have the
  // caller "root".
  struct Graph {
    long long total = 0;
    long long self = 0;
    unsigned count = 0;
  };
  std::map<std::string, Graph> graphMethods;
  std::map<std::pair<std::string, std::string>, Sums> graphEdges;
};

// Dotted names as the descriptions give them: "demo.C.m".
std::string dotted(const std::string& qualified) {
  std::string name = qualified;
  std::replace(name.begin(), name.end(), '/', '.');
  return name;
}

class CpuViewsInVm : public AgentVmTest {
 protected:
  simvm::SimThread& startThread(const std::string& name) {
    simvm::ThreadSpec decl;
    decl.name = name;
    return vm->startThread(decl);
  }

  // Runs the script on a thread of its own and adds what it implies.
  void run(const std::string& threadName, const Script& script) { run(startThread(threadName), script); }
  void run(simvm::SimThread& t, const Script& script) {
    struct Frame {
      std::string method;
      long long start;
      long long callees;
    };
    std::vector<Frame> stack;
    for (const Step& step : script) {
      advance(step.micros);
      if (!step.method.empty()) {
        enter(t, step.method);
        stack.push_back(Frame{dotted(step.method), now(), 0});
        continue;
      }
      ASSERT_FALSE(stack.empty());
      exit(t);
      const Frame done = stack.back();
      stack.pop_back();
      const long long duration = now() - done.start;
      const long long self = duration - done.callees;
      Reference::Sums& sums = reference.methods[done.method];
      sums.self += self;
      sums.count += 1;
      reference.total += self;
      std::vector<std::string> chain;
      if (stack.empty()) chain.push_back("root");
      for (size_t i = stack.size(); i > 0; --i) {
        chain.push_back(stack[i - 1].method);
        Reference::Sums& through = reference.backtraces[done.method][chain];
        through.self += self;
        through.count += 1;
      }
      bool methodAbove = false;
      bool pairAbove = false;
      const std::string caller = stack.empty() ? "root" : stack.back().method;
      for (size_t i = 0; i < stack.size(); ++i) {
        if (stack[i].method != done.method) continue;
        methodAbove = true;
        if (i > 0 && stack[i - 1].method == caller) pairAbove = true;
      }
      Reference::Graph& graphed = reference.graphMethods[done.method];
      graphed.self += self;
      graphed.count += 1;
      if (!methodAbove) graphed.total += duration;
      Reference::Sums& edge = reference.graphEdges[{caller, done.method}];
      edge.count += 1;
      if (!pairAbove) edge.self += duration;
      if (stack.empty()) {
        Reference::Sums& through = reference.backtraces[done.method][chain];
        through.self += self;
        through.count += 1;
      } else {
        stack.back().callees += duration;
      }
    }
    ASSERT_TRUE(stack.empty()) << "scripts leave every method they enter";
  }

  HotspotsAnswer hotspots(HotspotsRequest request) {
    auto answer = client.ask<HotspotsAnswer>(request.encode());
    EXPECT_TRUE(answer) << client.error();
    if (!answer) return HotspotsAnswer();
    names.add(answer->methods, answer->classes);
    return *answer;
  }
  HotspotsAnswer hotspots(bool sorted, bool fullBacktraces = false, bool filtered = false, uint32_t kind = 0) {
    HotspotsRequest request;
    request.sorted = sorted;
    request.fullBacktraces = fullBacktraces;
    request.filteredCallsToCaller = filtered;
    request.classKind = kind;
    return hotspots(request);
  }
  std::optional<UpdateNode> expand(const std::vector<PathStep>& path, uint32_t maxLevels = 12345) {
    HotspotExpandRequest request;
    request.maxLevels = maxLevels;
    request.path = path;
    auto answer = client.ask<HotspotExpandAnswer>(request.encode());
    EXPECT_TRUE(answer) << client.error();
    return answer ? answer->node : std::nullopt;
  }
  MethodGraphAnswer graph(ThreadStateMode mode) {
    MethodGraphRequest request;
    request.view.mode = mode;
    auto answer = client.ask<MethodGraphAnswer>(request.encode());
    EXPECT_TRUE(answer) << client.error();
    if (!answer) return MethodGraphAnswer();
    names.add(answer->methodDescriptions, answer->classDescriptions);
    return *answer;
  }
  frontend::InvocationTreeAnswer invocationTree(ThreadStateMode mode) {
    frontend::InvocationTreeRequest request;
    request.view.mode = mode;
    request.maxLevels = 10000;
    auto answer = client.ask<frontend::InvocationTreeAnswer>(request.encode());
    EXPECT_TRUE(answer) << client.error();
    if (!answer) return frontend::InvocationTreeAnswer();
    names.add(answer->methods, answer->classes);
    return *answer;
  }

  std::string nameOf(uint64_t method) const { return method == 0 ? "root" : names.of(method); }
  uint64_t id(const std::string& qualified) const {
    const std::string name = dotted(qualified);
    const size_t dot = name.rfind('.');
    return names.find(name.substr(0, dot), name.substr(dot + 1));
  }
  // "name(count,time)[children sorted]"
  std::string render(const UpdateNode& node) const {
    std::string text = nameOf(node.method) + "(" + std::to_string(node.count) + "," + std::to_string(node.time) + ")";
    std::vector<std::string> children;
    for (const UpdateNode& c : node.children) children.push_back(render(c));
    std::sort(children.begin(), children.end());
    if (node.more) text += "+";
    if (children.empty()) return text;
    text += "[";
    for (size_t i = 0; i < children.size(); ++i) text += (i == 0 ? "" : " ") + children[i];
    return text + "]";
  }
  // The backtrace of a method the reference implies, rendered as above.
  std::string referenceBacktrace(const std::string& method) const {
    struct Node {
      Reference::Sums sums;
      std::map<std::string, Node> children;
    };
    Node top;
    for (const auto& entry : reference.backtraces.at(method)) {
      Node* at = &top;
      for (const std::string& caller : entry.first) at = &at->children[caller];
      at->sums.self += entry.second.self;
      at->sums.count += entry.second.count;
    }
    const Reference::Sums& own = reference.methods.at(method);
    std::function<std::string(const std::string&, const Node&, long long, unsigned)> text =
        [&](const std::string& name, const Node& n, long long self, unsigned count) {
          std::string out = name + "(" + std::to_string(count) + "," + std::to_string(self) + ")";
          std::vector<std::string> children;
          for (const auto& c : n.children) {
            // The update sends only children with time.
            if (c.second.sums.self > 0) children.push_back(text(c.first, c.second, c.second.sums.self, c.second.sums.count));
          }
          std::sort(children.begin(), children.end());
          if (children.empty()) return out;
          out += "[";
          for (size_t i = 0; i < children.size(); ++i) out += (i == 0 ? "" : " ") + children[i];
          return out + "]";
        };
    return text(method, top, own.self, own.count);
  }

  // Three threads calling into 16 methods of four classes, nested up to four
  // deep with direct and indirect recursion, every step after 0, 10 or 20
  // microseconds, so that self times repeat; demo/Z.wrap keeps no time of
  // its own.
  void recordMixedScripts() {
    for (int c = 0; c < 4; ++c) declare("demo/C" + std::to_string(c), {"m0", "m1", "m2", "m3"});
    declare("demo/Z", {"wrap"});
    recordCpu(true);
    unsigned seed = 12345;
    auto next = [&seed](unsigned bound) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % bound;
    };
    for (int thread = 0; thread < 3; ++thread) {
      Script script;
      int depth = 0;
      for (int i = 0; i < 120; ++i) {
        const bool deeper = depth == 0 || (depth < 4 && next(2) == 0);
        if (deeper) {
          script.push_back(Step{10LL * next(3), "demo/C" + std::to_string(next(4)) + ".m" + std::to_string(next(4))});
          ++depth;
        } else {
          script.push_back(Step{10LL * next(3), ""});
          --depth;
        }
      }
      for (; depth > 0; --depth) script.push_back(Step{10, ""});
      script.insert(script.end(), {{0, "demo/Z.wrap"}, {0, "demo/C0.m0"}, {20, ""}, {0, ""}});
      // Ten callees of one method, each pair met again on a second path.
      for (const char* outer : {"demo/C1.m1", "demo/C2.m2"}) {
        script.insert(script.end(), {{10, outer}, {0, "demo/Z.wrap"}});
        for (int callee = 0; callee < 10; ++callee) {
          script.insert(script.end(), {{0, "demo/C" + std::to_string(callee % 4) + ".m" + std::to_string(callee / 4 + thread % 2)}, {10, ""}});
        }
        script.insert(script.end(), {{0, ""}, {0, ""}});
      }
      run("worker-" + std::to_string(thread), script);
    }
  }

  Reference reference;
  frontend::MethodNames names;
};

TEST_F(CpuViewsInVm, HotspotsSortedAndUnsortedAreTheScriptsSelfTimes) {
  start();
  ASSERT_NO_FATAL_FAILURE(recordMixedScripts());
  // The threads' time outside any method stays with the root, whose hot
  // spot counts in the total but is not listed.
  const frontend::InvocationTreeAnswer tree = invocationTree(ThreadStateMode::kRunnable);
  ASSERT_TRUE(tree.tree);
  long long rootSelf = tree.tree->time;
  for (const UpdateNode& c : tree.tree->children) rootSelf -= c.time;
  EXPECT_GT(rootSelf, 0);

  const HotspotsAnswer all = hotspots(false);
  std::map<std::string, Reference::Sums> sent;
  for (const UpdateNode& h : all.hotspots) {
    EXPECT_EQ(h.line, 0);
    // Closed, with the mark that a backtrace can be expanded.
    EXPECT_TRUE(h.more) << nameOf(h.method);
    EXPECT_TRUE(h.children.empty()) << nameOf(h.method);
    EXPECT_EQ(sent.count(nameOf(h.method)), 0u) << "twice: " << nameOf(h.method);
    sent[nameOf(h.method)] = Reference::Sums{h.time, h.count};
  }
  ASSERT_EQ(sent.size(), reference.methods.size());
  for (const auto& entry : reference.methods) {
    ASSERT_EQ(sent.count(entry.first), 1u) << entry.first;
    EXPECT_EQ(sent[entry.first].self, entry.second.self) << entry.first;
    EXPECT_EQ(sent[entry.first].count, entry.second.count) << entry.first;
  }
  EXPECT_EQ(all.total, reference.total + rootSelf);
  // demo/Z.wrap has no time of its own: only the unsorted list shows it.
  ASSERT_EQ(reference.methods.at("demo.Z.wrap").self, 0);

  const HotspotsAnswer sorted = hotspots(true);
  const HotspotsAnswer unsorted = hotspots(false);  // the map as the sorted answer walked it
  EXPECT_EQ(sorted.total, reference.total + rootSelf);
  std::vector<UpdateNode> expected;
  for (const UpdateNode& h : unsorted.hotspots) {
    if (h.time > 0) expected.push_back(h);
  }
  // Equal self times keep the map's order.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const UpdateNode& a, const UpdateNode& b) { return a.time > b.time; });
  ASSERT_EQ(sorted.hotspots.size(), expected.size());
  bool ties = false;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(nameOf(sorted.hotspots[i].method), nameOf(expected[i].method)) << i;
    EXPECT_EQ(sorted.hotspots[i].time, expected[i].time) << i;
    EXPECT_EQ(sorted.hotspots[i].count, expected[i].count) << i;
    if (i > 0 && expected[i].time == expected[i - 1].time) ties = true;
  }
  EXPECT_TRUE(ties) << "the script is meant to give equal self times";
  EXPECT_EQ(sorted.of(id("demo/Z.wrap")), nullptr);
  EXPECT_NE(unsorted.of(id("demo/Z.wrap")), nullptr);
}

TEST_F(CpuViewsInVm, TheMethodGraphIsTheScriptsCallsFolded) {
  start();
  ASSERT_NO_FATAL_FAILURE(recordMixedScripts());
  const MethodGraphAnswer answer = graph(ThreadStateMode::kRunnable);
  std::map<std::string, Reference::Graph> methods;
  for (const GraphMethod& m : answer.methods) methods[nameOf(m.method)] = Reference::Graph{m.totalTime, m.selfTime, m.count};
  ASSERT_EQ(methods.size(), reference.graphMethods.size());
  for (const auto& entry : reference.graphMethods) {
    SCOPED_TRACE(entry.first);
    ASSERT_EQ(methods.count(entry.first), 1u);
    EXPECT_EQ(methods[entry.first].total, entry.second.total);
    EXPECT_EQ(methods[entry.first].self, entry.second.self);
    EXPECT_EQ(methods[entry.first].count, entry.second.count);
  }
  std::map<std::pair<std::string, std::string>, Reference::Sums> edges;
  for (const GraphEdge& e : answer.edges) {
    // The merge's summary node of filtered top-level calls: no time, no calls.
    if (e.callee == 0) continue;
    edges[{nameOf(e.caller), nameOf(e.callee)}] = Reference::Sums{e.time, e.count};
  }
  ASSERT_EQ(edges.size(), reference.graphEdges.size());
  size_t callers = 0;
  std::map<std::string, int> calleesOf;
  for (const auto& entry : reference.graphEdges) {
    SCOPED_TRACE(entry.first.first + " -> " + entry.first.second);
    ASSERT_EQ(edges.count(entry.first), 1u);
    EXPECT_EQ(edges[entry.first].self, entry.second.self);
    EXPECT_EQ(edges[entry.first].count, entry.second.count);
    if (++calleesOf[entry.first.first] == 9) ++callers;
  }
  EXPECT_GT(callers, 0u) << "the script is meant to give methods more than eight callees";
  EXPECT_GE(calleesOf["demo.Z.wrap"], 10);
}

TEST_F(CpuViewsInVm, FullBacktracesAreTheCallerChainsOfTheScript) {
  start();
  ASSERT_NO_FATAL_FAILURE(recordMixedScripts());
  const HotspotsAnswer answer = hotspots(true, true);
  ASSERT_FALSE(answer.hotspots.empty());
  for (const UpdateNode& h : answer.hotspots) {
    EXPECT_FALSE(h.more) << nameOf(h.method);
    EXPECT_EQ(render(h), referenceBacktrace(nameOf(h.method)));
  }
}

TEST_F(CpuViewsInVm, OfAHundredAndFiftyMethodsTheHundredLargestAreSent) {
  start();
  std::vector<std::string> methods;
  for (int i = 0; i < 150; ++i) methods.push_back("m" + std::to_string(i));
  declare("demo/Many", methods);
  recordCpu(true);
  Script script;
  for (int i = 0; i < 150; ++i) script.insert(script.end(), {{0, "demo/Many.m" + std::to_string(i)}, {10LL * (i + 1), ""}});
  run("worker", script);

  const HotspotsAnswer sorted = hotspots(true);
  EXPECT_EQ(sorted.total, reference.total);
  ASSERT_EQ(sorted.hotspots.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(nameOf(sorted.hotspots[i].method), "demo.Many.m" + std::to_string(149 - i));
    EXPECT_EQ(sorted.hotspots[i].time, 10LL * (150 - i));
  }
  EXPECT_EQ(hotspots(false).hotspots.size(), 150u);
}

TEST_F(CpuViewsInVm, FilteredCalleesLeaveTheirTimeWithTheirCaller) {
  start("", "<filter name=\"lib.\"/>");
  declare("app/Main", {"a", "b"});
  declare("lib/Util", {"f", "g"});
  recordCpu(true);
  // a (20 own) calls f (40 own, g inside it is not recorded), which calls b (10).
  run("worker", {{0, "app/Main.a"},
                 {10, "lib/Util.f"},
                 {10, "lib/Util.g"},
                 {10, "app/Main.b"},
                 {10, ""},
                 {10, ""},
                 {10, ""},
                 {10, ""}});
  auto selfTimes = [this](const HotspotsAnswer& answer) {
    std::map<std::string, long long> times;
    for (const UpdateNode& h : answer.hotspots) times[nameOf(h.method)] = h.time;
    return times;
  };
  EXPECT_EQ(selfTimes(hotspots(true)),
            (std::map<std::string, long long>{{"app.Main.a", 20}, {"lib.Util.f", 40}, {"app.Main.b", 10}}));
  const HotspotsAnswer filtered = hotspots(true, true, true);
  EXPECT_EQ(selfTimes(filtered), (std::map<std::string, long long>{{"app.Main.a", 60}, {"app.Main.b", 10}}));
  EXPECT_EQ(filtered.total, 70);
  // b's callers are the recorded path, the filtered f included.
  ASSERT_NE(filtered.of(id("app/Main.b")), nullptr);
  EXPECT_EQ(render(*filtered.of(id("app/Main.b"))), "app.Main.b(1,10)[lib.Util.f(1,10)[app.Main.a(1,10)]]");
}

TEST_F(CpuViewsInVm, AClassKindCountsTheWholeTimeOfItsMethods) {
  start();
  declare("demo/Bean", {"call"});
  declare("demo/Plain", {"work", "inner"});
  recordCpu(true);
  simvm::SimThread& worker = startThread("worker");
  run(worker, {{0, "demo/Plain.work"}, {10, "demo/Bean.call"}, {10, "demo/Plain.inner"}, {30, ""}, {10, ""}, {10, ""}});
  // The kind a component registration gives the class.
  CallStackTree* call = node(recorder(worker), {"Plain.work", "Bean.call"});
  ASSERT_NE(call, nullptr);
  call->getMethodDesc()->getClassData()->setKind(7);
  const HotspotsAnswer kind = hotspots(true, false, false, 7);
  ASSERT_EQ(kind.hotspots.size(), 1u);
  EXPECT_EQ(nameOf(kind.hotspots[0].method), "demo.Bean.call");
  EXPECT_EQ(kind.hotspots[0].time, 50);  // with the 30 us of Plain.inner
  EXPECT_EQ(kind.total, 50);
  EXPECT_TRUE(hotspots(true, false, false, 8).hotspots.empty());
}

TEST_F(CpuViewsInVm, ExpansionsFollowTheBacktraceOfTheLastHotspots) {
  start();
  declare("demo/App", {"main", "other", "work", "helper", "unused"});
  recordCpu(true);
  run("worker", {{0, "demo/App.main"},
                 {10, "demo/App.work"},
                 {10, "demo/App.helper"},
                 {20, ""},
                 {10, ""},
                 {10, "demo/App.helper"},
                 {5, ""},
                 {10, ""},
                 {0, "demo/App.other"},
                 {0, "demo/App.work"},
                 {0, "demo/App.helper"},
                 {7, ""},
                 {0, ""},
                 {0, ""}});
  const HotspotsAnswer answer = hotspots(true);
  ASSERT_NE(answer.of(id("demo/App.helper")), nullptr);
  EXPECT_EQ(answer.of(id("demo/App.helper"))->time, 32);

  // Nothing at all for an empty path.
  HotspotExpandRequest empty;
  auto reply = client.request(HotspotExpandAnswer::kCommand, empty.encode());
  ASSERT_TRUE(reply) << client.error();
  EXPECT_TRUE(reply->body.empty());
  // The byte 0 for a method without a hot spot.
  EXPECT_FALSE(expand({{id("demo/App.unused"), 0}}));

  auto whole = expand({{id("demo/App.helper"), 0}});
  ASSERT_TRUE(whole);
  EXPECT_EQ(render(*whole), "demo.App.helper(3,32)[demo.App.main(1,5) demo.App.work(2,27)[demo.App.main(1,20) "
                            "demo.App.other(1,7)]]");
  auto below = expand({{id("demo/App.helper"), 0}, {id("demo/App.work"), 0}});
  ASSERT_TRUE(below);
  EXPECT_EQ(render(*below), "demo.App.work(2,27)[demo.App.main(1,20) demo.App.other(1,7)]");
  EXPECT_FALSE(expand({{id("demo/App.helper"), 0}, {id("demo/App.other"), 0}}));

  // An invocation tree that rebuilt the merge leaves the hot spots stale:
  // neither the built backtrace nor the ones still to build are served.
  invocationTree(ThreadStateMode::kRunnable);
  EXPECT_FALSE(expand({{id("demo/App.helper"), 0}}));
  EXPECT_FALSE(expand({{id("demo/App.work"), 0}}));
  // A new hot-spot list serves them again.
  hotspots(true);
  auto work = expand({{id("demo/App.work"), 0}});
  ASSERT_TRUE(work);
  EXPECT_EQ(render(*work), "demo.App.work(2,20)[demo.App.main(1,20)]");  // paths without time are left out
}

TEST_F(CpuViewsInVm, HotspotsOfAnAggregatedTreeGoStaleWhenItIsReleased) {
  start();
  declare("demo/App", {"main", "work"});
  declare("demo/Lib", {"help"});
  recordCpu(true);
  run("worker", {{0, "demo/App.main"}, {10, "demo/App.work"}, {10, "demo/Lib.help"}, {10, ""}, {10, ""}, {10, ""}});
  // Hot spots of the class-level tree: its nodes go back to the pool, where
  // they stay, when a method-level request releases that tree.
  HotspotsRequest classes;
  classes.view.level = frontend::AggregationLevel::kClass;
  const HotspotsAnswer answer = hotspots(classes);
  ASSERT_EQ(answer.hotspots.size(), 2u);
  const uint64_t lib = answer.hotspots[0].time == 10 ? answer.hotspots[0].method : answer.hotspots[1].method;
  EXPECT_EQ(nameOf(lib), "demo.Lib");
  frontend::InvocationTreeRequest methods;
  methods.view.regenerate = false;
  methods.view.expanded.emplace();  // read before the release: no node of the pool is taken after it
  ASSERT_TRUE(client.ask<frontend::InvocationTreeAnswer>(methods.encode())) << client.error();
  EXPECT_FALSE(expand({{lib, 0}}));
}

TEST_F(CpuViewsInVm, AnExpandedHotspotIsSentWithItsBacktrace) {
  start();
  declare("demo/App", {"main", "work"});
  recordCpu(true);
  run("worker", {{0, "demo/App.main"}, {10, "demo/App.work"}, {10, ""}, {10, ""}});
  hotspots(true);  // the descriptions
  HotspotsRequest request;
  request.view.expanded.emplace();
  request.view.expanded->add({PathStep{id("demo/App.work"), 0}});
  const HotspotsAnswer answer = hotspots(request);
  ASSERT_NE(answer.of(id("demo/App.work")), nullptr);
  EXPECT_EQ(render(*answer.of(id("demo/App.work"))), "demo.App.work(1,10)[demo.App.main(1,10)]");
  ASSERT_NE(answer.of(id("demo/App.main")), nullptr);
  EXPECT_EQ(render(*answer.of(id("demo/App.main"))), "demo.App.main(1,20)+");
}

// root -> a1 -> a2 -> a3, all of method a: a1 once, a2 twice, a3 three
// times, each a3 sleeping for 10 us (waiting time on the whole chain); a1
// also calls b.
class MethodGraphInVm : public CpuViewsInVm {
 protected:
  void recordRecursion() {
    declare("demo/Rec", {"a", "b"});
    simvm::declareSystemClasses(*vm);
    recordCpu(true);
    const Script a3 = {{10, "demo/Rec.a"}, {0, "java/lang/Thread.sleep"}, {10, ""}, {10, ""}};
    Script script = {{0, "demo/Rec.a"}, {10, "demo/Rec.a"}};
    script.insert(script.end(), a3.begin(), a3.end());
    script.insert(script.end(), a3.begin(), a3.end());
    script.insert(script.end(), {{10, ""}, {10, "demo/Rec.a"}});
    script.insert(script.end(), a3.begin(), a3.end());
    script.insert(script.end(), {{10, ""}, {10, "demo/Rec.b"}, {10, ""}, {10, ""}});
    run("worker", script);
  }
  // The invocation tree's nodes a1, a2, a3 in the mode.
  std::vector<UpdateNode> chain(ThreadStateMode mode) {
    const frontend::InvocationTreeAnswer answer = invocationTree(mode);
    std::vector<UpdateNode> nodes;
    if (!answer.tree) return nodes;
    const UpdateNode* at = &*answer.tree;
    for (int i = 0; i < 3; ++i) {
      at = at->child(id("demo/Rec.a"));
      if (at == nullptr) return nodes;
      nodes.push_back(*at);
    }
    return nodes;
  }
};

TEST_F(MethodGraphInVm, RecursionCountsTimeOncePerPathAndCountsAsTheModeSays) {
  start();
  ASSERT_NO_FATAL_FAILURE(recordRecursion());
  for (ThreadStateMode mode : {ThreadStateMode::kRunnable, ThreadStateMode::kWaiting}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::vector<UpdateNode> a = chain(mode);
    ASSERT_EQ(a.size(), 3u);
    const MethodGraphAnswer answer = graph(mode);
    const std::string text = [&] {
      std::ostringstream o;
      answer.print(o);
      return o.str();
    }();
    const uint64_t ida = id("demo/Rec.a");
    const bool everyCall = mode == ThreadStateMode::kRunnable;
    const GraphMethod* ma = answer.method(ida);
    ASSERT_NE(ma, nullptr) << text;
    EXPECT_EQ(ma->totalTime, a[0].time);
    EXPECT_EQ(ma->count, everyCall ? a[0].count + a[1].count + a[2].count : a[0].count);
    // Top-level methods are called from ID 0.
    const GraphEdge* top = answer.edge(0, ida);
    ASSERT_NE(top, nullptr) << text;
    EXPECT_EQ(top->time, a[0].time);
    EXPECT_EQ(top->count, a[0].count);
    const GraphEdge* recursive = answer.edge(ida, ida);
    ASSERT_NE(recursive, nullptr) << text;
    EXPECT_EQ(recursive->time, a[1].time);
    EXPECT_EQ(recursive->count, everyCall ? a[1].count + a[2].count : a[1].count);
    // The summary node of the merge's filtered top-level calls is called
    // from the root as well, here without time or calls.
    ASSERT_NE(answer.edge(0, 0), nullptr) << text;
    EXPECT_EQ(answer.edge(0, 0)->time, 0);
    EXPECT_EQ(answer.edge(0, 0)->count, 0u);
    if (everyCall) {
      // The script's own figures.
      EXPECT_EQ(a[0].count, 1u);
      EXPECT_EQ(a[1].count, 2u);
      EXPECT_EQ(a[2].count, 3u);
      EXPECT_EQ(a[0].time, 130);  // 160 us less the sleeps
      EXPECT_EQ(a[1].time, 80);
      EXPECT_EQ(ma->selfTime, 120);  // all but b's 10 us
      ASSERT_NE(answer.edge(ida, id("demo/Rec.b")), nullptr) << text;
      EXPECT_EQ(answer.edge(ida, id("demo/Rec.b"))->time, 10);
      EXPECT_EQ(answer.edges.size(), 5u) << text;  // and a -> Thread.sleep
    } else {
      EXPECT_EQ(a[0].time, 30);  // the three sleeps
      EXPECT_EQ(ma->selfTime, 0);
    }
  }
}

TEST_F(MethodGraphInVm, ATreeWithOnlyARootGivesTwoEmptyLists) {
  start();
  declare("demo/Rec", {"a"});
  recordCpu(true);
  // At component level, without component classes, nothing but the root is left.
  MethodGraphRequest request;
  request.view.level = frontend::AggregationLevel::kComponent;
  auto reply = client.request(MethodGraphAnswer::kCommand, request.encode());
  ASSERT_TRUE(reply) << client.error();
  ASSERT_GE(reply->body.size(), 4u);
  EXPECT_EQ(reply->body[0], 0);
  EXPECT_EQ(reply->body[1], 0);
  auto answer = client.ask<MethodGraphAnswer>(request.encode());
  ASSERT_TRUE(answer) << client.error();
  EXPECT_TRUE(answer->edges.empty());
  EXPECT_TRUE(answer->methods.empty());
}

}  // namespace
