// Merging trees into a view: threads with the same paths add up, thread-state
// modes, filtered callees folding into their callers, aggregation to class,
// package and component records, exceptional slots with their rest node,
// annotation ids, the records of the optional maps, a live thread's running
// interval, and the visitor that folds one exceptional invocation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CpuTestSupport.h"
#include "shared/AnnotationIdCounter.h"
#include "shared/CSTCountMonitorTimeValuesVisitor.h"
#include "shared/CSTExceptionalMergeVisitor.h"
#include "shared/CSTMergeVisitor.h"
#include "shared/ThreadHelper.h"

namespace {

using cputest::Methods;
using cputest::newRoot;
using cputest::render;

// Builds source trees by hand, merges them into a view and compares the rendered text. All trees
// take their nodes from one pool and are handed back to it in the destructor, whose body runs
// before the members are destroyed, so the pool still exists at that point.
class TreeMergeTest : public ::testing::Test {
 protected:
  ~TreeMergeTest() override {
    for (CallStackTree* r : roots_) r->freeAll(&pool_);
  }
  // The root is put on the list of trees to free, so a test never frees a tree it got from here.
  CallStackTree* root() {
    roots_.push_back(newRoot(&pool_));
    return roots_.back();
  }
  MethodDesc* m(const std::string& name) { return methods_.get(name); }
  // Books one call of `time` on the path's last node (made with `line`), as
  // a recorder does: the time reaches every ancestor, the count only the node.
  CallStackTree* call(CallStackTree* r, const std::vector<std::string>& path, long long time,
                      unsigned short line = 0) {
    CallStackTree* node = r;
    for (size_t i = 0; i < path.size(); ++i) {
      node = node->getOrAddChild(m(path[i]), i + 1 == path.size() ? line : 0, &pool_);
    }
    node->addSecondValue(1, false);
    node->addValue(time, true);
    return node;
  }
  void merge(CallStackTree* target, CallStackTree* source, int level = 0, bool viewFilters = false, int mode = 1,
             CSTMergeVisitor::AnnotationIdMap* ids = nullptr) {
    // A new visitor for each call means that nothing but the target carries over from one source
    // to the next.
    CSTMergeVisitor visitor;
    visitor.initialize(session_.get(), target, &pool_, level, viewFilters, mode, ids, false, nullptr, false);
    visitor.mergeTree(source);
  }

