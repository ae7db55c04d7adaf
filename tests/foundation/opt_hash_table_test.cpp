// OptHashTable: intrusive items keyed by identity, duplicates, re-keying,
// growth of the live-object table and the iteration order.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "shared/OptHashTable.h"
#include "shared/TableInstancePool.h"

namespace {

struct Identity;  // stands for the VM's object identity type

// Shaped like an allocation record: class, key, chain link, node.
struct Record {
  Record() : classRecord(nullptr), key(nullptr), next(nullptr), node(nullptr) {}
  Identity* getKey() const { return key; }
  void setKey(Identity* k) { key = k; }
  Record* getNext() const { return next; }
  void setNext(Record* r) { next = r; }
  void* classRecord;
  Identity* key;
  // The table chains its items through this field, so a record can be in one table at a time.
  Record* next;
  void* node;
};

typedef OptHashTable<Identity*, Record> Table;

// The keys are plain numbers in pointer form. They are compared and hashed but must not be
// dereferenced.
Identity* id(unsigned long long value) { return reinterpret_cast<Identity*>(value); }

// The owner vector frees the records, not the table. Each one is allocated separately, so the
// returned pointer stays valid when the vector grows.
Record* record(std::vector<std::unique_ptr<Record>>& owner, unsigned long long key) {
  owner.push_back(std::make_unique<Record>());
  owner.back()->key = id(key);
  return owner.back().get();
}

TEST(OptHashTableTest, LowBitsSelectTheBucketKeysStayDistinct) {
  std::vector<std::unique_ptr<Record>> records;
  Table table(11, 0.75f);
  Record* a = record(records, 5);
  // 2^32 + 5 has the same low 32 bits as 5, so both keys select one bucket and differ in the high
  // half alone.
  Record* b = record(records, (1ULL << 32) + 5);
  EXPECT_EQ(table.put(a), nullptr);
  EXPECT_EQ(table.put(b), nullptr);
  EXPECT_EQ(table.size(), 2);
  EXPECT_EQ(table.get(id(5)), a);
  EXPECT_EQ(table.get(id((1ULL << 32) + 5)), b);
  EXPECT_EQ(b->next, a) << "same bucket: the new item chains to the older";
}

TEST(OptHashTableTest, EqualKeysAndRepeatedPut) {
  std::vector<std::unique_ptr<Record>> records;
  Table table(11, 0.75f);
  Record* older = record(records, 42);
  Record* newer = record(records, 42);
  table.put(older);
  // An equal key does not replace: both records stay in the table, the newer one in front.
  table.put(newer);
  // The check is on the record itself and not on its key. A second insertion would link it into
  // the chain twice, so the size stays 2.
  EXPECT_EQ(table.put(older), older) << "already in the table";
  EXPECT_EQ(table.size(), 2);
  EXPECT_EQ(table.get(id(42)), newer);
  EXPECT_EQ(table.remove(id(42)), newer);
  EXPECT_EQ(newer->key, id(42)) << "removed items keep their fields";
  // Once the newer record is gone, the older one under the same key comes to light.
  EXPECT_EQ(table.remove(id(42)), older);
  EXPECT_EQ(table.remove(id(42)), nullptr);
  EXPECT_TRUE(table.isEmpty());
}

TEST(OptHashTableTest, ChangeKey) {
  std::vector<std::unique_ptr<Record>> records;
  Table table(11, 0.75f);
  Record* moved = record(records, 100);
  Record* there = record(records, 200);
  table.put(moved);
  table.put(there);
  EXPECT_EQ(table.changeKey(id(300), id(400)), nullptr);
  // The record moves with its key. The one already under 200 stays behind it, so the size remains
  // 2, unlike in a map that replaces.
  EXPECT_EQ(table.changeKey(id(100), id(200)), moved);
  EXPECT_EQ(table.size(), 2);
  EXPECT_EQ(table.get(id(100)), nullptr);
  EXPECT_EQ(table.get(id(200)), moved) << "goes in front, replaces nothing";
  EXPECT_EQ(table.remove(id(200)), moved);
  EXPECT_EQ(table.get(id(200)), there);
}

TEST(OptHashTableTest, LiveObjectTableGrowsAtItem750001) {
  TableInstancePool<Record> pool;
  Table table(1000000, 0.75f);
  EXPECT_EQ(table.getThreshold(), 750000);
  // These items fill the table exactly to its threshold of 1000000 * 0.75, so it has not grown
  // yet.
  for (unsigned long long i = 1; i <= 750000; ++i) {
    Record* r = pool.getInstance();
    r->key = id(i * 8);
    table.put(r);
  }
  EXPECT_EQ(table.getCapacity(), 1000000);
  Record* last = pool.getInstance();
  last->key = id(750001ULL * 8);
  // One more item exceeds the threshold. The capacity becomes 2 * 1000000 + 1 and the new
  // threshold 1500000.75, cut to 1500000.
  table.put(last);
  EXPECT_EQ(table.getCapacity(), 2000001);
  EXPECT_EQ(table.getThreshold(), 1500000);
  EXPECT_EQ(table.size(), 750001);
  // A sample of 76 keys in steps of 9973 checks that items can still be found after the growth.
  for (unsigned long long i = 1; i <= 750001; i += 9973) EXPECT_NE(table.get(id(i * 8)), nullptr);

  // Items go back to their pool once they are out of the table.
  Record* removed = table.remove(id(8));
  // The order matters: a record still in the table would carry its chain link into the pool and be
  // handed out again while linked.
  pool.freeInstance(removed);
  EXPECT_EQ(pool.getInstance(), removed);
}

TEST(OptHashTableTest, IterationOrderAndDeleteValues) {
  Table table(11, 0.75f);
  // Made with plain new and without an owner, because deleteValues() below deletes the records.
  Record* three = new Record();
  three->key = id(3);
  Record* seven = new Record();
  seven->key = id(7);
  Record* sevenToo = new Record();
  sevenToo->key = id(18);  // 18 mod 11 = 7
  table.put(three);
  table.put(seven);
  table.put(sevenToo);
  Table::Iterator* it = table.getIterator();
  // Bucket 7 comes before bucket 3, as the walk runs downwards, and within it the later record is
  // the chain head.
  EXPECT_EQ(it->next(), sevenToo);
  EXPECT_EQ(it->next(), seven);
  EXPECT_TRUE(it->hasNext());
  EXPECT_EQ(it->next(), three);
  EXPECT_FALSE(it->hasNext());
  // Past the end, next() answers null.
  EXPECT_EQ(it->next(), nullptr);
  // The iterator goes first, before the records it walked are deleted.
  delete it;
  table.deleteValues();
  EXPECT_EQ(table.size(), 0);
  EXPECT_EQ(table.get(id(3)), nullptr);
}

}  // namespace
