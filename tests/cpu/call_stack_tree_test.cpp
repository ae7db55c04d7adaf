// The call-tree node: values and their propagation, children and their
// order, the queries over children, clearing, freeing to the pool (and the
// poisoning of pooled nodes), the traversal and trees deeper than a stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CpuTestSupport.h"
#include "shared/CSTVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/CopyVisitor.h"
#include "shared/MonitorTimeValues.h"

namespace {

using cputest::Methods;
using cputest::nameOf;
using cputest::newRoot;
using cputest::path;
using cputest::render;

// The nodes come from one pool and the method records from `methods_`. A test only has to build
// trees, and those made through `root()` are given back by the destructor.
class CallTreeNodeTest : public ::testing::Test {
 protected:
  // The destructor body runs before the members are destroyed, so the pool and the method records
  // still exist while the trees are walked and freed.
  ~CallTreeNodeTest() override {
    for (CallStackTree* root : roots_) root->freeAll(&pool_);
  }
  // Each root is remembered for the destructor. A test that frees a whole tree itself must start
  // from `newRoot` instead, or the tree would be freed twice.
  CallStackTree* root() {
    roots_.push_back(newRoot(&pool_));
    return roots_.back();
  }
  MethodDesc* m(const std::string& name) { return methods_.get(name); }

