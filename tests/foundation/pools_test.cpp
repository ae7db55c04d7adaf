// The agent's object pools: free-list reuse and the 5000-item block pools.
#include <vector>

#include <gtest/gtest.h>

#include "shared/InstancePool.h"
#include "shared/StandaloneTableInstancePool.h"
#include "shared/TableInstancePool.h"

namespace {

// A pooled node that counts how many were made and destroyed.
struct Node {
  // The counters are shared by all nodes of the process, so a test that checks them has to reset
  // them first.
  static int created;
  static int destroyed;
  Node() : link(nullptr), payload(0) { ++created; }
  ~Node() { ++destroyed; }
  Node* getNextInstance() const { return link; }
  void setNextInstance(Node* next) { link = next; }
  Node* link;
  int payload;
};
int Node::created = 0;
int Node::destroyed = 0;

// A record in the shape of an allocation record: a key and a chain link.
struct Item {
  // The 7 is a marker: it tells an item whose constructor ran from one that is merely zeroed.
  Item() : key(0), next(nullptr), data(7) {}
  Item* getNext() const { return next; }
  void setNext(Item* item) { next = item; }
  long long key;
  Item* next;
  int data;
};

TEST(InstancePoolTest, ReusesLastReturnedFirst) {
  InstancePool<Node> pool;
  EXPECT_EQ(pool.getInstance(true), nullptr) << "noCreate on an empty pool";
  EXPECT_EQ(pool.getFreeCount(), 0);

  Node* a = pool.getInstance();
  Node* b = pool.getInstance();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool.getFreeCount(), 0);
  a->payload = 11;
  pool.freeInstance(a);
  EXPECT_EQ(pool.getFreeCount(), 1);
  pool.freeInstance(b);
  EXPECT_EQ(pool.getFreeCount(), 2);
  EXPECT_EQ(pool.getInstance(), b);
  EXPECT_EQ(pool.getFreeCount(), 1);
  Node* again = pool.getInstance(true);
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->payload, 11) << "handed out as it was returned";
  EXPECT_EQ(pool.getFreeCount(), 0);
  // An object that is out of the pool belongs to its taker. Both were taken again above, so the
  // pool's destructor will not delete them.
  delete a;
  delete b;
}

TEST(InstancePoolTest, EnsureCapacityAndDestruction) {
  Node::created = Node::destroyed = 0;
  {
    InstancePool<Node> pool;
    pool.ensureCapacity(2);
    EXPECT_EQ(pool.getFreeCount(), 2);
    // The argument is the wanted number of free objects, not the number to add: two are there, so
    // three are made and the total is 5, not 7.
    pool.ensureCapacity(5);
    EXPECT_EQ(pool.getFreeCount(), 5);
    EXPECT_EQ(Node::created, 5);
    pool.ensureCapacity(3);
    EXPECT_EQ(pool.getFreeCount(), 5) << "never shrinks";
    Node* taken = pool.getInstance();
    // Taking one left four free, so a single node is made, the sixth.
    pool.ensureCapacity(5);
    EXPECT_EQ(Node::created, 6);
    delete taken;
  }
  // One node was deleted by hand and five by the pool as it left the scope.
  EXPECT_EQ(Node::destroyed, 6) << "the destructor deletes the free objects";
}

TEST(TableInstancePoolTest, BlocksOf5000) {
  TableInstancePool<Item> pool;
  EXPECT_EQ(pool.getBlockCount(), 1) << "a new pool holds one block";
  Item* first = pool.getInstance();
  Item* block = pool.getCurrentBlock();
  EXPECT_EQ(first, &block[0]);
  EXPECT_EQ(first->data, 7) << "items are default-constructed";
  // ASSERT stops at the first wrong slot instead of reporting thousands of them.
  for (int i = 1; i < 5000; ++i) ASSERT_EQ(pool.getInstance(), &block[i]);
  EXPECT_EQ(pool.getNextIndex(), 5000);

  // Index 5000 is one past the last slot, so the next item needs a new block, which the true
  // argument forbids.
  EXPECT_EQ(pool.getInstance(true), nullptr) << "noCreate with a used-up block";
  EXPECT_EQ(pool.getBlockCount(), 1);
  Item* next = pool.getInstance();
  EXPECT_EQ(pool.getBlockCount(), 2);
  EXPECT_EQ(next, &pool.getCurrentBlock()[0]);
}

