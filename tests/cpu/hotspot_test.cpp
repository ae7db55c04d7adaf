// Hot spots, backtraces, per-method sums, call paths and method-graph edges
// computed from a recorded tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CpuTestSupport.h"
#include "shared/CSTBacktraceVisitor.h"
#include "shared/CSTHotspotVisitor.h"
#include "shared/CSTMethodStatsVisitor.h"
#include "shared/CSTVisitor.h"
#include "shared/CumulHelper.h"
#include "shared/HashMap.h"
#include "shared/Hotspot.h"
#include "shared/MethodGraphEdge.h"

namespace {

using cputest::Methods;
using cputest::newRoot;
using cputest::render;

// Call trees with chosen times and counts are built by hand, run through the hot spot, backtrace
// and method-sum visitors, and compared with numbers worked out from the same input. A test first
// fills the tree below root_ through call, then starts a depth-first traversal that leaves its
// results in hotspots_, in a separate backtrace tree or in maps of its own. The nodes made here
// come from pool_, so trees a test builds beside root_ go back there too. The last fixture repeats
// the checks on a tree the recorder grew from entries and exits under a test clock.
class HotspotTest : public ::testing::Test {
 protected:
  HotspotTest() : root_(newRoot(&pool_)) {}
  ~HotspotTest() override {
    // The hot spots are deleted one by one through the iterator, which is itself a heap object of
    // the caller. All this runs in the destructor body because pool_ must still exist when the
    // tree returns to it.
    PHMIterator<Hotspot, void*>* it = hotspots_.getPHMIterator();
    while (it->hasNext()) delete it->next();
    delete it;
    root_->freeAll(&pool_);
  }
  MethodDesc* m(const std::string& name) { return methods_.get(name); }
  // A call path below the root with its own (inclusive) time and count.
  CallStackTree* call(const std::vector<std::string>& path, long long time, unsigned count) {
    // Missing nodes on the path are created and existing ones reused, so calling twice with the
    // same path adds up on one node.
    CallStackTree* node = root_;
    for (const std::string& name : path) node = node->getOrAddChild(m(name), 0, &pool_);
    // The time passed in is the node's self time, while nodes store inclusive time. call({"main",
    // "work"}, 40, 2) puts 40 and a count of 2 on work, and the loop below adds 40 but no count to
    // main and the root.
    node->setValue(node->getValue() + time);
    node->setSecondValue(node->getSecondValue() + count);
    for (CallStackTree* up = node->getParent(); up != nullptr; up = up->getParent()) up->addValue(time, false);
    return node;
  }
  // root: main(100,1)[work(60,2)[helper(20,4)] helper(10,1)], other(30,1)[work(25,1)[helper(5,2)]]
  void recordedTree() {
    // The inclusive totals grow as callees are added: main starts at 30 and reaches 30 + 40 + 20 +
    // 10 = 100, and the root ends at 130.
    call({"main"}, 30, 1);
    call({"main", "work"}, 40, 2);
    call({"main", "work", "helper"}, 20, 4);
    call({"main", "helper"}, 10, 1);
    call({"other"}, 5, 1);
    call({"other", "work"}, 20, 1);
    call({"other", "work", "helper"}, 5, 2);
  }
  void collect(bool filtered, int componentType = 0) {
    // Nothing is cleared here, so a test that collects twice empties hotspots_ in between.
    CSTHotspotVisitor visitor;
    visitor.initialize(&hotspots_, &pool_, &hotspotPool_, root_, false, filtered, componentType);
    root_->depthFirstTraversal(&visitor);
  }
  std::string hotspot(const std::string& name) {
    // An empty name looks up the null key, under which the root's entry is kept. Answering "none"
    // for a missing entry keeps it apart from an existing one of "0/0".
    Hotspot* h = hotspots_.get(name.empty() ? nullptr : m(name));
    if (h == nullptr) return "none";
    return std::to_string(h->getValue()) + "/" + std::to_string(h->getNumCalls());
  }
  CallStackTree* backtrace(const std::string& name, bool filtered,
                           CSTBacktraceVisitor::OriginMap* origins = nullptr) {
    // The tree is handed to the caller, who frees it into pool_ or gives it to a Hotspot. Vectors
    // collected in origins are also the caller's to delete.
    CallStackTree* tree = newRoot(&pool_);
    CSTBacktraceVisitor visitor;
    visitor.initialize(tree, &pool_, m(name), false, filtered, true);
    visitor.setOriginMap(origins);
    root_->depthFirstTraversal(&visitor);
    return tree;
  }