  InstancePool<CallStackTree> pool_;
  Methods methods_;
  std::vector<CallStackTree*> roots_;
};

TEST_F(CallTreeNodeTest, ChildrenAreNewestFirstAndFoundByCallSite) {
  CallStackTree* r = root();
  CallStackTree* a1 = r->addChild(m("a"), 1, &pool_);
  CallStackTree* b = r->addChild(m("b"), 1, &pool_);
  CallStackTree* a2 = r->addChild(m("a"), 2, &pool_);
  EXPECT_EQ(render(r, true, false), "root:0[a:2 b:1 a:1]");
  EXPECT_EQ(r->getChild(m("a"), 1), a1);
  EXPECT_EQ(r->getChild(m("a"), 2), a2);
  EXPECT_EQ(r->getChild(m("b"), 2), nullptr);
  EXPECT_EQ(r->getOrAddChild(m("b"), 1, &pool_), b);
  EXPECT_EQ(b->getParent(), r);
  EXPECT_EQ(b->getValue(), 0);
  EXPECT_EQ(b->getMonitorTimeValues(), nullptr);
}

TEST_F(CallTreeNodeTest, AddingAnExistingNodeSetsOnlyItsSibling) {
  CallStackTree* r = root();
  CallStackTree* former = r->addChild(m("a"), 0, &pool_);
  CallStackTree* node = pool_.getInstance();
  // The node gets its parent and method here, because the one-argument `addChild` below only links
  // it in at the head of the list and returns the former head.
  node->initialize(r, nullptr, m("b"), 0);
  EXPECT_EQ(r->addChild(node), former);
  EXPECT_EQ(node->getNextSibling(), former);
  EXPECT_EQ(r->getFirstChild(), node);
}

TEST_F(CallTreeNodeTest, PropagationReachesEveryAncestor) {
  CallStackTree* r = root();
  // `path` returns the last node of the chain, so `deep` is c, with b, a and the root above it.
  CallStackTree* deep = path(r, {m("a"), m("b"), m("c")}, &pool_);
  deep->countAndAdd(10, true);
  EXPECT_EQ(render(r), "root(1,10)[a(1,10)[b(1,10)[c(1,10)]]]");
  // With false as the last argument only c changes: its value goes from 10 to 15 and its count
  // from 1 to 3, while the ancestors keep (1,10).
  deep->addValue(5, false);
  deep->addSecondValue(2, false);
  EXPECT_EQ(render(r), "root(1,10)[a(1,10)[b(1,10)[c(3,15)]]]");
  // Propagation starts at the node called and goes upwards: b, a and the root go from count 1 to
  // 5, and c below them keeps 3.
  deep->getParent()->addSecondValue(4, true);
  EXPECT_EQ(render(r), "root(5,10)[a(5,10)[b(5,10)[c(3,15)]]]");
  // Takes one from the count and the amount from the value: (3,15) becomes (2,10).
  deep->decreaseAndRemove(5);
  EXPECT_EQ(render(deep), "c(2,10)");
  // The amount widens without sign.
  deep->countAndAdd(0xFFFFFFFFu, false);
  // The value was 10, so the sum is 4294967305. Had the 32-bit amount been sign-extended to -1,
  // the result would be 9.
  EXPECT_EQ(deep->getValue(), 10 + 4294967295LL);
}

TEST_F(CallTreeNodeTest, ThresholdQueries) {
  CallStackTree* r = root();
  r->addChild(m("a"), 0, &pool_);
  // The child still has value 0, and threshold 0 accepts it.
  EXPECT_TRUE(r->hasVisibleChildren(0));
  EXPECT_FALSE(r->hasVisibleChildren(5));
  CallStackTree* b = r->addChild(m("b"), 0, &pool_);
  b->setValue(6);
  EXPECT_TRUE(r->hasVisibleChildren(5));
  // Of the two children, a has 0 and b has 6, so b alone lies above 5 and is returned.
  EXPECT_EQ(r->getSingleChild(5), b);
  r->addChild(m("c"), 0, &pool_)->setValue(5);  // at the threshold: not above it
  EXPECT_EQ(r->getSingleChild(5), b);
  r->addChild(m("d"), 0, &pool_)->setValue(7);
  // Now b (6) and d (7) both lie above the threshold. With more than one candidate the answer is
  // null, the same as for a node without children below.
  EXPECT_EQ(r->getSingleChild(5), nullptr);
  EXPECT_EQ(root()->getSingleChild(0), nullptr);
  // The threshold compares as a signed 64-bit value.
  b->setValue(-1);
  EXPECT_TRUE(r->hasVisibleChildren(-2));
}

// The tree mixes a visible child, a filtered child with a filtered child of its own, and the
// unrecorded marker. The values differ so that a wrongly included node shows in the sum.
TEST_F(CallTreeNodeTest, ChildrenSumsLookThroughFilteredChildren) {
  CallStackTree* r = root();
  CallStackTree* visible = r->addChild(m("a"), 0, &pool_);
  visible->setValue(100);
  visible->setSecondValue(1);
  visible->addChild(m("inner"), 0, &pool_)->setValue(40);
  CallStackTree* filtered = r->addChild(methods_.filtered("java.F.f"), 0, &pool_);
  filtered->setValue(70);
  filtered->setSecondValue(2);
  CallStackTree* below = filtered->addChild(m("g"), 0, &pool_);
  below->setValue(30);
  below->setSecondValue(3);
  CallStackTree* filteredBelow = filtered->addChild(methods_.filtered("java.F.h"), 0, &pool_);
  filteredBelow->setValue(25);
  filteredBelow->addChild(m("k"), 0, &pool_)->setValue(20);
  CallStackTree* marker = r->addChild(CallStackTree::unrecordedMarker(), 0, &pool_);
  marker->setValue(9);
  marker->addChild(m("z"), 0, &pool_)->setValue(8);

  // Without looking through, the direct children are added as they are: a, java.F.f and the marker
  // make 179.
  EXPECT_EQ(r->getChildrenValue(false), 100 + 70 + 9);
  // A filtered node or the marker is replaced by its children, repeatedly: f (70) gives way to g
  // (30) and h, h (25) to k (20), the marker (9) to z (8). Visible a counts with its own 100 and
  // is not opened, so "inner" (40) stays out. The sum is 158.
  EXPECT_EQ(r->getChildrenValue(true), 100 + 30 + 20 + 8);
  EXPECT_EQ(r->getChildrenSecondValue(false), 3u);
  // Only a (1) and g (3) contribute; k and z have count 0, and the 2 of the filtered node is left
  // out.
  EXPECT_EQ(r->getChildrenSecondValue(true), 1u + 3u);
}

TEST_F(CallTreeNodeTest, UnfilteredChildrenAreSearchedThroughTheWholeSubtree) {
  CallStackTree* r = root();
  // The chain is root, java.F.f, java.F.g, and `f` holds the lower of the two filtered nodes. The
  // queries below start at the upper one, so the unfiltered method added later lies two levels
  // down.
  CallStackTree* f = path(r, {methods_.filtered("java.F.f"), methods_.filtered("java.F.g")}, &pool_);
  EXPECT_FALSE(r->getFirstChild()->hasUnfilteredChildren(false));
  MethodDesc* viewed = m("view.V.v");
  f->addChild(viewed, 0, &pool_);
  EXPECT_TRUE(r->getFirstChild()->hasUnfilteredChildren(false));
  // The flag is set on the class after the node was added and still takes effect, so the query
  // reads it from the class at call time. It counts only when the argument is true.
  methods_.classOf("view.V")->isViewFiltered = true;
  EXPECT_TRUE(r->getFirstChild()->hasUnfilteredChildren(false));
  EXPECT_FALSE(r->getFirstChild()->hasUnfilteredChildren(true));
}

TEST_F(CallTreeNodeTest, SideRecordsAndAnnotationIds) {
  CallStackTree* r = root();
  EXPECT_EQ(r->getAnnotationId(), 0);
  // Sleeping time is read back as waiting time and waiting count; blocking and network times have
  // pairs of their own.
  r->addSleepingTime(50, 1);
  r->addBlockingTime(20, 2);
  r->addNetIOTime(7, 3);
  const MonitorTimeValues* v = r->getMonitorTimeValues();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->getWaitingTime(), 50);
  EXPECT_EQ(v->getWaitingCount(), 1);
  EXPECT_EQ(v->getBlockingTime(), 20);
  EXPECT_EQ(v->getBlockingCount(), 2);
  EXPECT_EQ(v->getNetIOTime(), 7);
  EXPECT_EQ(v->getNetIOCount(), 3);