TEST(TableInstancePoolTest, ReturnedItemsGoOutFirstLastReturnedFirst) {
  TableInstancePool<Item> pool;
  Item* a = pool.getInstance();
  Item* b = pool.getInstance();
  Item* c = pool.getInstance();
  pool.freeInstance(a);
  pool.freeInstance(c);
  EXPECT_EQ(pool.getInstance(), c);
  EXPECT_EQ(pool.getInstance(), a);
  // a, b and c took slots 0, 1 and 2, so b + 2 is slot 3, the first one not yet handed out.
  EXPECT_EQ(pool.getInstance(), b + 2) << "then the block's unused items";
  // This call looks at returned items only. Both have gone out again, so it gives null although
  // the block still has unused slots.
  EXPECT_EQ(pool.getFreedInstance(), nullptr);
}

TEST(TableInstancePoolTest, ZeroAllInstancesClearsEveryItem) {
  TableInstancePool<Item> pool;
  Item* a = pool.getInstance();
  a->key = 99;
  pool.zeroAllInstances();
  EXPECT_EQ(a->key, 0);
  // The last slot was never handed out, yet its 7 is gone: the whole block is zeroed, including
  // what the constructors set.
  EXPECT_EQ(pool.getCurrentBlock()[4999].data, 0);
  EXPECT_EQ(pool.getNextIndex(), 1) << "bookkeeping is kept";
}

TEST(StandaloneTableInstancePoolTest, IdsAndBlocks) {
  StandaloneTableInstancePool<Item> pool(false, 100);
  EXPECT_EQ(pool.getNewInstanceId(), 100);
  EXPECT_EQ(pool.getNewInstanceId(), 101);
  EXPECT_EQ(pool.getNewInstanceId(), 102);
  Item* item0 = pool.getInstance(100);
  EXPECT_EQ(pool.getBlockCount(), 1);
  // The slot follows from the distance to the start id: 5100 - 100 = 5000 is the first slot of the
  // second block, and 10100 - 100 = 10000 the first of the third.
  Item* item5000 = pool.getInstance(5100);
  EXPECT_EQ(pool.getBlockCount(), 2);
  EXPECT_NE(item0, item5000);
  EXPECT_EQ(pool.getInstance(10100), pool.getInstance(10100));
  EXPECT_EQ(pool.getBlockCount(), 3);
  EXPECT_EQ(pool.getInstance(99), nullptr) << "below the start id";

  pool.freeInstance(105);
  pool.freeInstance(102);
  // Freed ids go out before new ones, the last freed first; after 102 and 105 the counter goes on
  // at 103, where it had stopped.
  EXPECT_EQ(pool.getNewInstanceId(), 102);
  EXPECT_EQ(pool.getNewInstanceId(), 105);
  EXPECT_EQ(pool.getNewInstanceId(), 103);
}

TEST(StandaloneTableInstancePoolTest, NegativeIdsCountDown) {
  // With true the start id is negated, so the same 100 gives -100, -101 and so on downwards.
  StandaloneTableInstancePool<Item> pool(true, 100);
  EXPECT_EQ(pool.getNewInstanceId(), -100);
  EXPECT_EQ(pool.getNewInstanceId(), -101);
  EXPECT_EQ(pool.getInstance(-100), pool.getInstance(-100));
  EXPECT_NE(pool.getInstance(-100), pool.getInstance(-101));
  pool.freeInstance(-101);
  EXPECT_EQ(pool.getNewInstanceId(), -101);
}

TEST(StandaloneTableInstancePoolDeathTest, FreeingAnIdOutsideTheRangeAsserts) {
  StandaloneTableInstancePool<Item> pool(false, 100);
  // The call runs in a child process, and the text is a regular expression matched against its
  // standard error, hence the escaped question mark.
  EXPECT_DEATH(pool.freeInstance(99), "_negative \\? id <= _startId : id >= _startId");
}

}  // namespace
