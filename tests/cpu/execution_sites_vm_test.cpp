// The execution sites of probe events (command 79) end to end: the agent
// started in the simulated VM of this process, probe nodes recorded into the
// threads' trees between the scripted method events (the probe's pseudo
// method of the annotation class entered and left through the thread's
// recorder, as a probe hook does), the answers asked by the test front end
// over TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "AgentVmFixture.h"
#include "frontend/MethodNames.h"
#include "frontend/Wire.h"
#include "frontend/answers/ExecutionSites.h"
#include "shared/CallStackTree.h"
#include "shared/ClassProfilingSession.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MethodDesc.h"
#include "simvm/Host.h"

namespace {

using cputest::AgentVmTest;
using frontend::ExecutionSite;
using frontend::ExecutionSitesAnswer;
using frontend::ExecutionSitesRequest;
using frontend::UpdateNode;

// Fixture that scripts method and probe events with exact clock steps, asks for the sites of given
// prefixes and turns each answer into one line of text per site. A test therefore records first,
// then calls sites() or ask(), and only then renders, because rendering needs the method names
// that the answer brings.
class ExecutionSitesInVm : public AgentVmTest {
 protected:
  void SetUp() override {
    start();
    declare("demo/Shop", {"serve", "check"});
    declare("demo/Db", {"query"});
    // Recording goes on before any test starts a thread, so the scripted events of a test all fall
    // inside it.
    recordCpu(true);
  }

  simvm::SimThread& startThread(const std::string& name) {
    simvm::ThreadSpec decl;
    decl.name = name;
    return vm->startThread(decl);
  }

  // A probe event on the thread: its pseudo method entered, `micros` later left.
  void probe(simvm::SimThread& thread, const std::string& name, long long micros = 5) {
    // The clock moves between entry and exit, so `micros` becomes the probe node's own time and
    // also counts in the callers that are open around it.
    probeEnter(thread, name);
    advance(micros);
    probeExit(thread);
  }
  // Opens a probe and leaves it open, so that a test can script further methods below it. Each
  // call needs a matching probeExit() once those inner calls are left.
  void probeEnter(simvm::SimThread& thread, const std::string& name) {
    LiveThreadManager* record = recorder(thread);
    ASSERT_NE(record, nullptr);
    thread.run([&](simvm::SimThread& t) {
      MethodDesc* method = probeMethod(name, t.env());
      record->methodEntry(t.env(), method, 0, 0, false, true);
      // Remembered for probeExit(), which has to leave the same descriptor that was entered.
      probes.push_back(method);
    });
  }
  // Leaves the probe entered last. In the nested test jdbc.query is left before servlet.request,
  // the reverse of the order they were entered in.
  void probeExit(simvm::SimThread& thread) {
    LiveThreadManager* record = recorder(thread);
    thread.run([&](simvm::SimThread& t) {
      record->methodExit(t.env(), probes.back(), 0, true);
      probes.pop_back();
    });
  }
  // Looks up the pseudo method by the probe's name, holding THREAD_MONITOR around the lookup and
  // giving it back before returning. Callers in this file do not hold the monitor when they call
  // it.
  MethodDesc* probeMethod(const std::string& name, JNIEnv* env) {
    LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
    auto* classes = static_cast<LiveClassProfilingSession*>(session->getClassProfilingSession());
    session->enterMonitor(THREAD_MONITOR, env);
    MethodDesc* method = classes->getAnnotationMethodDesc(name.c_str(), env);
    session->exitMonitor(THREAD_MONITOR, env);
    return method;
  }

  // Level 0 keeps a node per method, level 1 joins neighbouring nodes of one class.
  ExecutionSitesAnswer sites(const std::vector<std::string>& prefixes, uint32_t level = 0) {
    ExecutionSitesRequest request;
    request.level = level;
    request.prefixes = prefixes;
    return ask(request.encode());
  }
  // Takes a raw body, so that a test can also send requests that ExecutionSitesRequest would not
  // encode. A failed request is reported here and yields an answer without sites, so the caller
  // can go on to its own checks.
  ExecutionSitesAnswer ask(const std::vector<uint8_t>& body) {
    auto answer = client.ask<ExecutionSitesAnswer>(body);
    EXPECT_TRUE(answer) << client.error();
    if (!answer) return ExecutionSitesAnswer();
    // Names add up over the answers of a test; render() can resolve a method id only after the
    // answer that carried its name came through here.
    names.add(answer->methods, answer->classes);
    return *answer;
  }