  // The id is stored as the low 32 bits, read as signed: 0x700000005 loses its upper half and
  // gives 5, and 0x80000000 gives -2147483648.
  const struct {
    long long given;
    long long stored;
  } ids[] = {{5, 5}, {0x700000005LL, 5}, {0xFFFFFFFFLL, -1}, {0x12345FFFFFFFFLL, -1}, {0x80000000LL, -2147483648LL}};
  for (const auto& id : ids) {
    r->setAnnotationId(id.given);
    EXPECT_EQ(r->getAnnotationId(), id.stored) << id.given;
  }
}

TEST(MonitorTimeValues, EmptinessLooksAtCountsOnly) {
  MonitorTimeValues v;
  // A time of 50 with count 0, even together with an annotation id, leaves the record empty. The
  // network event below has time 0 but count 1 and ends that.
  v.addWaitingEvent(50, 0);
  v.setAnnotationId(3);
  EXPECT_TRUE(v.isEmpty());
  v.addNetIOEvent(0, 1);
  EXPECT_FALSE(v.isEmpty());

  MonitorTimeValues sum;
  sum.setAnnotationId(9);
  sum.add(&v);
  sum.add(&v);
  EXPECT_EQ(sum.getWaitingTime(), 100);
  EXPECT_EQ(sum.getNetIOCount(), 2);
  EXPECT_EQ(sum.getAnnotationId(), 9);  // add leaves the id
  // `clear(false)` resets times and counts but keeps the id; `clear(true)` further down resets the
  // id too. In between, `copyValues` takes over the id of its source, which `add` does not.
  sum.clear(false);
  EXPECT_TRUE(sum.isEmpty());
  EXPECT_EQ(sum.getWaitingTime(), 0);
  EXPECT_EQ(sum.getAnnotationId(), 9);
  sum.copyValues(&v);
  EXPECT_EQ(sum.getAnnotationId(), 3);
  sum.clear(true);
  EXPECT_EQ(sum.getAnnotationId(), 0);
}

