// Commands 41, 9 and 11 of the CPU part, driven directly on thread records
// whose trees the test builds: the empty answer, all threads and chosen
// ones, thread identities that name no record, the level limits of an
// update, expansions of the tree sent last, the selection carried across a
// level change, the call-site search, the running interval of a live
// thread, and the thread descriptions. Requests are encoded and answers
// decoded by the test front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CpuTestSupport.h"
#include "ViewTestSupport.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/ThreadDescriptions.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/CpuProfilingSession.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/ThreadDesc.h"
#include "shared/ThreadManager.h"

namespace {

using frontend::InvocationTreeAnswer;
using frontend::InvocationTreeRequest;
using frontend::PathStep;
using viewtest::bytesOf;

// A thread record the test can hide.
class TestThread : public ThreadManager {
 public:
  void hide() { ignored = true; }
};

uint64_t idOf(const void* p) { return reinterpret_cast<uint64_t>(p); }

class InvocationTreeTest : public ::testing::Test {
 protected:
  InvocationTreeTest() : cpu_(session_.get()) { cpu_.setNoCpuData(false); }

  MethodDesc* m(const std::string& name) {
    MethodDesc* method = methods_.get(name);
    names_.add(method, name);
    return method;
  }
  // A thread record owned by the CPU part, named and described.
  TestThread* thread(const std::string& name) {
    TestThread* t = new TestThread();
    t->setThreadDesc(new ThreadDesc(t, name.c_str(), "main", "", 100));
    cpu_.addThreadManager(t);
    return t;
  }
  // One call of the path's last method taking `time`, as a recorder books it.
  CallStackTree* call(ThreadManager* t, const std::vector<std::string>& path, long long time) {
    CallStackTree* node = t->getCallStackTree(false, false);
    for (const std::string& name : path) node = node->getOrAddChild(m(name), 0, t->getNodePool());
    node->addSecondValue(1, false);
    node->addValue(time, true);
    return node;
  }

  template <class Answer>
  Answer send(void (CpuProfilingSession::*handler)(DataWriter*, DataReader*), const std::vector<uint8_t>& request,
              std::vector<uint8_t>* raw = nullptr) {
    ByteArrayDataReader in(reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()));
    CharVectorDataWriter out(nullptr, nullptr);
    (cpu_.*handler)(&out, &in);
    const std::vector<uint8_t> bytes = bytesOf(out);
    if (raw != nullptr) *raw = bytes;
    frontend::BufferSource source(bytes);
    frontend::WireReader reader(source);
    auto answer = Answer::read(reader);
    EXPECT_TRUE(answer.has_value()) << "code " << Answer::kCommand;
    EXPECT_EQ(source.remaining(), 0u);
    return answer.value_or(Answer());
  }
  InvocationTreeAnswer update(const InvocationTreeRequest& request, std::vector<uint8_t>* raw = nullptr) {
    return send<InvocationTreeAnswer>(&CpuProfilingSession::handleCmdInvocationTreeUpdate, request.encode(), raw);
  }
  InvocationTreeAnswer update(uint32_t maxLevels = 10000, std::vector<uint64_t> threads = {}) {
    InvocationTreeRequest request;
    request.maxLevels = maxLevels;
    request.view.threads = std::move(threads);
    return update(request);
  }
  frontend::ExpandNodeAnswer expand(std::vector<PathStep> path, uint32_t maxLevels = 12345) {
    frontend::ExpandNodeRequest request;
    request.maxLevels = maxLevels;
    request.path = std::move(path);
    return send<frontend::ExpandNodeAnswer>(&CpuProfilingSession::handleCmdExpandInvocationNode, request.encode());
  }
  std::string render(const InvocationTreeAnswer& answer) {
    return answer.tree ? viewtest::render(*answer.tree, names_) : "none";
  }
  PathStep step(const std::string& name) { return PathStep{idOf(m(name)), 0}; }
  // A full binary tree of the given height below the path, one call of 1 per
  // leaf: the children at depth d are "L<d>" and "R<d>".
  void binaryTree(ThreadManager* t, std::vector<std::string> path, size_t height) {
    if (path.size() == height) {
      call(t, path, 1);
      return;
    }
    for (const char* side : {"L", "R"}) {
      std::vector<std::string> next = path;
      next.push_back(side + std::to_string(path.size()));
      binaryTree(t, next, height);
    }
  }
  static int height(const frontend::UpdateNode& node) {
    int h = 0;
    for (const frontend::UpdateNode& c : node.children) h = std::max(h, 1 + height(c));
    return h;
  }
  static bool anyMarked(const frontend::UpdateNode& node) {
    if (node.more) return true;
    for (const frontend::UpdateNode& c : node.children) {
      if (anyMarked(c)) return true;
    }
    return false;
  }
  // Every node at that depth is marked and sent without children, and no
  // node above it is marked.
  static bool markedAt(const frontend::UpdateNode& node, int depth) {
    if (depth == 0) return node.more && node.children.empty();
    if (node.more || node.children.empty()) return false;
    for (const frontend::UpdateNode& c : node.children) {
      if (!markedAt(c, depth - 1)) return false;
    }
    return true;
  }

