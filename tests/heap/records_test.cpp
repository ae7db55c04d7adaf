// The allocation records of the heap part: the four kinds and what they
// derive, the block pools they come from and return to, the object table
// keyed by identity, and the update of allocation trees along a node's path.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "shared/AllocationSiteTotals.h"
#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/ClassProfilingSession.h"
#include "shared/HeapAllocItem.h"
#include "shared/LiveHeapProfilingHelper.h"
#include "shared/OptHashTable.h"

namespace {

using Helper = LiveHeapProfilingHelper;
using Table = OptHashTable<jobjectID, HeapAllocItem>;

// A made-up object identity: the table and the records compare it, and no object lies behind it.
jobjectID id(uintptr_t n) { return reinterpret_cast<jobjectID>(n); }
MethodDesc* method(uintptr_t n) { return reinterpret_cast<MethodDesc*>(n * 16); }

class Records : public ::testing::Test {
 protected:
  // The pools are shared statics of the helper. Creating them anew for each test makes block
  // counts and the order of reuse predictable, and records must not be used once TearDown has
  // deleted the pools.
  void SetUp() override { Helper::createPools(); }
  void TearDown() override { Helper::deletePools(); }
  ClassProfilingSession registry{nullptr};  // gives the array pseudo classes their types
  ClassData point{"demo.Point", nullptr};
};

TEST_F(Records, AnIntArrayBelongsToItsTypesPseudoClassWhateverClassTheEventNamed) {
  // The event names demo.Point, but type 8 decides: the record stores the pseudo class of that
  // type and reports no real class. Unlike an object's, its size of 48 is kept in the record.
  HeapAllocItem* item = Helper::getHeapAllocItem(id(0x100), 48, 8, &point, nullptr, false, 0);
  EXPECT_EQ(item->getStoredClass(), g_nonInstanceClassData[8]);
  EXPECT_EQ(item->getType(), 8);
  EXPECT_EQ(item->getClassData(), nullptr);
  EXPECT_EQ(item->getSize(), 48u);
  EXPECT_EQ(static_cast<HeapArrayAllocItem*>(item)->getArraySize(), 48u);
  EXPECT_EQ(item->getKey(), id(0x100));
}

TEST_F(Records, AnObjectTakesItsSizeFromItsClassAndAnUnknownClassGivesTypeTwoAndNoSize) {
  point.setInstanceSize(24);
  // The 99 passed with the event is ignored in favour of the class's 24. After the class changes
  // to 32 the same record answers 32, so the size is read from the class on each call and not
  // copied.
  HeapAllocItem* known = Helper::getHeapAllocItem(id(0x100), 99, 2, &point, nullptr, false, 0);
  EXPECT_EQ(known->getClassData(), &point);
  EXPECT_EQ(known->getSize(), 24u);
  point.setInstanceSize(32);
  EXPECT_EQ(known->getSize(), 32u);
  // With no class to ask, the size is 0 and not the 99 of the event.
  HeapAllocItem* unknown = Helper::getHeapAllocItem(id(0x200), 99, 2, nullptr, nullptr, false, 0);
  EXPECT_EQ(unknown->getType(), 2);
  EXPECT_EQ(unknown->getSize(), 0u);
  EXPECT_EQ(unknown->getClassData(), nullptr);
}

struct KindCase {
  const char* name;
  int type;
  bool chrono;
};

class RecordKinds : public Records, public ::testing::WithParamInterface<KindCase> {};

// The record keeps its node and time apart from the kind bits, and goes back
// to its own pool: the next record of its kind is the same one, a record of
// another kind is not.
TEST_P(RecordKinds, KeepsNodeAndTimeAndReturnsToItsOwnPool) {
  const KindCase& c = GetParam();
  // The alignment leaves the three low bits of the address zero. The test then sets a flag on the
  // record and expects the same pointer back.
  alignas(8) static CallStackTree node;
  HeapAllocItem* item = Helper::getHeapAllocItem(id(0x100), 40, c.type, &point, &node, c.chrono, 123456);
  EXPECT_EQ(item->getNode(), &node);
  EXPECT_EQ(item->isChrono(), c.chrono);
  // A record of a kind without time answers 0, even though 123456 was passed in.
  EXPECT_EQ(item->getTime(), c.chrono ? 123456u : 0u);
  item->setFlag(HeapAllocItem::FLAG_LIVE_TREE, true);
  EXPECT_EQ(item->getNode(), &node);
  Helper::freeAllocItem(item);
  // Asked for before the record of the same kind: if both kinds shared a pool, the record just
  // freed would come out here.
  HeapAllocItem* other = Helper::getHeapAllocItem(id(0x200), 40, c.type, &point, nullptr, !c.chrono, 0);
  EXPECT_NE(other, item);
  HeapAllocItem* again = Helper::getHeapAllocItem(id(0x300), 40, c.type, &point, nullptr, c.chrono, 7);
  EXPECT_EQ(again, item);
  // A reused record must not bring along the flag or the node of its former use, both of which
  // were set above.
  EXPECT_FALSE(again->hasFlag(HeapAllocItem::FLAG_LIVE_TREE));
  EXPECT_EQ(again->getNode(), nullptr);
}

// Objects and arrays, each with and without time, make the four kinds of record. Types 9 and 3
// both stand for arrays.
INSTANTIATE_TEST_SUITE_P(All, RecordKinds,
                         ::testing::Values(KindCase{"Object", 2, false}, KindCase{"ChronoObject", 2, true},
                                           KindCase{"LongArray", 9, false}, KindCase{"ChronoObjectArray", 3, true}),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(Records, TheRecordAfterFiveThousandComesFromASecondBlockAndAFreedOneGoesOutFirst) {
  EXPECT_EQ(Helper::heapAllocItemPool->getBlockCount(), 1);
  std::vector<HeapAllocItem*> taken;
  // Exactly fills the first block. Identities start at 1 so that none of them is null.
  for (int i = 0; i < 5000; ++i) taken.push_back(Helper::getHeapAllocItem(id(i + 1), 0, 2, &point, nullptr, false, 0));
  EXPECT_EQ(Helper::heapAllocItemPool->getBlockCount(), 1);
  // With the block used up, the freed record serves the next request and no second block is needed
  // for it.
  Helper::freeAllocItem(taken[17]);
  EXPECT_EQ(Helper::getHeapAllocItem(id(9999), 0, 2, &point, nullptr, false, 0), taken[17]);
  // Now 5000 records are out again, so this request opens the second block and receives its first
  // record.
  HeapAllocItem* next = Helper::getHeapAllocItem(id(10000), 0, 2, &point, nullptr, false, 0);
  EXPECT_EQ(Helper::heapAllocItemPool->getBlockCount(), 2);
  EXPECT_EQ(next, Helper::heapAllocItemPool->getCurrentBlock());
}

TEST_F(Records, TheTableFindsTheRecordPutLastUnderAnIdentityAndAMoveRekeysIt) {
  Table table(1000000, 0.75f);
  // The threshold is the capacity times the load factor, 1000000 * 0.75 = 750000.
  EXPECT_EQ(table.getThreshold(), 750000);
  HeapAllocItem* first = Helper::getHeapAllocItem(id(0x100), 0, 2, &point, nullptr, false, 0);
  HeapAllocItem* second = Helper::getHeapAllocItem(id(0x100), 0, 2, &point, nullptr, false, 0);
  table.put(first);
  // A second record under the same identity does not replace the first but hides it. Removing it
  // brings the older one back.
  table.put(second);
  EXPECT_EQ(table.get(id(0x100)), second);
  EXPECT_EQ(table.remove(id(0x100)), second);
  EXPECT_EQ(table.get(id(0x100)), first);
  // The entry moves to the new identity, so the old one finds nothing and the later removal has to
  // use 0x500.
  EXPECT_EQ(table.changeKey(id(0x100), id(0x500)), first);
  EXPECT_EQ(table.get(id(0x100)), nullptr);
  EXPECT_EQ(table.remove(id(0x500)), first);
  EXPECT_EQ(table.size(), 0);
}

// Trees of (method, line) nodes for the update's paths.
class TreeUpdate : public ::testing::Test {
 protected:
  // Both trees hold nodes from the pool, so they are deleted here, before the pool member goes.
  ~TreeUpdate() override {
    delete source;
    delete target;
  }
  CallStackTree* path(std::vector<std::pair<int, int>> frames) {
    CallStackTree* at = source;
    for (auto [m, line] : frames) at = at->getOrAddChild(method(m), static_cast<unsigned short>(line), &pool);
    return at;
  }
  InstancePool<CallStackTree> pool;
  CallStackTree* source = new CallStackTree();
  CallStackTree* target = new CallStackTree();
  // Handed to one update after another without being emptied here, so an update must not depend on
  // finding it empty.
  std::vector<CallStackTree*> scratch;
};

TEST_F(TreeUpdate, TwoAllocationsAtOneStackMakeThePathOnceAndCountTwice) {
  CallStackTree* leaf = path({{1, 10}, {2, 20}});
  Helper::updateAllocationTree(scratch, leaf, 100, target, false, &pool);
  Helper::updateAllocationTree(scratch, leaf, 50, target, false, &pool);
  CallStackTree* top = target->getChild(method(1), 10);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->getNextSibling(), nullptr);
  EXPECT_EQ(top->getSecondValue(), 2u);
  EXPECT_EQ(top->getValue(), 150);
  CallStackTree* bottom = top->getChild(method(2), 20);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(bottom->getSecondValue(), 2u);
  EXPECT_EQ(target->getSecondValue(), 0u);  // the root carries nothing
  // With the flag set the object is taken away again: 2 - 1 = 1 object and 150 - 100 = 50 bytes
  // stay, and the node remains.
  Helper::updateAllocationTree(scratch, leaf, 100, target, true, &pool);
  EXPECT_EQ(bottom->getSecondValue(), 1u);
  EXPECT_EQ(bottom->getValue(), 50);
}

TEST_F(TreeUpdate, ARootANullNodeOrAMissingPathChangeNothing) {
  Helper::updateAllocationTree(scratch, nullptr, 100, target, false, &pool);
  // The source root stands for a stack without frames, so there is no path to make, just as for
  // the null node.
  Helper::updateAllocationTree(scratch, source, 100, target, false, &pool);
  EXPECT_FALSE(target->hasChildren());
  CallStackTree* known = path({{1, 10}});
  CallStackTree* unknown = path({{1, 10}, {3, 30}});
  Helper::updateAllocationTree(scratch, known, 8, target, false, &pool);
  // The first frame exists in the target and the second does not. Since the first keeps its 1
  // object and 8 bytes, a removal must know the whole path before it changes any figure, and it
  // creates no nodes.
  Helper::updateAllocationTree(scratch, unknown, 8, target, true, &pool);
  CallStackTree* top = target->getChild(method(1), 10);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->getSecondValue(), 1u);
  EXPECT_EQ(top->getValue(), 8);
  EXPECT_FALSE(top->hasChildren());
}