  // The pool is declared before root_ because members are built in declaration order and the
  // constructor takes the root from this pool.
  InstancePool<CallStackTree> pool_;
  InstancePool<Hotspot> hotspotPool_;
  Methods methods_;
  CallStackTree* root_;
  CSTHotspotVisitor::HotspotMap hotspots_{11, 0.75f};
};

TEST_F(HotspotTest, SelfTimesAndCountsPerMethod) {
  recordedTree();
  // Rendering shows count before time and the newest child first, which is why other precedes
  // main.
  EXPECT_EQ(render(root_), "root(0,130)[other(1,30)[work(1,25)[helper(2,5)]] main(1,100)[helper(1,10) work(2,60)[helper(4,20)]]]");
  collect(false);
  EXPECT_EQ(hotspot("main"), "30/1");
  EXPECT_EQ(hotspot("work"), "60/3");    // 40 + 20
  // The sums are 20 + 10 + 5 for the time and 4 + 1 + 2 for the calls.
  EXPECT_EQ(hotspot("helper"), "35/7");  // from three call sites
  EXPECT_EQ(hotspot("other"), "5/1");
  EXPECT_EQ(hotspot(""), "0/0");  // the root's own entry
  // Four methods and the root's entry under the null key.
  EXPECT_EQ(hotspots_.size(), 5);
}

TEST_F(HotspotTest, FilteredCalleesLeaveTheirTimeWithTheCaller) {
  methods_.filtered("java.F.f");
  call({"java.F.f"}, 7, 1);  // called from the root: a hot spot of its own
  call({"main"}, 40, 1);
  call({"main", "java.F.f"}, 50, 2);
  call({"main", "java.F.f", "leaf"}, 10, 1);
  // Filtering moves the callee's self time to its caller but not its calls, so main stays at one
  // call. A callee below the filtered method, such as leaf, still counts for itself.
  collect(true);
  EXPECT_EQ(hotspot("java.F.f"), "7/1");
  EXPECT_EQ(hotspot("main"), "90/1");  // its own 40 and the filtered callee's 50
  EXPECT_EQ(hotspot("leaf"), "10/1");
  // Without filtering, the callee counts for itself.
  hotspots_.deleteValues();
  collect(false);
  // Both invocations now meet in one entry: 7 + 50 for the time and 1 + 2 for the calls.
  EXPECT_EQ(hotspot("java.F.f"), "57/3");
  EXPECT_EQ(hotspot("main"), "40/1");
}

TEST_F(HotspotTest, ComponentTypesCountInclusiveTimes) {
  methods_.classOf("Bean", 5);
  call({"main"}, 10, 1);
  call({"main", "Bean.serve"}, 20, 1);
  call({"main", "Bean.serve", "inner"}, 30, 1);
  // With a component type, methods of other classes and the root get no entry. Bean.serve has a
  // self time of 20 but is reported with 50, because the 30 spent in inner belongs to it as well.
  collect(false, 5);
  EXPECT_EQ(hotspot("Bean.serve"), "50/1");
  EXPECT_EQ(hotspot("main"), "none");
  EXPECT_EQ(hotspot(""), "none");
}

TEST_F(HotspotTest, HotspotsSortByDescendingValue) {
  recordedTree();
  collect(false);
  std::vector<Hotspot*> sorted;
  PHMIterator<Hotspot, void*>* it = hotspots_.getPHMIterator();
  while (it->hasNext()) sorted.push_back(it->next());
  delete it;
  // The order follows the self times 60, 35, 30, 5 and 0.
  std::sort(sorted.begin(), sorted.end(), hotspotComp);
  std::vector<std::string> order;
  // The root's entry has no method descriptor, so its name cannot be asked for.
  for (Hotspot* h : sorted) order.push_back(h->getMethodDesc() == nullptr ? "root" : h->getMethodDesc()->getMethodName());
  EXPECT_EQ(order, std::vector<std::string>({"work", "helper", "main", "other", "root"}));
  Hotspot* a = sorted[0];
  Hotspot same;
  same.initialize(m("x"), &pool_, root_, false, false, true);
  // Origins contribute their self times: 60 - 20 = 40 below main and 25 - 5 = 20 below other,
  // which together equal the 60 of work's entry.
  same.addCstOrigin(root_->getChild(m("main"), 0)->getChild(m("work"), 0));
  same.addCstOrigin(root_->getChild(m("other"), 0)->getChild(m("work"), 0));
  EXPECT_EQ(same.getValue(), a->getValue());
  // Equal values must compare false both ways, since std::sort requires a strict weak ordering.
  EXPECT_FALSE(hotspotComp(&same, a));
  EXPECT_FALSE(hotspotComp(a, &same));
}

TEST_F(HotspotTest, BacktraceOfAMethodCalledFromSeveralPlaces) {
  recordedTree();
  CSTBacktraceVisitor::OriginMap origins(11, 0.75f);
  CallStackTree* tree = backtrace("helper", false, &origins);
  // The tree is turned round, with direct callers at the first level and their callers below. Work
  // merges 4 + 2 calls and 20 + 5 of time, then splits again by who called it.
  EXPECT_EQ(render(tree), "root(0,0)[main(1,10) work(6,25)[main(4,20) other(2,5)]]");
  // Each backtrace node knows the invocations that reached it.
  CallStackTree* work = tree->getChild(m("work"), 0);
  ASSERT_NE(origins.get(work), nullptr);
  // Two paths to helper run through work, one below main and one below other, so going one level
  // further leaves a single one.
  EXPECT_EQ(origins.get(work)->size(), 2u);
  EXPECT_EQ(origins.get(work->getChild(m("other"), 0))->size(), 1u);
  PHMIterator<std::vector<CallStackTree*>, void*>* it = origins.getPHMIterator();
  while (it->hasNext()) delete it->next();
  delete it;
  tree->freeAll(&pool_);
  // A first-level method's backtrace has one level: the root's entry.
  tree = backtrace("other", false);
  // The 5 is the self time of other, not its inclusive 30.
  EXPECT_EQ(render(tree), "root(0,0)[0(1,5)]");
  tree->freeAll(&pool_);
}

TEST_F(HotspotTest, BacktracesSkipDeepFilteredInvocations) {
  methods_.filtered("java.F.f");
  call({"java.F.f"}, 7, 1);
  call({"main", "java.F.f"}, 50, 2);
  CallStackTree* tree = backtrace("java.F.f", true);
  // The invocation below main is left out, in line with the hot spots, where its 50 is charged to
  // main. Only the call from the root remains.
  EXPECT_EQ(render(tree), "root(0,0)[0(1,7)]");
  tree->freeAll(&pool_);
}

TEST_F(HotspotTest, BacktraceTreesGoBackToTheirPool) {
  recordedTree();
  collect(false);
  Hotspot* helper = hotspots_.get(m("helper"));
  ASSERT_NE(helper, nullptr);
  helper->setMergedCallStackTree(backtrace("helper", false));
  // Counted after the backtrace is built, so the difference shows nothing but the nodes coming
  // back.
  const int before = pool_.getFreeCount();
  helper->freeMergedCallStackTee();
  EXPECT_EQ(helper->getMergedCallStackTree(), nullptr);
  // The five nodes are the root, main, work and the two callers below work.
  EXPECT_EQ(pool_.getFreeCount(), before + 5);
  // A pooled hot spot starts over.
  helper->setMergedCallStackTree(backtrace("helper", false));
  // The object stays in the map under helper's key while now describing work. That does no harm to
  // the cleanup, which walks the values and not the keys.
  helper->initialize(m("work"), &pool_, root_, false, false, true);
  EXPECT_EQ(helper->getMergedCallStackTree(), nullptr);
  EXPECT_EQ(helper->getValue(), 0);
  EXPECT_EQ(helper->getNumCalls(), 0u);
}

TEST_F(HotspotTest, MethodSumsInMillisecondsTruncatedPerNode) {
  // 1999 microseconds give 1 millisecond per node, so two nodes sum to 2, where dividing the total
  // of 3998 would give 3.
  call({"a"}, 1999, 1);
  call({"b", "a"}, 1999, 3);
  CallStackTree* waited = call({"c"}, 500, 1);
  waited->addSleepingTime(4000, 2);
  waited->addBlockingTime(1000, 5);
  CSTMethodStatsVisitor::SumMap counts(11, 0.75f);
  CSTMethodStatsVisitor::SumMap times(11, 0.75f);
  const struct {
    int mode;
    long long aTime, aCount, cTime, cCount;
  } cases[] = {{1, 2, 4, 0, 1}, {2, 0, 0, 4, 2}, {3, 0, 0, 1, 5}, {4, 2, 4, 5, 1}, {5, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The visitor adds to the maps it is given, so sums of the previous mode must go first.
    counts.clear();
    times.clear();
    CSTMethodStatsVisitor visitor;
    visitor.initialize(&counts, &times, c.mode);
    root_->depthFirstTraversal(&visitor);
    EXPECT_EQ(CSTMethodStatsVisitor::sumOf(&times, m("a")), c.aTime);
    EXPECT_EQ(CSTMethodStatsVisitor::sumOf(&counts, m("a")), c.aCount);
    EXPECT_EQ(CSTMethodStatsVisitor::sumOf(&times, m("c")), c.cTime);
    EXPECT_EQ(CSTMethodStatsVisitor::sumOf(&counts, m("c")), c.cCount);
    EXPECT_EQ(CSTMethodStatsVisitor::sumOf(&times, nullptr), 0);  // the root is not counted
  }
}

TEST_F(HotspotTest, CallPathsAreRecreatedBelowATarget) {
  recordedTree();
  CallStackTree* helper = root_->getChild(m("main"), 0)->getChild(m("work"), 0)->getChild(m("helper"), 0);
  std::vector<CallStackTree*> path;
  CallStackTree* target = newRoot(&pool_);
  CallStackTree* reached = CumulHelper::getBackTrace(path, helper, target, &pool_);
  // The path runs from the node upwards and stops before the root, while the copy under target has
  // the same shape with zero counts and times.
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[0], helper);
  EXPECT_EQ(path[2], root_->getChild(m("main"), 0));
  EXPECT_EQ(render(target), "root(0,0)[main(0,0)[work(0,0)[helper(0,0)]]]");
  EXPECT_EQ(cputest::nameOf(reached), "helper");
  EXPECT_EQ(CumulHelper::getBackTrace(path, helper, target, &pool_), reached);  // found again, not made
  // Emptied so that the next two checks show that neither the root nor null adds anything to the
  // path.
  path.clear();
  CumulHelper::getBackTrace(path, root_, target, &pool_);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(render(target), "root(0,0)[main(0,0)[work(0,0)[helper(0,0)]]]");
  CumulHelper::getBackTrace(path, nullptr, target, &pool_);
  EXPECT_TRUE(path.empty());
  target->freeAll(&pool_);
}

// Caller-to-callee edges of a tree, as the method-graph view keeps them.
class EdgeCollector : public CSTVisitor {
 public:
  explicit EdgeCollector(HashMap<MethodGraphEdge, MethodGraphEdge>* edges) : edges_(edges) {}
  bool preVisit(CallStackTree* node) override {
    CallStackTree* parent = node->getParent();
    // The root and first-level nodes have no calling method, so they make no edge, but the
    // traversal continues below them.
    if (parent == nullptr || parent->getMethodDesc() == nullptr) return true;
    // The map compares edges by their two descriptors, so a temporary on the stack can serve as
    // the lookup key.
    MethodGraphEdge probe(parent->getMethodDesc(), node->getMethodDesc());
    MethodGraphEdge* edge = edges_->get(&probe);
    if (edge == nullptr) {
      // The map holds plain pointers, with the edge as both key and value. Owning them through
      // unique_ptr keeps their addresses fixed when the vector grows.
      owned.emplace_back(new MethodGraphEdge(parent->getMethodDesc(), node->getMethodDesc()));
      edge = owned.back().get();
      edges_->put(edge, edge);
    }
    edge->addCalls(node->getSecondValue(), node->getValue());
    return true;
  }
  void postVisit(CallStackTree*) override {}
  std::vector<std::unique_ptr<MethodGraphEdge>> owned;

