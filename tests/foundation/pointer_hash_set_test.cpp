// PointerHashSet: identity membership, growth, pooled entries and the
// set's single iterator.
#include <vector>

#include <gtest/gtest.h>

#include "shared/PointerHashSet.h"

namespace {

void* ptr(unsigned long long value) { return reinterpret_cast<void*>(value); }

TEST(PointerHashSetTest, MembershipByWholePointer) {
  PointerHashSet<void> set(11, 0.75f);
  EXPECT_TRUE(set.add(ptr(7)));
  // The address shares its low 32 bits with 7, so a set that compared only those bits would refuse
  // it as a duplicate.
  EXPECT_TRUE(set.add(ptr((1ULL << 32) + 7)));
  EXPECT_FALSE(set.add(ptr(7)));
  EXPECT_EQ(set.size(), 2);
  EXPECT_TRUE(set.contains(ptr(7)));
  EXPECT_TRUE(set.contains(ptr((1ULL << 32) + 7)));
  // By the bucket notes in the iterator test, the bucket is the address modulo the capacity. 18
  // mod 11 is 7, so this probe meets the chain of 7 and has to miss by comparing pointers.
  EXPECT_FALSE(set.contains(ptr(18)));
  set.remove(ptr(18));
  EXPECT_EQ(set.size(), 2);
}

TEST(PointerHashSetTest, GrowthAndPooledEntries) {
  PointerHashSet<void> set(11, 0.75f);
  for (int i = 1; i <= 8; ++i) set.add(ptr(i));
  EXPECT_EQ(set.getCapacity(), 11);
  // 11 * 0.75 is 8.25, cut to 8, so the ninth entry makes the table grow to 2 * 11 + 1 = 23. The
  // new threshold is 17.25, cut to 17.
  set.add(ptr(9));
  EXPECT_EQ(set.getCapacity(), 23);
  EXPECT_EQ(set.getThreshold(), 17);
  for (int i = 1; i <= 9; ++i) EXPECT_TRUE(set.contains(ptr(i)));

  set.remove(ptr(4));
  EXPECT_FALSE(set.contains(ptr(4)));
  EXPECT_EQ(set.getPooledEntryCount(), 1);
  set.add(ptr(100));
  EXPECT_EQ(set.getPooledEntryCount(), 0);
  set.clear();
  // Eight entries remained after the removal and the add made nine; clear() pools them all and
  // keeps the grown table.
  EXPECT_EQ(set.getPooledEntryCount(), 9);
  EXPECT_TRUE(set.isEmpty());
  EXPECT_EQ(set.getCapacity(), 23);
}

TEST(PointerHashSetTest, SingleIteratorWalksFromTheLastBucket) {
  PointerHashSet<int> set(11, 0.75f);
  int* a = reinterpret_cast<int*>(3ULL * 4);  // bucket 1
  int* b = reinterpret_cast<int*>(5ULL * 4);  // bucket 9
  int* c = reinterpret_cast<int*>(64ULL);     // bucket 9
  set.add(a);
  set.add(b);
  set.add(c);
  PHSIterator<int>* it = set.getSinglePHSIterator();
  // c was added after b to the same bucket and comes out first, so a new entry goes to the head of
  // its chain.
  EXPECT_EQ(it->next(), c);
  EXPECT_EQ(it->next(), b);
  EXPECT_EQ(set.getSinglePHSIterator(), it) << "the same iterator, restarted";
  EXPECT_EQ(it->next(), c);

  it = set.getSinglePHSIterator();
  std::vector<int*> seen;
  while (it->hasNext()) {
    seen.push_back(it->next());
    EXPECT_EQ(it->getLastReturned(), seen.back());
    // Removing the entry just returned must not lose the walk's place in the chain.
    it->remove();
  }
  EXPECT_EQ(seen, (std::vector<int*>{c, b, a}));
  EXPECT_EQ(set.size(), 0);
  EXPECT_EQ(set.getPooledEntryCount(), 3);
}

}  // namespace