// Objects summed per node before the tree is touched make the tree that
// adding them one by one makes: the same nodes, figures and sibling order.
TEST_F(TreeUpdate, SiteTotalsBuildTheTreeThatObjectByObjectUpdatesBuild) {
  // The sites overlap on purpose: the fourth is the caller of the first two, the fifth lies below
  // the third, and the last is a root that must add nothing.
  const std::vector<CallStackTree*> sites = {path({{1, 10}, {2, 20}}), path({{1, 10}, {3, 30}}), path({{4, 40}}),
                                             path({{1, 10}}), path({{4, 40}, {2, 20}}), source};
  const int order[] = {2, 0, 1, 0, 4, 2, 3, 5, 1, 4, 0, 3};
  AllocationSiteTotals totals;
  for (int i = 0; i < 12; ++i) {
    // Sizes run from 8 to 96 and no two are equal, so an object booked at the wrong site shows in
    // the bytes even where the counts agree.
    Helper::updateAllocationTree(scratch, sites[order[i]], 8u * static_cast<unsigned int>(i + 1), target, false, &pool);
    totals.add(sites[order[i]], 8u * static_cast<unsigned int>(i + 1));
  }
  CallStackTree* summed = new CallStackTree();
  totals.addTo(summed, &pool);
  // A std::function, because the lambda calls itself for the children. It walks both sibling lists
  // in step, so the same nodes in another order fail as well.
  std::function<void(const CallStackTree*, const CallStackTree*)> same = [&](const CallStackTree* a,
                                                                           const CallStackTree* b) {
    const CallStackTree* x = a->getFirstChild();
    const CallStackTree* y = b->getFirstChild();
    for (; x != nullptr && y != nullptr; x = x->getNextSibling(), y = y->getNextSibling()) {
      EXPECT_EQ(x->getMethodDesc(), y->getMethodDesc());
      EXPECT_EQ(x->getLineNumber(), y->getLineNumber());
      EXPECT_EQ(x->getSecondValue(), y->getSecondValue());
      EXPECT_EQ(x->getValue(), y->getValue());
      same(x, y);
    }
    // Both lists must end together, otherwise one tree has siblings that the loop never compared.
    EXPECT_EQ(x == nullptr, y == nullptr);
  };
  same(target, summed);
  // The frame is on the path of three sites: the first occurs three times in the order, the second
  // twice and the fourth twice, which makes 7.
  EXPECT_EQ(target->getChild(method(1), 10)->getSecondValue(), 7u);
  delete summed;
}

}  // namespace