 private:
  HashMap<MethodGraphEdge, MethodGraphEdge>* edges_;
};

TEST_F(HotspotTest, MethodGraphEdgesAddUpPerCallerAndCallee) {
  recordedTree();
  HashMap<MethodGraphEdge, MethodGraphEdge> edges(11, 0.75f);
  EdgeCollector collector(&edges);
  root_->depthFirstTraversal(&collector);
  // The edges are main to work, main to helper, work to helper and other to work. Work to helper
  // occurs twice in the tree and adds up to 4 + 2 calls and 20 + 5 of time.
  EXPECT_EQ(edges.size(), 4);
  MethodGraphEdge workHelper(m("work"), m("helper"));
  ASSERT_NE(edges.get(&workHelper), nullptr);
  EXPECT_EQ(edges.get(&workHelper)->getCalls(), 6u);
  EXPECT_EQ(edges.get(&workHelper)->getTime(), 25);
  MethodGraphEdge helperWork(m("helper"), m("work"));
  EXPECT_EQ(edges.get(&helperWork), nullptr);
  EXPECT_FALSE(workHelper.equals(&helperWork));
  EXPECT_NE(workHelper.hashCode(), helperWork.hashCode());
  const auto from = reinterpret_cast<std::uintptr_t>(m("work"));
  const auto to = reinterpret_cast<std::uintptr_t>(m("helper"));
  // Weighting the callee by 29 makes the hash depend on direction: swapping the two changes the
  // sum by 28 times their difference before it is cut to unsigned.
  EXPECT_EQ(workHelper.hashCode(), static_cast<unsigned>(from + 29 * to));
  MethodGraphEdge moved(m("a"), m("b"));
  moved.setMethodDescs(m("work"), m("helper"));
  EXPECT_TRUE(moved.equals(&workHelper));
}

}  // namespace

