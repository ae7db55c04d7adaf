// The request state of the CPU views: releasing or rebuilding a tree drops
// everything that pointed into it and every id-map key of its nodes, and the
// selection of an earlier display is found again in the method-level tree.
#include <gtest/gtest.h>

#include <vector>

#include "CpuTestSupport.h"
#include "shared/CSTMergeVisitor.h"
#include "shared/CumulHelper.h"
#include "shared/RequestState.h"
#include "shared/ThreadStateMode.h"

namespace {

// Drives one RequestState through building, renewing and releasing its trees, and checks after
// each step which pointers and id-map keys are left. The helpers fill trees with a child and a key
// for it, so that a release has something to drop. Two further tests check neighbouring code: the
// removal of filtered nodes together with their keys, and the search for an earlier selection. The
// destructor resets the state first, because its trees go back to a pool that must still be alive.
class RequestStateTest : public ::testing::Test {
 protected:
  ~RequestStateTest() override { state_.reset(&pool_); }
  // The merged tree with one child that carries an id, as a merge leaves it.
  CallStackTree* mergedWithIds() {
    CallStackTree* merged = state_.renewMergedTree(&pool_);
    CallStackTree* a = merged->addChild(methods_.get("a"), 0, &pool_);
    a->setValue(5);
    a->setAnnotationId(-1);
    state_.getIdMap()->put(a, new std::vector<long long>{7});
    return merged;
  }
  // A tree with the merged tree's shape whose nodes carry ids too.
  void addIdsOf(CallStackTree* tree) {
    // Only the direct children get a key, which is enough because the trees passed in here are one
    // level deep.
    for (CallStackTree* c = tree->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
      c->setAnnotationId(-1);
      state_.getIdMap()->put(c, new std::vector<long long>{8});
    }
  }