  cputest::TestSession session_;
  cputest::Methods methods_;
  viewtest::Names names_;
  CpuProfilingSession cpu_;
};

TEST_F(InvocationTreeTest, WithoutCpuDataTheAnswerIsExact) {
  cpu_.setNoCpuData(true);
  call(thread("main"), {"a"}, 5);
  std::vector<uint8_t> raw;
  InvocationTreeRequest request;
  const InvocationTreeAnswer answer = update(request, &raw);
  EXPECT_TRUE(answer.isNoData());
  // No tree, no path, thread 0, mode 4, no new method or class descriptions.
  EXPECT_EQ(raw, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0}));
  EXPECT_FALSE(expand({}).node.has_value());
}

TEST_F(InvocationTreeTest, AllThreadsMergeAndChosenThreadsAlone) {
  TestThread* one = thread("one");
  TestThread* two = thread("two");
  call(one, {"a", "b"}, 10);
  call(one, {"c"}, 3);
  call(two, {"a", "b"}, 5);
  call(two, {"a"}, 2);
  const InvocationTreeAnswer all = update();
  ASSERT_TRUE(all.tree);
  EXPECT_EQ(all.tree->time, 20);
  EXPECT_EQ(viewtest::render(*all.tree->child(idOf(m("a"))), names_), "a(1,17)[b(2,15)]");
  EXPECT_EQ(viewtest::render(*all.tree->child(idOf(m("c"))), names_), "c(1,3)");
  EXPECT_EQ(all.mode, 1u);
  EXPECT_TRUE(all.selection.empty());
  EXPECT_EQ(all.foundThread, 0u);
  EXPECT_EQ(render(update(10000, {idOf(two)})), "0(0,7)[a(1,7)[b(1,5)]]");
  // Identities that name no record are dropped; when none is left the
  // answer is the one without data, not the tree of all threads.
  int stranger = 0;
  EXPECT_EQ(render(update(10000, {idOf(&stranger), idOf(one)})), "0(0,13)[a(0,10)[b(1,10)] c(1,3)]");
  EXPECT_TRUE(update(10000, {idOf(&stranger)}).isNoData());
  EXPECT_FALSE(expand({}).node.has_value());
}

TEST_F(InvocationTreeTest, LevelLimitsThresholdsAndShares) {
  TestThread* t = thread("t");
  binaryTree(t, {}, 7);
  call(t, {"L0", "none"}, 0)->setSecondValue(3);  // counted, but no time
  const auto sent = [this](uint32_t maxLevels, uint32_t minPerMille = 0) {
    InvocationTreeRequest request;
    request.maxLevels = maxLevels;
    request.minPerMille = minPerMille;
    const InvocationTreeAnswer answer = update(request);
    EXPECT_TRUE(answer.tree);
    return answer.tree.value_or(frontend::UpdateNode());
  };
  const frontend::UpdateNode all = sent(10001);
  EXPECT_EQ(height(all), 7);
  EXPECT_EQ(all.size(), 255u + 1u);
  EXPECT_EQ(viewtest::render(*all.child(idOf(m("L0")))->child(idOf(m("none"))), names_), "none(3,0)");
  EXPECT_FALSE(anyMarked(all));
  const frontend::UpdateNode timed = sent(10000);
  EXPECT_EQ(timed.size(), 255u);
  EXPECT_EQ(timed.child(idOf(m("L0")))->child(idOf(m("none"))), nullptr);
  // Two levels below the limit are offered and their nodes show the mark;
  // the top level, below the (empty) expanded root, costs none.
  for (uint32_t maxLevels : {0u, 2u}) {
    SCOPED_TRACE(maxLevels);
    const frontend::UpdateNode cut = sent(maxLevels);
    EXPECT_EQ(height(cut), static_cast<int>(maxLevels) + 4);
    EXPECT_TRUE(markedAt(cut, static_cast<int>(maxLevels) + 4));
  }
  // Every node has half of its parent's time: 600 per mille stops below the root.
  const frontend::UpdateNode shares = sent(5, 600);
  EXPECT_EQ(height(shares), 1);
  EXPECT_TRUE(markedAt(shares, 1));
}