TEST_F(CallTreeNodeTest, CopyValuesCopiesTheSideRecordWhole) {
  CallStackTree* r = root();
  CallStackTree* source = r->addChild(m("a"), 0, &pool_);
  source->setValue(12);
  source->setSecondValue(3);
  CallStackTree* copy = r->addChild(m("b"), 0, &pool_);
  copy->copyValues(source);
  // The source has no side record yet, so the copy gets none either.
  EXPECT_EQ(copy->getMonitorTimeValues(), nullptr);
  source->addBlockingTime(4, 1);
  source->setAnnotationId(8);
  CallStackTree* second = r->addChild(m("c"), 0, &pool_);
  second->copyValues(source);
  EXPECT_EQ(render(second), "c(3,12)");
  ASSERT_NE(second->getMonitorTimeValues(), nullptr);
  // The copy owns a record of its own, so later changes to one node's times do not reach the
  // other.
  EXPECT_NE(second->getMonitorTimeValues(), source->getMonitorTimeValues());
  EXPECT_EQ(second->getMonitorTimeValues()->getBlockingTime(), 4);
  EXPECT_EQ(second->getAnnotationId(), 8);
}

TEST_F(CallTreeNodeTest, ClearAllKeepsShapeAndAnnotatedRecords) {
  CallStackTree* r = root();
  CallStackTree* a = r->addChild(m("a"), 0, &pool_);
  CallStackTree* b = a->addChild(m("b"), 0, &pool_);
  a->countAndAdd(10, true);
  b->countAndAdd(4, true);
  a->addBlockingTime(3, 1);
  b->addSleepingTime(9, 1);
  b->setAnnotationId(7);
  // The record of a has no annotation id and is dropped. That of b carries id 7, so it stays, with
  // its times and counts set to zero.
  r->clearAll();
  EXPECT_EQ(render(r), "root(0,0)[a(0,0)[b(0,0)]]");
  EXPECT_EQ(a->getMonitorTimeValues(), nullptr);
  ASSERT_NE(b->getMonitorTimeValues(), nullptr);
  EXPECT_EQ(b->getAnnotationId(), 7);
  EXPECT_EQ(b->getMonitorTimeValues()->getWaitingTime(), 0);
  EXPECT_EQ(b->getMonitorTimeValues()->getWaitingCount(), 0);
}

TEST_F(CallTreeNodeTest, ClearSubtreesExceptKeepsOneChildAndTheNodeRecord) {
  CallStackTree* r = root();
  CallStackTree* kept = path(r, {m("a"), m("k")}, &pool_);
  CallStackTree* other = path(r->getFirstChild(), {m("o")}, &pool_);
  kept->countAndAdd(5, true);
  other->countAndAdd(3, true);
  r->getFirstChild()->addBlockingTime(1, 1);
  // Called on a, this clears the (2,8) of a and the (1,3) of o, but leaves k at (1,5), the side
  // record of a, and the root above, which keeps (2,8).
  r->getFirstChild()->clearSubtreesExcept(kept, 0);
  EXPECT_EQ(render(r), "root(2,8)[a(0,0)[o(0,0) k(1,5)]]");
  EXPECT_NE(r->getFirstChild()->getMonitorTimeValues(), nullptr);
}