  InstancePool<CallStackTree> pool_;
  cputest::TestSession session_;
  cputest::Methods methods_;
  RequestState state_;
};

TEST_F(RequestStateTest, RenewingTheMergedTreeDropsWhatWasBuiltFromIt) {
  CallStackTree* merged = mergedWithIds();
  CallStackTree* filtered = state_.renewViewFilteredTree(&pool_);
  filtered->addChild(methods_.get("a"), 0, &pool_);
  addIdsOf(filtered);
  // The sent tree and the selected node now point into two different trees, and renewing the
  // merged tree has to clear both.
  state_.setSentTree(filtered);
  state_.selectedNode = merged->getFirstChild();
  const unsigned int generation = state_.getGeneration();
  CallStackTree* fresh = state_.renewMergedTree(&pool_);
  EXPECT_EQ(state_.getMergedTree(), fresh);
  EXPECT_FALSE(fresh->hasChildren());
  EXPECT_EQ(state_.getViewFilteredTree(), nullptr);
  EXPECT_EQ(state_.getSentTree(), nullptr);
  EXPECT_EQ(state_.selectedNode, nullptr);
  EXPECT_TRUE(state_.getIdMap()->isEmpty());
  // Only a difference is required, so the renewal may change the generation by any amount.
  EXPECT_NE(state_.getGeneration(), generation);
}

TEST_F(RequestStateTest, ReleasingTheAggregatedTreeTakesItsNodesOutOfTheIdMap) {
  CallStackTree* merged = mergedWithIds();
  CallStackTree* aggregated = state_.renewAggregatedTree(&pool_);
  aggregated->addChild(methods_.get("x"), 0, &pool_);
  addIdsOf(aggregated);
  state_.setSentTree(aggregated);
  // While an aggregated tree exists it is the one displayed; once it is released, the merged tree
  // takes its place.
  EXPECT_EQ(state_.getDisplayedTree(), aggregated);
  // One key belongs to the merged tree's a and one to the aggregated tree's x. The release may
  // take only the second.
  EXPECT_EQ(state_.getIdMap()->size(), 2);
  state_.releaseAggregatedTree(&pool_);
  EXPECT_EQ(state_.getAggregatedTree(), nullptr);
  EXPECT_EQ(state_.getDisplayedTree(), merged);
  EXPECT_EQ(state_.getSentTree(), nullptr);
  ASSERT_EQ(state_.getIdMap()->size(), 1);
  EXPECT_NE(state_.getIdMap()->get(merged->getFirstChild()), nullptr);
}

TEST_F(RequestStateTest, TheViewFilteredTreeGoesAloneWhenTheMergedTreeWasSent) {
  CallStackTree* merged = mergedWithIds();
  state_.setSentTree(merged);
  state_.renewViewFilteredTree(&pool_);
  state_.releaseViewFilteredTree(&pool_);
  // The sent tree is cleared only when it is the tree being released. Here it is the merged tree,
  // which stays.
  EXPECT_EQ(state_.getSentTree(), merged);
}

TEST_F(RequestStateTest, AResetReleasesEverything) {
  mergedWithIds();
  state_.renewAggregatedTree(&pool_);
  state_.renewDeadThreadsTree(&pool_, 1);
  state_.setExpandedTree(cputest::newRoot(&pool_), &pool_);
  int thread = 0;
  // The address of a local int serves as a thread pointer. The state may store, compare and forget
  // it, but must not follow it, as there is no ThreadManager behind it.
  state_.getSelectedThreads()->add(reinterpret_cast<ThreadManager*>(&thread));
  state_.foundThread = reinterpret_cast<ThreadManager*>(&thread);
  state_.reset(&pool_);
  EXPECT_EQ(state_.getMergedTree(), nullptr);
  EXPECT_EQ(state_.getAggregatedTree(), nullptr);
  EXPECT_EQ(state_.getDisplayedTree(), nullptr);
  EXPECT_EQ(state_.getDeadThreadsTree(), nullptr);
  EXPECT_EQ(state_.getExpandedTree(), nullptr);
  EXPECT_EQ(state_.getSentTree(), nullptr);
  EXPECT_EQ(state_.foundThread, nullptr);
  // The list and the map survive a reset as empty objects, unlike the trees, whose getters return
  // null.
  EXPECT_TRUE(state_.getSelectedThreads()->isEmpty());
  EXPECT_TRUE(state_.getIdMap()->isEmpty());
}

TEST_F(RequestStateTest, RemovedTopLevelNodesLeaveNoKeyInTheIdMap) {
  methods_.filtered("java.F.f");
  CallStackTree* merged = state_.renewMergedTree(&pool_);
  CallStackTree* hidden = merged->addChild(methods_.get("java.F.f"), 0, &pool_);
  // This node sits below the one to be removed, so its key has to go as well. Of the three keys
  // put in, only that of kept remains.
  CallStackTree* below = hidden->addChild(methods_.get("java.F.f"), 0, &pool_);
  CallStackTree* kept = merged->addChild(methods_.get("a"), 0, &pool_);
  for (CallStackTree* n : {hidden, below, kept}) state_.getIdMap()->put(n, new std::vector<long long>{1});
  merged->removeFilteredFirstLevelNodes(&pool_, false, true, state_.getIdMap());
  ASSERT_EQ(state_.getIdMap()->size(), 1);
  EXPECT_NE(state_.getIdMap()->get(kept), nullptr);
}

TEST_F(RequestStateTest, AnEarlierSelectionIsFoundInTheMethodLevelTree) {
  // This tree does not belong to state_, so the test frees it itself at the end.
  CallStackTree* merged = cputest::newRoot(&pool_);
  CallStackTree* b = cputest::path(merged, {methods_.get("p.C.a"), methods_.get("p.C.b")}, &pool_);
  typedef CumulHelper::SelectionPath Path;
  // A path lists method and line from the first node below the root downwards; the root itself is
  // not a step.
  const Path direct{{methods_.get("p.C.a"), 0}, {methods_.get("p.C.b"), 0}};
  EXPECT_EQ(CumulHelper::getUncumulOldSelectionTree(0, direct, merged, session_.get(), &pool_), b);
  // An empty path selects nothing, not the root.
  EXPECT_EQ(CumulHelper::getUncumulOldSelectionTree(0, Path{}, merged, session_.get(), &pool_), nullptr);
  const Path miss{{methods_.get("p.C.a"), 3}};
  EXPECT_EQ(CumulHelper::getUncumulOldSelectionTree(0, miss, merged, session_.get(), &pool_), nullptr);
  ClassData* c = methods_.classOf("p.C");
  methods_.addPseudoMethods(c);
  // At level 1 a step names a class. Both a and b belong to p.C, and the outer one, a, is the node
  // found. The package step at level 2 ends at the same node.
  const Path classLevel{{c->classMethodDesc, 0}};
  EXPECT_EQ(CumulHelper::getUncumulOldSelectionTree(1, classLevel, merged, session_.get(), &pool_),
            merged->getFirstChild());
  const Path packageLevel{{c->packageMethodDesc, 0}};
  EXPECT_EQ(CumulHelper::getUncumulOldSelectionTree(2, packageLevel, merged, session_.get(), &pool_),
            merged->getFirstChild());
  merged->freeAll(&pool_);
}

}  // namespace