TEST_F(InvocationTreeTest, ExpansionsWalkTheTreeSentLast) {
  TestThread* t = thread("t");
  binaryTree(t, {}, 6);
  EXPECT_FALSE(expand({}).node.has_value());  // nothing sent yet
  const InvocationTreeAnswer first = update(0);
  ASSERT_TRUE(first.tree);
  EXPECT_EQ(height(*first.tree), 4);
  EXPECT_TRUE(markedAt(*first.tree, 4));
  const std::vector<PathStep> toMarked{step("L0"), step("R1"), step("L2"), step("R3")};
  frontend::ExpandNodeAnswer below = expand(toMarked);
  ASSERT_TRUE(below.node);
  EXPECT_EQ(below.node->method, idOf(m("R3")));
  EXPECT_EQ(height(*below.node), 2);
  EXPECT_EQ(below.node->time, 4);
  EXPECT_FALSE(anyMarked(*below.node));
  EXPECT_EQ(below.mode, 1u);
  // The root with an empty path, cut by the maximum sent (no expanded tree
  // here: the top level costs a level).
  frontend::ExpandNodeAnswer root = expand({}, 0);
  ASSERT_TRUE(root.node);
  EXPECT_EQ(height(*root.node), 3);
  EXPECT_TRUE(markedAt(*root.node, 3));
  EXPECT_FALSE(expand({step("L0"), step("L0")}).node.has_value());
  EXPECT_FALSE(expand({step("L0"), step("L1"), step("L2"), step("L3"), step("L4"), step("L5"), step("L5")})
                   .node.has_value());
}

TEST_F(InvocationTreeTest, TheExpandedTreeKeepsShownNodesOpen) {
  TestThread* t = thread("t");
  call(t, {"a", "b", "c", "d", "e", "f"}, 4);
  call(t, {"a", "s1"}, 1);
  call(t, {"a", "b", "s2"}, 1);
  call(t, {"a", "b", "c", "s3"}, 1);
  call(t, {"a", "b", "c", "d", "s4"}, 1);
  InvocationTreeRequest request;
  request.maxLevels = 0;
  EXPECT_EQ(render(update(request)), "0(0,8)[a(0,8)[b(0,7)[c(0,6)[d(0,5)+ s3(1,1)] s2(1,1)] s1(1,1)]]");
  frontend::PathTree expanded;
  expanded.add({step("a"), step("b"), step("c"), step("d")});
  request.view.expanded = expanded;
  EXPECT_EQ(render(update(request)),
            "0(0,8)[a(0,8)[b(0,7)[c(0,6)[d(0,5)[e(0,4)[f(1,4)] s4(1,1)] s3(1,1)] s2(1,1)] s1(1,1)]]");
}

TEST_F(InvocationTreeTest, ASelectionMadeAtClassLevelIsFoundAndShownAtMethodLevel) {
  ClassData* shop = methods_.classOf("p.Shop");
  ClassData* test = methods_.classOf("Test");
  methods_.addPseudoMethods(shop);
  methods_.addPseudoMethods(test);
  names_.add(shop->classMethodDesc, "p.Shop");
  names_.add(test->classMethodDesc, "Test");
  TestThread* t = thread("t");
  call(t, {"main", "p.Shop.serve", "p.Shop.price", "deep1", "deep2", "deep3"}, 7);
  call(t, {"main", "other1", "other2"}, 1);
  InvocationTreeRequest request;
  request.view.level = frontend::AggregationLevel::kClass;
  EXPECT_EQ(render(update(request)), "0(0,8)[Test(0,8)[p.Shop(0,7)[Test(0,7)]]]");
  // The front end had selected the p.Shop node.
  request.view.level = frontend::AggregationLevel::kMethod;
  request.view.regenerate = false;
  request.view.previousSelection = {PathStep{idOf(test->classMethodDesc), 0}, PathStep{idOf(shop->classMethodDesc), 0}};
  const InvocationTreeAnswer methodsAgain = update(request);
  // The node the class node was made of last: the outer of the two calls.
  EXPECT_EQ(methodsAgain.selection, (std::vector<PathStep>{step("main"), step("p.Shop.serve")}));
  EXPECT_EQ(render(methodsAgain),
            "0(0,8)[main(0,8)[p.Shop.serve(0,7)[p.Shop.price(0,7)[deep1(0,7)[deep2(0,7)[deep3(1,7)]]]] "
            "other1(0,1)[other2(1,1)]]]");
  // Back at method level with the level unchanged nothing is selected.
  EXPECT_TRUE(update(request).selection.empty());
}