TEST_F(CallTreeNodeTest, FreeAllReturnsTheSubtreeChildrenFirst) {
  // Made with `newRoot` because the test frees the tree itself; the destructor must not see it.
  CallStackTree* a = newRoot(&pool_);
  a->setMethodDesc(m("a"));
  CallStackTree* b = a->addChild(m("b"), 0, &pool_);
  CallStackTree* c = a->addChild(m("c"), 0, &pool_);
  b->addBlockingTime(1, 1);
  const int before = pool_.getFreeCount();
  a->freeAll(&pool_);
  EXPECT_EQ(pool_.getFreeCount(), before + 3);
  // Post-order over the list (c, b), then a: a is handed out first.
  CallStackTree* first = pool_.getInstance();
  CallStackTree* second = pool_.getInstance();
  CallStackTree* third = pool_.getInstance();
  EXPECT_EQ(first, a);
  EXPECT_EQ(second, b);
  EXPECT_EQ(third, c);
  // Node b had a side record when it was freed, and none may show up in its next use. The nodes
  // are initialized before they are read and then go back to the pool.
  for (CallStackTree* node : {first, second, third}) {
    node->initialize(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(node->getMonitorTimeValues(), nullptr);
    pool_.freeInstance(node);
  }
}

TEST_F(CallTreeNodeTest, FilteredFirstLevelNodesGoToTheSummary) {
  CallStackTree* r = root();
  CallStackTree* keptVisible = r->addChild(m("a"), 0, &pool_);
  keptVisible->countAndAdd(10, false);
  // This node is filtered but has the unfiltered b below it, so it must stay, or b would lose its
  // place in the tree.
  CallStackTree* leadsToVisible = r->addChild(methods_.filtered("java.F.f"), 0, &pool_);
  leadsToVisible->addChild(m("b"), 0, &pool_);
  CallStackTree* dropped = r->addChild(methods_.filtered("java.F.g"), 0, &pool_);
  dropped->countAndAdd(7, false);
  dropped->addChild(methods_.filtered("java.F.h"), 0, &pool_);
  // The marker is removed although c below it is unfiltered, and its 100 is not carried into the
  // summary.
  CallStackTree* marker = r->addChild(CallStackTree::unrecordedMarker(), 0, &pool_);
  marker->countAndAdd(100, false);
  marker->addChild(m("c"), 0, &pool_);
  CallStackTree* empty = r->addChild(nullptr, 0, &pool_);
  empty->countAndAdd(2, false);

  const int before = pool_.getFreeCount();
  r->removeFilteredFirstLevelNodes(&pool_, false, true);
  // Freed: g, h, the marker with c, the method-0 node; one summary taken.
  EXPECT_EQ(pool_.getFreeCount(), before + 5 - 1);
  // The summary is a node without method at the head of the list. It adds up g (1,7) and the node
  // without method (1,2) to (2,9); the kept nodes follow in their old order.
  EXPECT_EQ(render(r), "root(0,0)[0(2,9) f(0,0)[b(0,0)] a(1,10)]");
}

TEST_F(CallTreeNodeTest, SummaryIsAddedEvenWhenNothingIsRemoved) {
  CallStackTree* r = root();
  r->addChild(CallStackTree::unrecordedMarker(), 0, &pool_)->countAndAdd(5, false);
  r->removeFilteredFirstLevelNodes(&pool_, false, true);
  // The removed marker's (1,5) is discarded, so the summary stays at (0,0).
  EXPECT_EQ(render(r), "root(0,0)[0(0,0)]");
  CallStackTree* r2 = root();
  r2->addChild(m("a"), 0, &pool_);
  // With false as the last argument no summary node is added.
  r2->removeFilteredFirstLevelNodes(&pool_, false, false);
  EXPECT_EQ(render(r2), "root(0,0)[a(0,0)]");
}

TEST_F(CallTreeNodeTest, ViewFiltersRemoveFirstLevelNodesOnlyWhenAsked) {
  CallStackTree* r = root();
  r->addChild(m("view.V.v"), 0, &pool_)->countAndAdd(3, false);
  methods_.classOf("view.V")->isViewFiltered = true;
  r->removeFilteredFirstLevelNodes(&pool_, false, false);
  EXPECT_EQ(render(r), "root(0,0)[v(1,3)]");
  // The second argument turns view filters on: v now goes, and its (1,3) moves to the summary.
  r->removeFilteredFirstLevelNodes(&pool_, true, true);
  EXPECT_EQ(render(r), "root(0,0)[0(1,3)]");
}

// Records the walk as text: "+name" on preVisit, "-name" on postVisit.
class RecordingVisitor : public CSTVisitor {
 public:
  explicit RecordingVisitor(std::string stopAt = "") : stopAt_(std::move(stopAt)) {}
  bool preVisit(CallStackTree* node) override {
    trace += "+" + nameOf(node);
    // Returning false keeps the walk out of the node's children; `postVisit` is still called for
    // the node itself.
    return nameOf(node) != stopAt_;
  }
  void postVisit(CallStackTree* node) override { trace += "-" + nameOf(node); }
  std::string trace;

 private:
  std::string stopAt_;
};

TEST_F(CallTreeNodeTest, TraversalVisitsChildrenInListOrder) {
  CallStackTree* r = root();
  path(r, {m("a"), m("c")}, &pool_);
  r->addChild(m("b"), 0, &pool_);
  // d is added after c and therefore walked before it, as b is before a.
  path(r->getChild(m("a"), 0), {m("d")}, &pool_);
  RecordingVisitor all;
  r->depthFirstTraversal(&all);
  EXPECT_EQ(all.trace, "+root+b-b+a+d-d+c-c-a-root");
  RecordingVisitor pruned("a");
  r->depthFirstTraversal(&pruned);
  EXPECT_EQ(pruned.trace, "+root+b-b+a-a-root");
  RecordingVisitor none("root");
  r->depthFirstTraversal(&none);
  EXPECT_EQ(none.trace, "+root-root");
  RecordingVisitor subtree;
  // A walk started below the root covers that node and its subtree and does not climb to the
  // parent.
  r->getChild(m("a"), 0)->depthFirstTraversal(&subtree);
  EXPECT_EQ(subtree.trace, "+a+d-d+c-c-a");
}

// Children added by preVisit are walked; siblings are read after the walk of a child.
class GrowingVisitor : public CSTVisitor {
 public:
  GrowingVisitor(Methods* methods, InstancePool<CallStackTree>* pool) : methods_(methods), pool_(pool) {}
  bool preVisit(CallStackTree* node) override {
    trace += nameOf(node) + " ";
    // The new child goes in at the head of the list, so it is walked before a. The name check
    // keeps the added node from growing a child of its own.
    if (nameOf(node) == "root") node->addChild(methods_->get("added"), 0, pool_);
    return true;
  }
  void postVisit(CallStackTree*) override {}
  std::string trace;

 private:
  Methods* methods_;
  InstancePool<CallStackTree>* pool_;
};

TEST_F(CallTreeNodeTest, TraversalWalksChildrenThatPreVisitAdds) {
  CallStackTree* r = root();
  r->addChild(m("a"), 0, &pool_);
  GrowingVisitor visitor(&methods_, &pool_);
  r->depthFirstTraversal(&visitor);
  EXPECT_EQ(visitor.trace, "root added a ");
}

TEST_F(CallTreeNodeTest, CopyingACopyRestoresTheSiblingOrder) {
  CallStackTree* r = root();
  // Despite its name, `a` holds the end of the path, node c, which is why the marked copy below is
  // named "c".
  CallStackTree* a = path(r, {m("a"), m("c")}, &pool_);
  path(r->getChild(m("a"), 0), {m("d")}, &pool_)->addBlockingTime(3, 1);
  r->addChild(m("b"), 0, &pool_)->countAndAdd(4, true);
  a->countAndAdd(2, true);
  CopyVisitor first(&pool_, a);
  r->depthFirstTraversal(&first);
  // The copy lists siblings in the opposite order: the original has b before a and d before c.
  // Copying this copy turns the order round again.
  EXPECT_EQ(render(first.getRoot()), "root(2,6)[a(1,2)[c(1,2) d(0,0)] b(1,4)]");
  ASSERT_NE(first.getMarkedCopy(), nullptr);
  EXPECT_EQ(nameOf(first.getMarkedCopy()), "c");
  CopyVisitor second(&pool_, nullptr);
  first.getRoot()->depthFirstTraversal(&second);
  EXPECT_EQ(render(second.getRoot()), render(r));
  EXPECT_EQ(second.getRoot()->getChild(m("a"), 0)->getChild(m("d"), 0)->getMonitorTimeValues()->getBlockingTime(), 3);
  // The copies are not registered with the fixture, so they are freed here.
  first.getRoot()->freeAll(&pool_);
  second.getRoot()->freeAll(&pool_);
}

TEST_F(CallTreeNodeTest, TreesDeeperThanAThreadStackAreWalkedFreedAndDeleted) {
  const int depth = 300000;
  CallStackTree* r = root();
  CallStackTree* node = r;
  for (int i = 0; i < depth; ++i) node = node->addChild(m("deep"), 0, &pool_);
  // Counts at the bottom and propagates through 300000 ancestors; the root's value of 1 shows that
  // the top was reached.
  node->countAndAdd(1, true);
  EXPECT_EQ(r->getValue(), 1);
  int visits = 0;
  struct Counter : CSTVisitor {
    int* visits;
    bool preVisit(CallStackTree*) override {
      ++*visits;
      return true;
    }
    void postVisit(CallStackTree*) override {}
  } counter;
  // A local struct cannot use the test's local variables directly, so it gets a pointer, which
  // must be set before the walk starts.
  counter.visits = &visits;
  r->depthFirstTraversal(&counter);
  EXPECT_EQ(visits, depth + 1);
  EXPECT_TRUE(r->hasUnfilteredChildren(false));
  r->clearAll();
  EXPECT_EQ(r->getValue(), 0);
  // Frees what hangs below and leaves the root itself valid, since the destructor still frees it.
  r->freeChildren(&pool_);
  EXPECT_GE(pool_.getFreeCount(), depth);
  // Deleted whole, without a pool.
  CallStackTree* heapRoot = new CallStackTree();
  node = heapRoot;
  for (int i = 0; i < depth; ++i) node = node->addChild(m("deep"), 0, &pool_);
  // This chain is as deep as the first one, so the deletion must not use a stack frame per level
  // either.
  delete heapRoot;
}

TEST_F(CallTreeNodeTest, PrintShowsTheSubtree) {
  CallStackTree* r = root();
  CallStackTree* a = r->addChild(m("pkg.C.a"), 12, &pool_);
  a->countAndAdd(30, true);
  a->setAnnotationId(4);
  r->addChild(CallStackTree::unrecordedMarker(), 0, &pool_);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  r->print(out, 2);
  // Closing the stream brings `text` and `size` up to date, so they are read only afterwards. The
  // buffer belongs to the caller and is released with `free`.
  fclose(out);
  const std::string printed(text, size);
  free(text);
  char expectedA[256];
  // The method's address differs from run to run, so the expected line is formatted with the same
  // `%p`. The six spaces are the given indent of 2 plus 4 for one level down.
  snprintf(expectedA, sizeof(expectedA), "      pkg.C.a (1, 30 %p) ln: 12, an: 4\n", static_cast<void*>(m("pkg.C.a")));
  EXPECT_EQ(printed, std::string("  root (1, 30), an: 0\n      1 (0, 0), an: 0\n") + expectedA);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(CallTreeNodeTest, ReadingAPooledNodeIsReported) {
  CallStackTree* r = root();
  CallStackTree* child = r->addChild(m("a"), 0, &pool_);
  r->freeChildren(&pool_);
  // The statement runs in a child process, which the report ends, so the test goes on after it.
  // The volatile variable keeps the compiler from dropping the unused read.
  EXPECT_DEATH(
      {
        volatile long long value = child->getValue();
        (void)value;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        CallStackTree* volatile parent = child->getParent();
        (void)parent;
      },
      "use-after-poison");
  // Taking it from the pool again makes it usable.
  CallStackTree* again = pool_.getInstance();
  // The pool hands out the node freed last, which is the one just tested.
  EXPECT_EQ(again, child);
  again->initialize(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(again->getValue(), 0);
  // The node no longer belongs to the tree, so the destructor would not return it.
  pool_.freeInstance(again);
}
#endif

}  // namespace
