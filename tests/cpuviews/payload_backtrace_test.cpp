// The payload hot spots' back traces: a thread tree's leaf and its callers
// added below a back-trace root, the leaf's call site first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CpuTestSupport.h"
#include "shared/AnnotationHotspots.h"
#include "shared/CallStackTree.h"

namespace {

using cputest::Methods;
using cputest::newRoot;
using cputest::path;
using cputest::render;

// Builds small thread trees by hand, adds back traces of chosen leaves to a second tree and
// compares its rendered text or its nodes. All trees draw their nodes from one pool, and the
// fixture keeps each root it hands out. The destructor gives the trees back while the pool still
// exists, since members are destroyed only after its body has run.
class PayloadBacktraceTest : public ::testing::Test {
 protected:
  ~PayloadBacktraceTest() override {
    for (CallStackTree* root : roots_) root->freeAll(&pool_);
  }
  CallStackTree* root() {
    roots_.push_back(newRoot(&pool_));
    return roots_.back();
  }
  MethodDesc* m(const std::string& name) { return methods_.get(name); }

  InstancePool<CallStackTree> pool_;
  Methods methods_;
  std::vector<CallStackTree*> roots_;
};

TEST_F(PayloadBacktraceTest, TheLeafComesFirstThenItsCallersUpToTheRoot) {
  CallStackTree* thread = root();
  CallStackTree* leaf = path(thread, {m("run"), m("serve"), m("query")}, &pool_);
  CallStackTree* other = path(thread, {m("run"), m("price")}, &pool_);
  CallStackTree* backtrace = root();
  AnnotationHotspots::addBackTrace(backtrace, pool_, leaf, 30, 2);
  AnnotationHotspots::addBackTrace(backtrace, pool_, other, 5, 1);
  // A node renders as name(count,time), so the arguments 30 and 2 appear as (2,30), and each
  // caller up to run gets the same pair. The thread's own root adds no step after run.
  EXPECT_EQ(render(backtrace), "root(0,0)[price(1,5)[run(1,5)] query(2,30)[serve(2,30)[run(2,30)]]]");
}

TEST_F(PayloadBacktraceTest, TheSameLeafTwiceAddsTwiceOnTheSamePath) {
  CallStackTree* thread = root();
  CallStackTree* leaf = path(thread, {m("run"), m("serve")}, &pool_);
  CallStackTree* backtrace = root();
  AnnotationHotspots::addBackTrace(backtrace, pool_, leaf, 7, 1);
  CallStackTree* first = backtrace->getFirstChild();
  AnnotationHotspots::addBackTrace(backtrace, pool_, leaf, 7, 1);
  // The second call must find the existing node again: the pointer stays the same, and the sums
  // become 7 + 7 = 14 and 1 + 1 = 2.
  EXPECT_EQ(backtrace->getFirstChild(), first);
  EXPECT_EQ(render(backtrace), "root(0,0)[serve(2,14)[run(2,14)]]");
}

TEST_F(PayloadBacktraceTest, ALeafWithoutMethodStillTakesItsOwnStepAndNoLeafNone) {
  CallStackTree* thread = root();
  CallStackTree* backtrace = root();
  AnnotationHotspots::addBackTrace(backtrace, pool_, nullptr, 9, 1);
  EXPECT_FALSE(backtrace->hasChildren());
  // The thread's root has no method and no parent, so it yields exactly one step with a null
  // method.
  AnnotationHotspots::addBackTrace(backtrace, pool_, thread, 9, 1);
  ASSERT_NE(backtrace->getFirstChild(), nullptr);
  EXPECT_EQ(backtrace->getFirstChild()->getMethodDesc(), nullptr);
  EXPECT_EQ(backtrace->getFirstChild()->getValue(), 9);
  EXPECT_EQ(backtrace->getFirstChild()->getFirstChild(), nullptr);
}

}  // namespace