TEST_F(InvocationTreeTest, TheSelectedNodeIsReachedWhateverTheLevelLimit) {
  TestThread* t = thread("t");
  call(t, {"a", "b", "c", "d", "e", "f"}, 1)->setAnnotationId(42);
  call(t, {"a", "b", "x"}, 1);
  call(t, {"a", "y"}, 1);
  call(t, {"a", "b", "c", "w1"}, 1);
  call(t, {"a", "b", "c", "d", "w2"}, 1);
  call(t, {"a", "b", "c", "d", "e", "w3"}, 1);
  InvocationTreeRequest request;
  request.maxLevels = 0;
  EXPECT_EQ(render(update(request)), "0(0,6)[a(0,6)[b(0,5)[c(0,4)[d(0,3)+ w1(1,1)] x(1,1)] y(1,1)]]");
  request.view.callSite = 42;
  const InvocationTreeAnswer answer = update(request);
  EXPECT_EQ(answer.foundThread, idOf(t));
  EXPECT_EQ(answer.selection,
            (std::vector<PathStep>{step("a"), step("b"), step("c"), step("d"), step("e"), step("f")}));
  EXPECT_EQ(render(answer),
            "0(0,6)[a(0,6)[b(0,5)[c(0,4)[d(0,3)[e(0,2)[f(1,1) w3(1,1)] w2(1,1)] w1(1,1)] x(1,1)] y(1,1)]]");
}

TEST_F(InvocationTreeTest, TheCallSiteSearchAddsTheThreadItFoundItIn) {
  TestThread* one = thread("one");
  TestThread* two = thread("two");
  call(one, {"a"}, 1);
  call(two, {"b", "c"}, 2)->setAnnotationId(-3);
  InvocationTreeRequest request;
  request.view.threads = {idOf(one)};
  request.view.callSite = static_cast<uint32_t>(-3);
  const InvocationTreeAnswer found = update(request);
  EXPECT_EQ(found.foundThread, idOf(two));
  EXPECT_EQ(found.selection, (std::vector<PathStep>{step("b"), step("c")}));
  ASSERT_TRUE(found.tree);
  EXPECT_NE(found.tree->child(idOf(m("a"))), nullptr);
  EXPECT_NE(found.tree->child(idOf(m("b"))), nullptr);
  request.view.callSite = 77;
  const InvocationTreeAnswer missing = update(request);
  EXPECT_EQ(missing.foundThread, 0u);
  EXPECT_TRUE(missing.selection.empty());
  EXPECT_EQ(render(missing), "0(0,1)[a(1,1)]");
}

TEST_F(InvocationTreeTest, WithoutRegenerateTheMergeIsReusedButModeAndLevelApply) {
  TestThread* t = thread("t");
  call(t, {"a"}, 5);
  EXPECT_EQ(render(update()), "0(0,5)[a(1,5)]");
  call(t, {"b"}, 1);
  InvocationTreeRequest request;
  request.view.regenerate = false;
  request.maxLevels = 10000;
  request.view.mode = frontend::ThreadStateMode::kWaiting;
  const InvocationTreeAnswer reused = update(request);
  EXPECT_EQ(render(reused), "0(0,5)[a(1,5)]");
  EXPECT_EQ(reused.mode, 2u);
  request.view.regenerate = true;
  // Waiting mode: no waiting was booked, so the root has nothing to show.
  EXPECT_EQ(render(update(request)), "0(0,0)");
}

TEST_F(InvocationTreeTest, ClearedAndHiddenThreads) {
  TestThread* shown = thread("shown");
  TestThread* hidden = thread("hidden");
  TestThread* cleared = thread("cleared");
  TestThread* undescribed = new TestThread();
  cpu_.addThreadManager(undescribed);
  hidden->hide();
  call(shown, {"a"}, 1);
  call(cleared, {"b"}, 1);
  cleared->clear();
  EXPECT_EQ(render(update()), "0(0,1)[a(1,1)]");

  shown->getThreadDesc()->getThreadStatusList().push_back(0x40);
  shown->getThreadDesc()->getThreadStatusTimeList().push_back(3);
  CharVectorDataWriter out(nullptr, nullptr);
  cpu_.handleCmdThreadDescriptions(&out);
  cpu_.handleCmdThreadDescriptions(&out);
  const std::vector<uint8_t> bytes = bytesOf(out);
  frontend::BufferSource source(bytes);
  frontend::WireReader in(source);
  auto first = frontend::ThreadDescriptionsAnswer::read(in);
  auto second = frontend::ThreadDescriptionsAnswer::read(in);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(source.remaining(), 0u);
  ASSERT_EQ(first->threads.size(), 2u);
  EXPECT_EQ(first->threads[0].id, idOf(shown));
  EXPECT_EQ(first->threads[0].name, "shown");
  EXPECT_EQ(first->threads[1].name, "cleared");
  ASSERT_EQ(first->threads[0].statusChanges.size(), 1u);
  EXPECT_EQ(first->threads[0].statusChanges[0].time, 30000);
  EXPECT_TRUE(first->bookmarks.empty());
  ASSERT_EQ(second->threads.size(), 2u);
  EXPECT_TRUE(second->threads[0].statusChanges.empty());
}