namespace {

class RecordedHotspotTest : public cputest::RecorderTest {
 protected:
  void call(const std::string& name, long long selfBefore, const std::vector<std::string>& callees = {}) {
    enter(name);
    clocks_.advance(selfBefore);
    // Each callee takes a fixed 7, so call("work", 50, {"helper", "helper"}) spends 50 itself and
    // 64 in total.
    for (const std::string& callee : callees) {
      enter(callee);
      clocks_.advance(7);
      exit(callee);
    }
    exit(name);
  }
};

TEST_F(RecordedHotspotTest, HotspotsAndBacktracesOfARecordedThread) {
  enter("main");
  clocks_.advance(100);
  call("work", 50, {"helper", "helper"});
  call("helper", 20);
  exit("main");
  enter("other");
  call("work", 30, {"helper"});
  exit("other");
  CallStackTree* tree = root();
  // Main totals 100 + 64 + 20 = 184 and other 30 + 7 = 37, which makes 221 at the root.
  EXPECT_EQ(render(tree), "root(0,221)[other(1,37)[work(1,37)[helper(1,7)]] main(1,184)[helper(1,20) work(1,64)[helper(2,14)]]]");

  // Backtrace nodes come from this local pool, apart from the recorder's tree, and are returned
  // before it goes out of scope.
  InstancePool<CallStackTree> pool;
  InstancePool<Hotspot> hotspotPool;
  CSTHotspotVisitor::HotspotMap hotspots(11, 0.75f);
  CSTHotspotVisitor visitor;
  visitor.initialize(&hotspots, &pool, &hotspotPool, tree, false, false, 0);
  tree->depthFirstTraversal(&visitor);
  const struct {
    const char* name;
    long long self;
    // Helper ran four times, 7 + 7 + 20 + 7 = 41. Other spent no time outside work, yet still has
    // an entry with its one call.
    unsigned calls;
  } expected[] = {{"main", 100, 1}, {"work", 80, 2}, {"helper", 41, 4}, {"other", 0, 1}};
  for (const auto& e : expected) {
    Hotspot* h = hotspots.get(m(e.name));
    ASSERT_NE(h, nullptr) << e.name;
    EXPECT_EQ(h->getValue(), e.self) << e.name;
    EXPECT_EQ(h->getNumCalls(), e.calls) << e.name;
  }
  CallStackTree* backtrace = cputest::newRoot(&pool);
  CSTBacktraceVisitor backtraces;
  backtraces.initialize(backtrace, &pool, m("helper"), false, false, true);
  tree->depthFirstTraversal(&backtraces);
  EXPECT_EQ(render(backtrace), "root(0,0)[main(1,20) work(3,21)[main(2,14) other(1,7)]]");
  backtrace->freeAll(&pool);
  PHMIterator<Hotspot, void*>* it = hotspots.getPHMIterator();
  while (it->hasNext()) delete it->next();
  delete it;
}

}  // namespace
