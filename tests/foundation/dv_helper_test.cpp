// The class-file library's own containers: the content-keyed constant-pool
// map, its object pool and the vector pools.
#include <vector>

#include <gtest/gtest.h>

#include "shared/Object.h"
#include "shared/dv_helper/HashMap.h"
#include "shared/dv_helper/InstancePool.h"
#include "shared/dv_helper/StandaloneInstancePool.h"

namespace {

// A constant-pool entry in miniature: a tag and an index, compared by
// content through its own equals(Object*), as the class-file entries are.
class Entry : public kelmorant::Object {
 public:
  // Counts destructor runs across the whole test program, so a test that reads it has to reset it
  // first.
  static int destroyed;
  Entry() : tag(0), index(0) {}
  Entry(int t, int i) : tag(t), index(i) {}
  ~Entry() override { ++destroyed; }
  const char* tiClassName() const override { return "Entry"; }
  // The hash leaves the tag out, so (7, 3) and (8, 3) share a hash and equals() has to tell them
  // apart.
  unsigned int hashCode() override { return static_cast<unsigned int>(index); }
  // The run-time name is tested before the downcast, because static_cast does no check of its own.
  virtual bool equals(kelmorant::Object* other) {
    if (other == nullptr || !other->instanceOf("Entry")) return false;
    Entry* entry = static_cast<Entry*>(other);
    return entry->tag == tag && entry->index == index;
  }
  int tag;
  int index;
};
int Entry::destroyed = 0;

using Map = dv_helper::HashMap<Entry, int>;

TEST(DvHashMapTest, EqualEntriesShareOneIndex) {
  Map map(11, 0.75f);
  Entry first(7, 3), twin(7, 3), other(8, 3);
  EXPECT_EQ(map.put(&first, 1), 0);
  // The return value is the index that was stored before. 0 stands for "none", so a stored 0
  // cannot be told from a missing key.
  EXPECT_EQ(map.put(&twin, 2), 1) << "an equal entry returns the former index";
  EXPECT_EQ(map.size(), 1);
  EXPECT_EQ(map.get(&first), 2);
  EXPECT_EQ(map.get(&other), 0) << "never stored reads as 0";
  EXPECT_EQ(map.put(&other, 5), 0);
  EXPECT_EQ(map.size(), 2);
  // Removal also goes by content: twin takes out the entry that was put in under first.
  EXPECT_EQ(map.remove(&twin), 2);
  EXPECT_EQ(map.remove(&twin), 0);
  EXPECT_EQ(map.size(), 1);
}

TEST(DvHashMapTest, GrowthAndOrder) {
  Map map(11, 0.75f);
  std::vector<Entry> entries;
  entries.reserve(9);
  for (int i = 0; i < 9; ++i) entries.emplace_back(1, i);
  // The map keeps the addresses of these elements, so the vector must not reallocate or shrink
  // from here on.
  for (int i = 0; i < 8; ++i) map.put(&entries[i], i + 1);
  EXPECT_EQ(map.getCapacity(), 11);
  // The threshold is 11 * 0.75 = 8.25, cut to 8. The ninth key exceeds it, so the capacity becomes
  // 2 * 11 + 1 = 23 and the threshold 23 * 0.75 = 17.25, cut to 17.
  map.put(&entries[8], 9);
  EXPECT_EQ(map.getCapacity(), 23);
  EXPECT_EQ(map.getThreshold(), 17);

  // Hash = index, so the buckets are the indexes; walked from the last down.
  dv_helper::HMIterator<Entry, int>* it = map.getHMIterator();
  std::vector<int> order;
  while (it->hasNext()) order.push_back(it->next());
  // The caller owns the iterator that getHMIterator() returns.
  delete it;
  EXPECT_EQ(order, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(DvHashMapTest, ChangeKeyAndIteratorRemoval) {
  Map map(11, 0.75f);
  Entry a(1, 1), b(1, 2), zero(1, 3), c(1, 4);
  map.put(&a, 10);
  map.put(&zero, 0);
  EXPECT_EQ(map.changeKey(&a, &b), 10);
  EXPECT_EQ(map.get(&a), 0);
  EXPECT_EQ(map.get(&b), 10);
  // The entry under zero is still taken out, which is why the size falls from 2 to 1 and c does
  // not appear.
  EXPECT_EQ(map.changeKey(&zero, &c), 0) << "a stored 0 moves nothing";
  EXPECT_EQ(map.size(), 1);

  // Five heap keys join b, which makes the six entries that the loop below visits.
  for (int i = 0; i < 5; ++i) map.put(new Entry(2, 100 + i), 20 + i);
  dv_helper::HMIterator<Entry, int>* it = map.getHMIterator();
  int visited = 0;
  while (it->hasNext()) {
    dv_helper::HMEntry<Entry, int>* entry = it->nextHMEntry();
    EXPECT_EQ(it->getLastReturned(), entry->getValue());
    // The key is fetched before remove(), since the entry object then goes back to the pool and
    // may be used again.
    Entry* key = entry->getKey();
    it->remove();
    // The map does not delete its keys. The five made with new are freed here, while b lives on
    // the stack.
    if (key != &b) delete key;
    ++visited;
  }
  delete it;
  EXPECT_EQ(visited, 6);
  EXPECT_TRUE(map.isEmpty());
  map.put(&a, 1);
  EXPECT_EQ(map.get(&a), 1) << "entries come back from the pool";
  map.clear();
  EXPECT_EQ(map.size(), 0);
  EXPECT_EQ(map.get(&a), 0);
}

TEST(DvInstancePoolTest, ReturnsTheFreedObjectUntouched) {
  // Earlier tests have destroyed entries too, so the count starts again from 0.
  Entry::destroyed = 0;
  {
    // The inner scope ends the pool's life before the count is read.
    dv_helper::InstancePool<Entry> pool;
    Entry* fresh = pool.getInstance();
    EXPECT_EQ(fresh->tag, 0);
    fresh->tag = 42;
    pool.freeInstance(fresh);
    Entry* again = pool.getInstance();
    EXPECT_EQ(again, fresh);
    EXPECT_EQ(again->tag, 42) << "not re-initialised";
    pool.freeInstance(again);
    Entry* held = new Entry();
    // An object that the pool did not create is accepted as well, and from here the pool owns it.
    // With again, that makes the two destructions expected below.
    pool.freeInstance(held);
  }
  EXPECT_EQ(Entry::destroyed, 2) << "free objects die with the pool";
}

TEST(DvStandaloneInstancePoolTest, VectorsComeBackEmptyWithStorage) {
  dv_helper::StandaloneInstancePool<std::vector<int*>> pool;
  // With true, an empty pool answers null instead of creating a vector.
  EXPECT_EQ(pool.getInstance(true), nullptr);
  std::vector<int*>* first = pool.getInstance();
  std::vector<int*>* second = pool.getInstance();
  int value = 0;
  first->assign(100, &value);
  const std::size_t capacity = first->capacity();
  // The order matters: first is returned last, so it is the next one handed out.
  pool.freeInstance(second);
  pool.freeInstance(first);
  EXPECT_EQ(pool.getFreedInstances()->size(), 2u);
  std::vector<int*>* again = pool.getInstance();
  EXPECT_EQ(again, first) << "the most recently returned first";
  EXPECT_TRUE(again->empty());
  // Emptying a vector keeps its storage, which is what makes the reuse worthwhile.
  EXPECT_EQ(again->capacity(), capacity);
  pool.freeInstance(again);

  dv_helper::StandaloneInstancePool<std::vector<int*>> small;
  small.freeInstance(new std::vector<int*>());
  // The argument is a total and not an increment: one vector is already free, so three are added,
  // and the repeated call adds none.
  small.ensureCapacity(4);
  EXPECT_EQ(small.getFreedInstances()->size(), 4u);
  small.ensureCapacity(4);
  EXPECT_EQ(small.getFreedInstances()->size(), 4u);
}

}  // namespace