TEST_F(InvocationTreeTest, ExpansionsAfterAnotherUpdateWalkOnlyTheNewTree) {
  ClassData* test = methods_.classOf("Test");
  methods_.addPseudoMethods(test);
  names_.add(test->classMethodDesc, "Test");
  TestThread* t = thread("t");
  call(t, {"a", "b", "c"}, 3);
  call(t, {"a", "d"}, 1);
  const std::vector<PathStep> methodPath{step("a"), step("b")};
  const std::vector<PathStep> classPath{PathStep{idOf(test->classMethodDesc), 0}};
  InvocationTreeRequest request;
  request.maxLevels = 10000;
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    // Method level, then class level without and with regenerate: each
    // update releases the tree the one before sent.
    request.view.level = frontend::AggregationLevel::kMethod;
    request.view.regenerate = round != 1;
    update(request);
    ASSERT_TRUE(expand(methodPath).node);
    request.view.level = frontend::AggregationLevel::kClass;
    request.view.regenerate = round == 2;
    update(request);
    EXPECT_FALSE(expand(methodPath).node.has_value());
    const frontend::ExpandNodeAnswer classNode = expand(classPath);
    ASSERT_TRUE(classNode.node);
    EXPECT_EQ(viewtest::render(*classNode.node, names_), "Test(0,4)");
  }
}

TEST_F(InvocationTreeTest, AfterADataResetThereIsNothingToExpandAndThreadsStartEmpty) {
  TestThread* t = thread("t");
  TestThread* hidden = thread("hidden");
  hidden->hide();
  call(t, {"a", "b"}, 2);
  update(0);
  ASSERT_TRUE(expand({step("a")}).node);
  cpu_.resetData(nullptr);  // what a disconnect does
  EXPECT_FALSE(expand({step("a")}).node.has_value());
  EXPECT_FALSE(expand({}).node.has_value());
  EXPECT_TRUE(t->isCleared());
  EXPECT_FALSE(hidden->isCleared());
  EXPECT_EQ(render(update()), "0(0,0)");
}

class LiveInvocationTreeTest : public cputest::RecorderTest {
 protected:
  LiveInvocationTreeTest() : cpu_(session_.get()) { cpu_.setNoCpuData(false); }
  cputest::Methods& methods() { return methods_; }
  LiveCpuProfilingSession cpu_;
};

TEST_F(LiveInvocationTreeTest, TheRunningIntervalOfALiveThreadCounts) {
  // The fixture's recorder becomes a thread of the part (which owns it now).
  LiveThreadManager* live = thread_.release();
  cpu_.addThreadManager(live);
  live->methodEntry(nullptr, m("a"), 0, 0, false, true);
  clocks_.advance(100);
  live->methodEntry(nullptr, m("b"), 0, 0, false, true);
  clocks_.advance(40);  // b is still running
  InvocationTreeRequest request;
  request.maxLevels = 10000;
  ByteArrayDataReader in(nullptr, 0);
  const std::vector<uint8_t> payload = request.encode();
  in.setByteArray(reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()));
  CharVectorDataWriter out(nullptr, nullptr);
  cpu_.handleCmdInvocationTreeUpdate(&out, &in);
  const std::vector<uint8_t> bytes = bytesOf(out);
  frontend::BufferSource source(bytes);
  frontend::WireReader reader(source);
  auto answer = InvocationTreeAnswer::read(reader);
  ASSERT_TRUE(answer && answer->tree);
  const frontend::UpdateNode* a = answer->tree->child(idOf(m("a")));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->time, 140);
  ASSERT_NE(a->child(idOf(m("b"))), nullptr);
  EXPECT_EQ(a->child(idOf(m("b")))->time, 40);
  // The view's copy took the interval; the thread's own tree did not.
  EXPECT_EQ(live->getCallStackTree(false, false)->getFirstChild()->getValue(), 100);
}

}  // namespace