  // "prefix: root(count,time) > Class.method(count,time) > ..." along the chain.
  std::string render(const ExecutionSite& site) const {
    std::string text = site.prefix + ":";
    const UpdateNode* node = &site.chain;
    while (node != nullptr) {
      const std::string name = node->method == 0 ? "root" : names.of(node->method);
      text += " " + name + "(" + std::to_string(node->count) + "," + std::to_string(node->time) + ")";
      // A site must be a single path from the root to the probe. A second child or a set `more`
      // flag ends the text with a mark that no expected string contains, so the comparison fails.
      if (node->children.size() > 1 || node->more) return text + " [not a chain]";
      node = node->children.empty() ? nullptr : &node->children.front();
      if (node != nullptr) text += " >";
    }
    return text;
  }
  std::vector<std::string> rendered(const ExecutionSitesAnswer& answer) const {
    std::vector<std::string> all;
    for (const ExecutionSite& site : answer.sites) all.push_back(render(site));
    return all;
  }

  // The probes now open, innermost last. The stack is shared by all threads of a test, so a probe
  // on one thread must be closed before another thread's probe is left.
  std::vector<MethodDesc*> probes;
  frontend::MethodNames names;
};

TEST_F(ExecutionSitesInVm, AnEmptyPrefixListAnswersNoSites) {
  simvm::SimThread& t = startThread("worker");
  enter(t, "demo/Shop.serve");
  // A probe is recorded so that the empty answer comes from the empty list and not from an empty
  // tree. A list holding one empty prefix is another case and matches this node.
  probe(t, "jdbc.query");
  exit(t);
  const ExecutionSitesAnswer answer = sites({});
  EXPECT_TRUE(answer.sites.empty());
}

TEST_F(ExecutionSitesInVm, ANameMatchingTwoPrefixesGivesTwoSitesInListOrder) {
  simvm::SimThread& t = startThread("worker");
  advance(10);
  enter(t, "demo/Shop.serve");
  advance(20);
  enter(t, "demo/Shop.check");
  probe(t, "jdbc.query", 7);
  advance(3);
  exit(t);
  exit(t);
  // Two entries must yield nothing: "nothing" is no prefix of the name, and "jdbc.query.more" is
  // longer than the name, so a match the other way round would show up as a third site.
  const ExecutionSitesAnswer answer = sites({"jdbc.q", "nothing", "jdbc.query", "jdbc.query.more"});
  ASSERT_EQ(answer.sites.size(), 2u);
  EXPECT_EQ(answer.sites[0].thread, answer.sites[1].thread);
  EXPECT_NE(answer.sites[0].thread, 0u);
  // Times include the callees: check has 7 + 3 = 10, serve 20 + 10 = 30. The first 10 passed
  // before any method was entered and count nowhere, and the root sums its children without a
  // count of its own.
  const std::vector<std::string> expected = {
      "jdbc.q: root(0,30) > demo.Shop.serve(1,30) > demo.Shop.check(1,10) > jdbc.query(1,7)",
      "jdbc.query: root(0,30) > demo.Shop.serve(1,30) > demo.Shop.check(1,10) > jdbc.query(1,7)"};
  EXPECT_EQ(rendered(answer), expected);
}

TEST_F(ExecutionSitesInVm, TheEmptyPrefixMatchesEveryProbeNodeAndNothingElse) {
  simvm::SimThread& a = startThread("worker-a");
  enter(a, "demo/Shop.serve");
  probe(a, "jdbc.query", 4);
  probe(a, "jms.send", 6);
  exit(a);
  simvm::SimThread& b = startThread("worker-b");
  enter(b, "demo/Db.query");
  advance(2);
  exit(b);
  probe(b, "jdbc.query", 3);
  const ExecutionSitesAnswer answer = sites({""});
  std::vector<std::string> got = rendered(answer);
  // Sorted because the test does not fix the order in which the two threads are answered.
  std::sort(got.begin(), got.end());
  // For worker-b the root has 2 + 3 = 5, so the time of demo.Db.query is in the root although that
  // method is no probe and gets no site.
  const std::vector<std::string> expected = {
      ": root(0,10) > demo.Shop.serve(1,10) > jdbc.query(1,4)",
      ": root(0,10) > demo.Shop.serve(1,10) > jms.send(1,6)",
      ": root(0,5) > jdbc.query(1,3)"};
  EXPECT_EQ(got, expected);
  ASSERT_EQ(answer.sites.size(), 3u);
  // Each site names the thread whose tree holds it.
  std::set<uint64_t> threads;
  for (const ExecutionSite& site : answer.sites) threads.insert(site.thread);
  // Three sites but two threads, as both probes of worker-a carry the same thread.
  EXPECT_EQ(threads.size(), 2u);
}

TEST_F(ExecutionSitesInVm, ProbeNodesNestedBelowProbeNodesAreSitesToo) {
  simvm::SimThread& t = startThread("worker");
  enter(t, "demo/Shop.serve");
  probeEnter(t, "servlet.request");
  enter(t, "demo/Db.query");
  probe(t, "jdbc.query", 5);
  exit(t);
  probeExit(t);
  exit(t);
  const ExecutionSitesAnswer answer = sites({"jdbc", "servlet"});
  // The tree order goes before the list order: servlet.request lies above jdbc.query and comes
  // first, although "jdbc" is the first prefix. The list order decides only between prefixes that
  // match the same node. The servlet chain ends at its own node, without the calls below it.
  const std::vector<std::string> expected = {
      "servlet: root(0,5) > demo.Shop.serve(1,5) > servlet.request(1,5)",
      "jdbc: root(0,5) > demo.Shop.serve(1,5) > servlet.request(1,5) > demo.Db.query(1,5) > jdbc.query(1,5)"};
  EXPECT_EQ(rendered(answer), expected);
}

TEST_F(ExecutionSitesInVm, LevelOneCollapsesConsecutiveMethodsOfAClass) {
  simvm::SimThread& t = startThread("worker");
  enter(t, "demo/Shop.serve");
  enter(t, "demo/Shop.check");
  enter(t, "demo/Db.query");
  enter(t, "demo/Shop.check");
  probe(t, "jdbc.query", 8);
  for (int i = 0; i < 4; ++i) exit(t);
  const std::vector<std::string> byMethod = {
      "jdbc: root(0,8) > demo.Shop.serve(1,8) > demo.Shop.check(1,8) > demo.Db.query(1,8) > demo.Shop.check(1,8) > "
      "jdbc.query(1,8)"};
  EXPECT_EQ(rendered(sites({"jdbc"}, 0)), byMethod);
  // The first of a run of one class's nodes stands for the run.
  const ExecutionSitesAnswer byClass = sites({"jdbc"}, 1);
  ASSERT_EQ(byClass.sites.size(), 1u);
  std::vector<std::string> chain;
  for (const UpdateNode* node = &byClass.sites[0].chain; node != nullptr;
       node = node->children.empty() ? nullptr : &node->children.front()) {
    EXPECT_LE(node->children.size(), 1u);
    chain.push_back(node->method == 0 ? "root" : names.of(node->method) + "(" + std::to_string(node->count) + "," +
                                                     std::to_string(node->time) + ")");
  }
  // Root, demo.Shop, demo.Db, demo.Shop and the probe: serve and check have become one node, where
  // level 0 gave six. The second demo.Shop run stays apart because demo.Db lies between them.
  ASSERT_EQ(chain.size(), 5u) << ::testing::PrintToString(chain);
  EXPECT_EQ(chain[4], "jdbc.query(1,8)");
  EXPECT_EQ(chain[1], chain[3]) << "both runs of demo.Shop are one class node each";
  EXPECT_NE(chain[1], chain[2]);
}

TEST_F(ExecutionSitesInVm, AClearedThreadContributesNoSites) {
  simvm::SimThread& kept = startThread("kept");
  probe(kept, "jdbc.query", 2);
  simvm::SimThread& cleared = startThread("cleared");
  enter(cleared, "demo/Shop.serve");
  probe(cleared, "jdbc.query", 3);
  exit(cleared);
  // The id on the wire is the address of the ThreadManager part of the recorder. The cast to that
  // base comes first, since a base class can lie at another address than the whole object.
  const uint64_t keptId = reinterpret_cast<uint64_t>(static_cast<ThreadManager*>(recorder(kept)));
  // Both threads must have a site before the clear, or the single site afterwards would prove
  // nothing.
  ASSERT_EQ(sites({"jdbc"}).sites.size(), 2u);
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  session->enterMonitor(THREAD_MONITOR, nullptr);
  recorder(cleared)->clear();
  session->exitMonitor(THREAD_MONITOR, nullptr);
  const ExecutionSitesAnswer answer = sites({"jdbc"});
  ASSERT_EQ(answer.sites.size(), 1u);
  EXPECT_EQ(answer.sites[0].thread, keptId);
}

// A request cut inside its prefix list is answered for the prefixes that
// arrived whole; a count no payload could hold ends at the first failed read.
TEST_F(ExecutionSitesInVm, PrefixesAreReadUpToTheFirstFailedRead) {
  simvm::SimThread& t = startThread("worker");
  probe(t, "jdbc.query", 2);
  frontend::WireWriter cut;
  // Three prefixes are announced, two arrive whole, and the third claims 40 bytes but brings one.
  // With two length bytes per string the body has 4 + 4 + 6 + 8 + 2 + 1 = 25 bytes, the number in
  // the log line expected below.
  cut.u4(0).u4(3).string("jdbc").string("jdbc.q").u2(40).u1('j');
  const ExecutionSitesAnswer answer = ask(cut.bytes());
  ASSERT_EQ(answer.sites.size(), 2u);
  EXPECT_EQ(answer.sites[0].prefix, "jdbc");
  EXPECT_EQ(answer.sites[1].prefix, "jdbc.q");
  frontend::WireWriter huge;
  // The largest positive signed count, with one prefix of 4 + 4 + 6 = 14 bytes behind it: that
  // prefix is still answered, and the second read fails.
  huge.u4(0).u4(0x7fffffff).string("jdbc");
  EXPECT_EQ(ask(huge.bytes()).sites.size(), 1u);
  EXPECT_EQ(log.count("comm error: command 79 needs more than its 25 bytes"), 1);
  EXPECT_EQ(log.count("comm error: command 79 needs more than its 14 bytes"), 1);
  frontend::WireWriter negative;
  // A negative count is refused as a whole, so the valid "jdbc" behind it yields no site.
  negative.u4(0).s4(-1).string("jdbc");
  EXPECT_TRUE(ask(negative.bytes()).sites.empty());
  EXPECT_EQ(log.count("Prefix count -1 is not valid, ignored."), 1);
}

// The root's null method and the marker of unrecorded entries are never
// taken for probe nodes, and the walk goes on below them.
TEST_F(ExecutionSitesInVm, NeitherTheRootNorTheUnrecordedMarkerIsAProbeNode) {
  simvm::SimThread& t = startThread("worker");
  probe(t, "jdbc.query", 2);
  MethodDesc* probeDesc = nullptr;
  // Fetched before the monitor is entered below, as probeMethod() enters and leaves it itself.
  t.run([&](simvm::SimThread& s) { probeDesc = probeMethod("jdbc.update", s.env()); });
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  session->enterMonitor(THREAD_MONITOR, nullptr);
  CallStackTree* root = recorder(t)->getCallStackTree(false, false);
  // Builds root > special > jdbc.update by hand for both special methods, next to the recorded
  // root > jdbc.query.
  for (MethodDesc* special : {static_cast<MethodDesc*>(nullptr), CallStackTree::unrecordedMarker()}) {
    auto* node = new CallStackTree();
    node->initialize(root, nullptr, special, 0);
    root->addChild(node);
    auto* below = new CallStackTree();
    below->initialize(node, nullptr, probeDesc, 0);
    below->countAndAdd(1, false);
    node->addChild(below);
  }
  session->exitMonitor(THREAD_MONITOR, nullptr);
  const ExecutionSitesAnswer answer = sites({""});
  // One recorded probe and two built by hand; the empty prefix would also bring out the special
  // nodes if they were taken for probes.
  ASSERT_EQ(answer.sites.size(), 3u);
  int updates = 0;
  for (const ExecutionSite& site : answer.sites) {
    const UpdateNode* last = &site.chain;
    while (!last->children.empty()) last = &last->children.front();
    const std::string name = names.of(last->method);
    EXPECT_TRUE(name == "jdbc.query" || name == "jdbc.update") << name;
    if (name == "jdbc.update") {
      ++updates;
      // Root, special node and probe: the special node is no site itself but keeps its place in
      // the chain.
      EXPECT_EQ(site.chain.size(), 3u);
    }
  }
  EXPECT_EQ(updates, 2);
}
}  // namespace