  cputest::TestSession session_;
  InstancePool<CallStackTree> pool_;
  Methods methods_;
  std::vector<CallStackTree*> roots_;
};

TEST_F(TreeMergeTest, ThreadsWithTheSamePathsAddUp) {
  CallStackTree* one = root();
  call(one, {"a"}, 10);
  call(one, {"a", "b"}, 4);
  CallStackTree* two = root();
  call(two, {"a", "b"}, 6);
  call(two, {"a", "b"}, 6);
  call(two, {"c"}, 1);
  CallStackTree* view = root();
  merge(view, one);
  merge(view, two);
  // The times add up as 14 + 12 = 26 for a and 4 + 12 = 16 for b. b counts 1 + 2 = 3 calls, and c
  // stands first although it joined the view after a.
  EXPECT_EQ(render(view), "root(0,27)[c(1,1) a(1,26)[b(3,16)]]");
}

TEST_F(TreeMergeTest, SourceRootsMapOntoTheTargetWithoutANodeOfTheirOwn) {
  CallStackTree* source = root();
  call(source, {"a"}, 3);
  CallStackTree* view = root();
  CallStackTree* under = call(view, {"x"}, 0);
  merge(under, source->getFirstChild());
  // The source's top node, a(1,3), adds its count and time to x itself. The time stops there: the
  // root above x stays at 0.
  EXPECT_EQ(render(view), "root(0,0)[x(2,3)]");
}

TEST_F(TreeMergeTest, WaitingModeMergesWaitingTimesAsValues) {
  CallStackTree* source = root();
  call(source, {"a"}, 100);
  CallStackTree* b = call(source, {"a", "b"}, 50);
  // The values to keep in mind are a = 150 and b = 50 runnable, waiting times of 5 on a and 40 on
  // b, and 7 blocked on b.
  b->addSleepingTime(40, 2);
  b->addBlockingTime(7, 1);
  source->getFirstChild()->addSleepingTime(5, 1);
  const struct {
    int mode;
    // In modes 2 and 3 both counts and times of the monitor periods reach the ancestors: a shows
    // 40 + 5 = 45 with 2 + 1 = 3 waits. Mode 4 adds all times, 150 + 45 + 7 = 202 for a, but keeps
    // the call counts. Mode 5 finds nothing to add here, and the path still appears with zeros.
    const char* expected;
  } cases[] = {
      {2, "root(3,45)[a(3,45)[b(2,40)]]"},
      {3, "root(1,7)[a(1,7)[b(1,7)]]"},
      {4, "root(0,202)[a(1,202)[b(1,97)]]"},
      {5, "root(0,0)[a(0,0)[b(0,0)]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    CallStackTree* view = root();
    merge(view, source, 0, false, c.mode);
    EXPECT_EQ(render(view), c.expected);
  }
}

TEST_F(TreeMergeTest, FilteredCalleesFoldIntoTheFirstFilteredNode) {
  methods_.filtered("java.F.f");
  methods_.filtered("java.F.g");
  CallStackTree* source = root();
  call(source, {"a", "java.F.f", "java.F.g", "h"}, 5);
  call(source, {"a", "java.F.f", "java.F.g"}, 3);
  call(source, {"a", "java.F.f"}, 2);
  CallStackTree* view = root();
  merge(view, source);
  // The 10 us of f already include the 8 of g, so folding adds neither the time nor the count of
  // g. Its visible callee h is hung under f instead.
  EXPECT_EQ(render(view), "root(0,10)[a(0,10)[f(1,10)[h(1,5)]]]");
}

TEST_F(TreeMergeTest, TopLevelFilteredCodeWithoutVisibleCalleesGoesToMethodZero) {
  methods_.filtered("java.F.f");
  methods_.filtered("java.F.g");
  CallStackTree* source = root();
  call(source, {"java.F.f", "java.F.g"}, 8);
  call(source, {"java.F.g", "k"}, 2);
  CallStackTree* view = root();
  merge(view, source);
  // Two cases differ by their callees. f calling g leads to no visible method, so its 8 us go to
  // the node named 0, without a count. The other g calls the visible k and therefore keeps a node
  // of its own.
  EXPECT_EQ(render(view), "root(0,10)[0(0,8) g(0,2)[k(1,2)]]");
}

TEST_F(TreeMergeTest, ViewFiltersHideClassesOnlyWhenOn) {
  CallStackTree* source = root();
  call(source, {"a", "view.V.v", "c"}, 4);
  methods_.classOf("view.V")->isViewFiltered = true;
  CallStackTree* plain = root();
  merge(plain, source);
  EXPECT_EQ(render(plain), "root(0,4)[a(0,4)[v(0,4)[c(1,4)]]]");
  CallStackTree* filtered = root();
  merge(filtered, source, 0, true);
  // The result is the same with filters on, because v is called from a, which is not filtered. The
  // first filtered node stays visible as the border to the hidden code.
  EXPECT_EQ(render(filtered), "root(0,4)[a(0,4)[v(0,4)[c(1,4)]]]");
  // Below a view-filtered node, view-filtered callees fold into it.
  CallStackTree* deeper = root();
  call(deeper, {"a", "view.V.v", "view.V.w", "c"}, 4);
  CallStackTree* folded = root();
  merge(folded, deeper, 0, true);
  // w disappears into v, and c moves up to become a child of v.
  EXPECT_EQ(render(folded), "root(0,4)[a(0,4)[v(0,4)[c(1,4)]]]");
}

TEST_F(TreeMergeTest, AggregationToClassPackageAndComponent) {
  ClassData* c1 = methods_.classOf("p.C1");
  ClassData* c2 = methods_.classOf("p.C2");
  ClassData* c3 = methods_.classOf("q.C3");
  ClassData* bean = methods_.classOf("q.Bean", 7);
  // Aggregated nodes are made for these extra records instead of real methods, so they have to
  // exist before the first merge with a level above 0.
  for (ClassData* c : {c1, c2, c3, bean}) methods_.addPseudoMethods(c);
  CallStackTree* source = root();
  call(source, {"p.C1.a", "p.C1.b", "p.C2.c", "q.C3.d"}, 4);
  call(source, {"p.C1.a", "q.Bean.serve", "p.C2.c"}, 6);
  const struct {
    int level;
    // At level 1, b joins a because both belong to p.C1. At level 2, p.C2.c joins its caller's
    // package p, and the two paths meet in q with 4 + 6 = 10. At level 3 only q.Bean gets a node:
    // the p.C2.c below it folds in, and the 4 us of the other path stay with the root.
    const char* expected;
  } cases[] = {
      {1, "root(0,10)[p.C1(0,10)[p.C2(0,4)[q.C3(1,4)] q.Bean(0,6)[p.C2(1,6)]]]"},
      {2, "root(0,10)[p(0,10)[q(1,10)[p(1,6)]]]"},
      {3, "root(0,10)[q.Bean(0,6)]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    CallStackTree* view = root();
    merge(view, source, c.level);
    EXPECT_EQ(render(view), c.expected);
  }
  // A display record stands for its component class.
  bean->displayMethodDesc = c3->classMethodDesc;
  // A new view is needed, since the old one still holds nodes made for the record of q.Bean. The
  // times stay the same and only the record shown changes.
  CallStackTree* view = root();
  merge(view, source, 3);
  EXPECT_EQ(render(view), "root(0,10)[q.C3(0,6)]");
}

// Adds a limit on slots to the merge tests. An exceptional method has several nodes under one
// parent, told apart by line numbers near 65530, and each of these slots holds one invocation.
class ExceptionalMergeTest : public TreeMergeTest {
 protected:
  void useCap(int cap) {
    session_.configure([cap](SessionConfig* config) {
      config->exceptionalCap = cap;
      config->exceptionalTimeType = 1;
    });
  }
  // Merges one thread that ran the exceptional method x once below a.
  void mergeInvocation(CallStackTree* view, long long time, int level = 0, bool viewFilters = false) {
    CallStackTree* thread = root();
    call(thread, {"a", "x"}, time, 65530);
    merge(view, thread, level, viewFilters);
  }
};

TEST_F(ExceptionalMergeTest, SlotsKeepTheSlowestInvocationsOfAllThreads) {
  useCap(3);
  CallStackTree* view = root();
  for (long long time : {30, 10, 20}) mergeInvocation(view, time);
  EXPECT_EQ(render(view->getFirstChild(), true), "a:0(0,60)[x:65528(1,20) x:65529(1,10) x:65530(1,30)]");
  mergeInvocation(view, 5);  // faster than every slot
  EXPECT_EQ(render(view->getFirstChild(), true),
            "a:0(0,65)[x:65531(1,5) x:65528(1,20) x:65529(1,10) x:65530(1,30)]");
  mergeInvocation(view, 25);  // evicts the fastest slot into the rest node
  EXPECT_EQ(render(view->getFirstChild(), true),
            "a:0(0,90)[x:65531(2,15) x:65528(1,20) x:65529(1,25) x:65530(1,30)]");
}

TEST_F(ExceptionalMergeTest, NoMoreThanFiveHundredSlots) {
  useCap(1000);
  CallStackTree* view = root();
  // The times run from 100 to 600, each slower than the one before. The 501st finds 500 slots
  // taken although the cap allows 1000, so the fastest, 100, moves to the rest node.
  for (int i = 0; i < 501; ++i) mergeInvocation(view, 100 + i);
  int slots = 0;
  for (CallStackTree* c = view->getFirstChild()->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    if (CallStackTree::isExceptionalSlotLine(c->getLineNumber())) ++slots;
  }
  EXPECT_EQ(slots, 500);
  ASSERT_NE(view->getFirstChild()->getChild(m("x"), CallStackTree::LINE_EXCEPTIONAL_REST), nullptr);
  EXPECT_EQ(view->getFirstChild()->getChild(m("x"), CallStackTree::LINE_EXCEPTIONAL_REST)->getValue(), 100);
}

TEST_F(ExceptionalMergeTest, ViewFiltersAndAggregationMergeSlotsAsPlainLines) {
  useCap(3);
  CallStackTree* view = root();
  for (long long time : {30, 10, 20, 5}) mergeInvocation(view, time, 0, true);
  EXPECT_EQ(render(view->getFirstChild(), true), "a:0(0,65)[x:65530(4,65)]");
  ClassData* test = methods_.classOf("Test");
  methods_.addPseudoMethods(test);
  CallStackTree* aggregated = root();
  for (long long time : {30, 10}) mergeInvocation(aggregated, time, 1);
  EXPECT_EQ(render(aggregated, true), "root:0(0,40)[Test:0(0,40)]");
}

TEST_F(ExceptionalMergeTest, EvictionCarriesTheSlotsAnnotationIds) {
  useCap(3);
  CSTMergeVisitor::AnnotationIdMap ids(11, 0.75f);
  CallStackTree* view = root();
  const struct {
    long long time;
    long long id;
  } invocations[] = {{10, 41}, {60, 43}, {70, 44}, {50, 42}};
  // The invocation of 10 fills slot 65530 first. The last one, 50, is slower and evicts it, so id
  // 41 must move to the rest node and id 42 must replace it at the slot. If the ids stayed behind,
  // 41 would point to the wrong invocation.
  for (const auto& invocation : invocations) {
    CallStackTree* thread = root();
    call(thread, {"a", "x"}, invocation.time, 65530)->setAnnotationId(invocation.id);
    merge(view, thread, 0, false, 1, &ids);
  }
  CallStackTree* slot = view->getFirstChild()->getChild(m("x"), 65530);
  CallStackTree* rest = view->getFirstChild()->getChild(m("x"), 65531);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(render(rest), "x(1,10)");
  EXPECT_EQ(render(slot), "x(1,50)");
  ASSERT_NE(ids.get(rest), nullptr);
  EXPECT_EQ(*ids.get(rest), std::vector<long long>({41}));
  ASSERT_NE(ids.get(slot), nullptr);
  EXPECT_EQ(*ids.get(slot), std::vector<long long>({42}));
  EXPECT_EQ(rest->getAnnotationId(), -1);
  EXPECT_EQ(ids.size(), 4);
  // The id lists are separate objects that the map points to, so they are released before the map
  // goes out of scope.
  ids.deleteValues();
}

TEST_F(TreeMergeTest, AnnotationIdsGoToTheSideMapOnce) {
  CallStackTree* one = root();
  call(one, {"a"}, 1)->setAnnotationId(7);
  CallStackTree* two = root();
  call(two, {"a"}, 1)->setAnnotationId(7);
  call(two, {"b"}, 1)->setAnnotationId(9);
  CSTMergeVisitor::AnnotationIdMap ids(11, 0.75f);
  CallStackTree* view = root();
  merge(view, one, 0, false, 1, &ids);
  merge(view, two, 0, false, 1, &ids);
  CallStackTree* a = view->getChild(m("a"), 0);
  ASSERT_NE(ids.get(a), nullptr);
  // Both threads carry id 7 at a, and the list still holds it once. The view node itself keeps -1,
  // so the map is the only place to look ids up.
  EXPECT_EQ(*ids.get(a), std::vector<long long>({7}));
  EXPECT_EQ(a->getAnnotationId(), -1);
  EXPECT_EQ(*ids.get(view->getChild(m("b"), 0)), std::vector<long long>({9}));
  EXPECT_EQ(ids.size(), 2);
  // Re-merging the view takes the ids from the map and, when asked, removes them there.
  CSTMergeVisitor::AnnotationIdMap again(11, 0.75f);
  CallStackTree* copy = root();
  CSTMergeVisitor visitor;
  // The view's nodes have no ids of their own, so a second merge has to be given the first map as
  // its source. The last argument asks for entries to be taken out as they are used, which leaves
  // ids empty and only the new map with lists to release.
  visitor.initialize(session_.get(), copy, &pool_, 0, false, 1, &again, true, &ids, true);
  visitor.mergeTree(view);
  EXPECT_EQ(*again.get(copy->getChild(m("a"), 0)), std::vector<long long>({7}));
  EXPECT_EQ(ids.size(), 0);
  again.deleteValues();
}

TEST_F(TreeMergeTest, OptionalMapsRecordWhereNodesWent) {
  methods_.filtered("java.F.f");
  methods_.filtered("java.F.g");
  CallStackTree* source = root();
  CallStackTree* g = call(source, {"a", "java.F.f", "java.F.g"}, 2);
  CallStackTree* f = g->getParent();
  CallStackTree* view = root();
  CSTMergeVisitor::NodeMap sourceToTarget(11, 0.75f);
  CSTMergeVisitor::NodeMap targetToSource(11, 0.75f);
  CSTMergeVisitor::NodeListMap targetToSources(11, 0.75f);
  CSTMergeVisitor visitor;
  visitor.initialize(session_.get(), view, &pool_, 0, false, 1, nullptr, false, nullptr, false);
  visitor.setSourceToTarget(&sourceToTarget);
  visitor.setTargetToSource(&targetToSource);
  visitor.setTargetToSources(&targetToSources);
  // The maps and the marked node are set after initialize and before mergeTree, which fills them
  // while it walks the source.
  visitor.setMarkedSource(g);
  visitor.mergeTree(source);
  CallStackTree* fTarget = view->getFirstChild()->getFirstChild();
  EXPECT_EQ(visitor.getMarkedTarget(), fTarget);  // g folded into f's node
  EXPECT_EQ(sourceToTarget.get(g), fTarget);
  EXPECT_EQ(sourceToTarget.get(f), fTarget);
  EXPECT_EQ(sourceToTarget.get(source), view);
  EXPECT_EQ(targetToSource.get(fTarget), f);  // the last one merged into it
  ASSERT_NE(targetToSources.get(fTarget), nullptr);
  // The order shows that callees are recorded before their callers: g comes first, then f. This is
  // also why the single-valued map ends with f.
  EXPECT_EQ(*targetToSources.get(fTarget), std::vector<CallStackTree*>({g, f}));
  targetToSources.deleteValues();
}

// A thread with no view to go into is skipped: its tree, its annotation id,
// the node pool and the side map of ids stay as they were.
TEST_F(TreeMergeTest, AMergeWithoutATargetLeavesSourcePoolAndIdsAsTheyWere) {
  CallStackTree* source = root();
  CallStackTree* annotated = call(source, {"a", "b"}, 5, 12);
  annotated->setAnnotationId(7);
  call(source, {"c"}, 2);
  const std::string before = render(source, true);
  // Spare nodes are put into the pool first, so that taking even one for a view would lower the
  // free count compared below.
  pool_.ensureCapacity(4);
  const int freeNodes = pool_.getFreeCount();
  CSTMergeVisitor::AnnotationIdMap ids(11, 0.75f);
  merge(nullptr, source, 0, false, 1, &ids);
  EXPECT_EQ(render(source, true), before);
  EXPECT_EQ(annotated->getAnnotationId(), 7);
  EXPECT_EQ(pool_.getFreeCount(), freeNodes) << "no node was taken for a view";
  EXPECT_EQ(ids.size(), 0);
}

// Uses a live recorded thread in place of trees built by hand, so that a running interval exists.
class LiveMergeTest : public cputest::RecorderTest {};

TEST_F(LiveMergeTest, TheRunningIntervalGoesToTheMergedCurrentNode) {
  enter("a");
  clocks_.advance(10);
  enter("b");
  clocks_.advance(25);
  InstancePool<CallStackTree> pool;
  CallStackTree* view = cputest::newRoot(&pool);
  CSTMergeVisitor visitor;
  visitor.initialize(session_.get(), view, &pool, 0, false, 1, nullptr, false, nullptr, false);
  // No event has closed the 25 us in b yet. The merge adds them to the view's b, a and root,
  // giving 25, 35 and 35, while the thread's own tree still ends at the 10 us booked by the entry
  // of b.
  thread_->mergeInto(&visitor, root(), 1);
  EXPECT_EQ(render(view), "root(0,35)[a(1,35)[b(1,25)]]");
  EXPECT_EQ(tree(), "root(0,10)[a(1,10)[b(1,0)]]");  // the thread's own tree is not touched
  // A dead thread's tree is merged as it is.
  thread_->setIsDead(nullptr);
  CallStackTree* dead = cputest::newRoot(&pool);
  // The same visitor can serve another target once it is initialized again.
  visitor.initialize(session_.get(), dead, &pool, 0, false, 1, nullptr, false, nullptr, false);
  thread_->mergeInto(&visitor, root(), 1);
  EXPECT_EQ(render(dead), "root(0,10)[a(1,10)[b(1,0)]]");
  view->freeAll(&pool);
  dead->freeAll(&pool);
}

TEST_F(TreeMergeTest, ExceptionalInvocationMergeCarriesValuesMonitorTimesAndIds) {
  CallStackTree* thread = root();
  CallStackTree* invocation = call(thread, {"a", "x"}, 30, 65532);
  CallStackTree* inner = invocation->addChild(m("y"), 0, &pool_);
  inner->addSecondValue(1, false);
  // The 12 us also reach x, which then stands at 30 + 12 = 42.
  inner->addValue(12, true);
  inner->addBlockingTime(8, 1);
  inner->setAnnotationId(5);
  CallStackTree* slot = invocation->getParent()->addChild(m("x"), 65530, &pool_);
  CSTExceptionalMergeVisitor visitor(&pool_, session_.get(), nullptr);
  visitor.reset(slot, nullptr);
  invocation->depthFirstTraversal(&visitor);
  EXPECT_EQ(render(slot), "x(1,42)[y(1,12)]");
  CallStackTree* y = slot->getFirstChild();
  EXPECT_EQ(y->getMonitorTimeValues()->getBlockingTime(), 8);
  // The copy of y does not share id 5 with its source. It draws a new one from the global counter,
  // and the pair of old and new id lets a caller follow the change.
  const long long drawn = y->getAnnotationId();
  EXPECT_EQ(drawn, lastAnnotationId);
  ASSERT_EQ(visitor.getAnnotationIdPairs().size(), 1u);
  EXPECT_EQ(visitor.getAnnotationIdPairs()[0].oldId, 5);
  EXPECT_EQ(visitor.getAnnotationIdPairs()[0].newId, drawn);
  // A target that has an id keeps it.
  visitor.reset(slot, nullptr);
  invocation->depthFirstTraversal(&visitor);
  // The second pass adds to the existing nodes: 42 + 42 for x and 12 + 12 for y, with counts of 2.
  EXPECT_EQ(render(slot), "x(2,84)[y(2,24)]");
  EXPECT_EQ(y->getAnnotationId(), drawn);
  EXPECT_EQ(y->getMonitorTimeValues()->getBlockingCount(), 2);
  // reset empties the list of pairs, so there is one pair again and not two. It names the id the
  // target already had.
  ASSERT_EQ(visitor.getAnnotationIdPairs().size(), 1u);
  EXPECT_EQ(visitor.getAnnotationIdPairs()[0].newId, drawn);
}

TEST_F(TreeMergeTest, ExceptionalTimesByTimeType) {
  CallStackTree* tree = root();
  CallStackTree* x = call(tree, {"x"}, 100);
  x->addSleepingTime(10, 1);
  CallStackTree* y = call(tree, {"x", "y"}, 0);
  y->addBlockingTime(20, 1);
  y->addNetIOTime(30, 1);
  const struct {
    int type;
    // Types 2 to 5 are summed over the whole subtree, since the 20 and 30 lie on y and not on x.
    // Type 4 is 100 + 10 + 20 + 30 = 160, and an unknown type gives 0.
    long long time;
  } cases[] = {{1, 100}, {2, 10}, {3, 20}, {4, 160}, {5, 30}, {6, 0}};
  for (const auto& c : cases) EXPECT_EQ(ThreadHelper::getExceptionalTime(x, c.type), c.time) << c.type;
  CSTCountMonitorTimeValuesVisitor runnable(1);
  x->depthFirstTraversal(&runnable);
  // Runnable time is the node's own value and not a monitor time, so this visitor has nothing to
  // collect for type 1.
  EXPECT_EQ(runnable.getSum(), 0);
}

}  // namespace

namespace {

TEST_F(LiveMergeTest, TwoRecordedThreadsWithTheSamePathsAddUp) {
  // This thread exists before the first one runs, yet the 30 us that pass until its first entry
  // are not booked on it; the total would otherwise be 100.
  std::unique_ptr<LiveThreadManager> other(new LiveThreadManager(session_.get(), nullptr, nullptr));
  other->setInstrumentationRecord(true);
  for (LiveThreadManager* thread : {thread_.get(), other.get()}) {
    thread->methodEntry(nullptr, m("run"), 0, 0, false, true);
    clocks_.advance(10);
    thread->methodEntry(nullptr, m("step"), 0, 0, false, true);
    clocks_.advance(thread == other.get() ? 30 : 20);
    thread->methodExit(nullptr, m("step"), 0, true);
    thread->methodExit(nullptr, m("run"), 0, true);
  }
  InstancePool<CallStackTree> pool;
  CallStackTree* view = cputest::newRoot(&pool);
  CSTMergeVisitor visitor;
  for (LiveThreadManager* thread : {thread_.get(), other.get()}) {
    visitor.initialize(session_.get(), view, &pool, 0, false, 1, nullptr, false, nullptr, false);
    visitor.mergeTree(thread->getCallStackTree(false, false));
  }
  // The first thread gives run 10 + 20 = 30 and the second 10 + 30 = 40, together 70. step adds up
  // to 20 + 30 = 50.
  EXPECT_EQ(render(view), "root(0,70)[run(2,70)[step(2,50)]]");
  view->freeAll(&pool);
}

}  // namespace
