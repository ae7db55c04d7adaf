// PointerHashMap: bucket rule, growth, fixed-size maps, iteration order,
// changeKey, iterator removal and the statistics.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "shared/PointerHashMap.h"
#include "shared/StringUtil.h"

namespace {

typedef PointerHashMap<int, void*> Map;

// The numbers serve as keys in pointer form and are not dereferenced.
void* key(long long value) { return reinterpret_cast<void*>(value); }

// The first key at or above start that falls into the wanted bucket.
long long keyInBucket(int bucket, int capacity, long long start = 1) {
  // Found by trial with the map's own bucket function, so the tests need no hand-computed keys.
  // bucket must lie in 0 to capacity - 1, or the loop finds no match.
  long long k = start;
  while (getIndex(k, capacity) != bucket) ++k;
  return k;
}

// Values are dereferenced, so a map with a null value must not be passed in.
std::vector<int> valuesInOrder(Map& map) {
  std::vector<int> values;
  PHMIterator<int, void*>* it = map.getPHMIterator();
  while (it->hasNext()) values.push_back(*it->next());
  delete it;
  return values;
}

TEST(PointerHashMapTest, KeysAreComparedOnAll64Bits) {
  Map map(11, 0.75f);
  int a = 1, b = 2, c = 3, d = 4;
  map.put(key(0), &a);
  map.put(key(-1), &b);
  map.put(key(1), &c);
  map.put(key(1LL << 32), &d);
  EXPECT_EQ(map.size(), 4);
  EXPECT_EQ(map.get(key(0)), &a);
  EXPECT_EQ(map.get(key(-1)), &b);
  EXPECT_EQ(map.get(key(1)), &c);
  EXPECT_EQ(map.get(key(1LL << 32)), &d);
  // Each entry in a shared bucket counts, not just the second one: 2 + 2 = 4.
  EXPECT_EQ(map.getNumCollisions(), 4) << "0/-1 share bucket 0, 1/2^32 bucket 1";
}

TEST(PointerHashMapTest, IntegerKeysBehaveAsPointers) {
  PointerHashMap<int, long long> map(11, 0.75f);
  int v = 5;
  map.put(1LL << 32, &v);
  EXPECT_EQ(map.get(1LL << 32), &v);
  // 1 and 2^32 fall into the same bucket, so the full 64-bit comparison has to reject this key.
  EXPECT_EQ(map.get(1), nullptr);
}

struct GrowthCase {
  int initialCapacity;
  float loadFactor;
  int keys;
  int capacity;
  int threshold;
};

TEST(PointerHashMapTest, GrowthRule) {
  // Growth gives 2n + 1 buckets, and the threshold is capacity * load factor, cut to an integer:
  // 11 and 8, 23 and 17, 47 and 35. A threshold of 0 means a fixed size: 1 * 0.75 is cut to 0, and
  // so is any capacity with factor 0. An initial capacity of 0 becomes 1.
  const GrowthCase cases[] = {
      {11, 0.75f, 8, 11, 8},       {11, 0.75f, 9, 23, 17},      {11, 0.75f, 17, 23, 17},
      {11, 0.75f, 18, 47, 35},     {11, 0.75f, 36, 95, 71},     {11, 0.75f, 72, 191, 143},
      {11, 0.75f, 144, 383, 287},  {11, 0.75f, 288, 767, 575},  {11, 0.75f, 576, 1535, 1151},
      {0, 0.75f, 5, 1, 0},         {1, 0.75f, 50, 1, 0},        {50000, 0.0f, 60000, 50000, 0},
      {7, 1.0f, 8, 15, 15},
  };
  for (const GrowthCase& c : cases) {
    Map map(c.initialCapacity, c.loadFactor);
    int value = 0;
    // The step of 7919 keeps the keys distinct, so the size equals the number of puts.
    for (int i = 0; i < c.keys; ++i) map.put(key(i * 7919LL + 1), &value);
    EXPECT_EQ(map.size(), c.keys);
    EXPECT_EQ(map.getCapacity(), c.capacity) << c.initialCapacity << " with " << c.keys;
    EXPECT_EQ(map.getThreshold(), c.threshold) << c.initialCapacity << " with " << c.keys;
  }
}

TEST(PointerHashMapTest, ReplacingNeverGrows) {
  Map map(11, 0.75f);
  // The values are left unset because their addresses alone are stored and compared.
  int values[8];
  for (int i = 0; i < 8; ++i) map.put(key(i + 1), &values[i]);
  for (int round = 0; round < 100; ++round) {
    // The map sits at its threshold of 8, where one new key would make it grow. 100 replacements
    // must leave it alone.
    EXPECT_EQ(map.put(key(round % 8 + 1), &values[round % 8]), &values[round % 8]);
  }
  EXPECT_EQ(map.getCapacity(), 11);
  EXPECT_EQ(map.size(), 8);
}

TEST(PointerHashMapTest, PutRemoveAndNullValues) {
  Map map(11, 0.75f);
  int a = 1, b = 2;
  EXPECT_EQ(map.put(key(10), &a), nullptr);
  EXPECT_EQ(map.put(key(10), &b), &a);
  EXPECT_EQ(map.size(), 1);
  // Null is returned here because the key was new. get() cannot tell a null value from a missing
  // key; the size can.
  EXPECT_EQ(map.put(key(20), nullptr), nullptr);
  EXPECT_EQ(map.size(), 2) << "a null value counts";
  EXPECT_EQ(map.get(key(20)), nullptr);
  EXPECT_EQ(map.remove(key(30)), nullptr);
  EXPECT_EQ(map.size(), 2);
  EXPECT_EQ(map.remove(key(10)), &b);
  EXPECT_EQ(map.get(key(10)), nullptr);
  EXPECT_EQ(map.size(), 1);
}

TEST(PointerHashMapTest, ChangeKey) {
  Map map(11, 0.75f);
  int a = 1, b = 2;
  EXPECT_EQ(map.changeKey(key(1), key(2)), nullptr);
  EXPECT_EQ(map.size(), 0);

  map.put(key(3), nullptr);
  // A null value is treated as missing, so key 4 gets no entry.
  EXPECT_EQ(map.changeKey(key(3), key(4)), nullptr);
  EXPECT_EQ(map.size(), 0) << "the null entry is dropped, nothing added";

  map.put(key(5), &a);
  map.put(key(6), &b);
  // Key 6 already holds b, which is overwritten by a. The result is the moved value and not the
  // replaced one.
  EXPECT_EQ(map.changeKey(key(5), key(6)), &a);
  EXPECT_EQ(map.size(), 1);
  EXPECT_EQ(map.get(key(6)), &a);
  EXPECT_EQ(map.get(key(5)), nullptr);

  EXPECT_EQ(map.changeKey(key(6), key(7)), &a);
  EXPECT_EQ(map.get(key(7)), &a);
}

TEST(PointerHashMapTest, IterationRunsFromTheLastBucketChainHeadFirst) {
  Map map(11, 0.75f);
  int v1 = 1, v5 = 5, v5b = 55;
  map.put(key(keyInBucket(1, 11)), &v1);
  map.put(key(keyInBucket(5, 11)), &v5);
  // The search starts one past the first key of bucket 5, so it finds a second, different key
  // there.
  map.put(key(keyInBucket(5, 11, keyInBucket(5, 11) + 1)), &v5b);
  // Bucket 5 precedes bucket 1, and the later of its two entries is at the head of the chain.
  EXPECT_EQ(valuesInOrder(map), (std::vector<int>{55, 5, 1}));
}

TEST(PointerHashMapTest, GrowthReversesEntriesThatStayTogether) {
  // Two keys sharing a bucket under 11 and under 23 buckets.
  long long first = 1;
  // 0 means that no partner has been found yet. It cannot be a result, since the search starts
  // above 1.
  long long second = 0;
  for (;; ++first) {
    for (long long k = first + 1; k < first + 5000; ++k) {
      if (getIndex(k, 11) == getIndex(first, 11) && getIndex(k, 23) == getIndex(first, 23)) {
        second = k;
        break;
      }
    }
    // If none of the next 4999 numbers shares both buckets, the search goes on with another first
    // key.
    if (second != 0) break;
  }
  Map map(11, 0.75f);
  int a = 1, b = 2;
  map.put(key(first), &a);
  map.put(key(second), &b);
  EXPECT_EQ(valuesInOrder(map), (std::vector<int>{2, 1}));
  // Called directly, as two entries are far below the threshold. Moving a chain from its head and
  // inserting each entry in front turns 2, 1 into 1, 2.
  map.rehash();
  EXPECT_EQ(map.getCapacity(), 23);
  EXPECT_EQ(valuesInOrder(map), (std::vector<int>{1, 2}));
}

TEST(PointerHashMapTest, IteratorRemovalEmptiesTheMap) {
  Map map(11, 0.75f);
  std::vector<int> values(40);
  for (int i = 0; i < 40; ++i) {
    values[i] = i;
    map.put(key(i * 3 + 1), &values[i]);
  }
  std::vector<bool> seen(40, false);
  PHMIterator<int, void*>* it = map.getPHMIterator();
  EXPECT_EQ(it->getLastReturned(), nullptr);
  while (it->hasNext()) {
    PHMEntry<int, void*>* entry = it->nextPHMEntry();
    EXPECT_EQ(it->getLastReturned(), entry->getValue());
    // The value's index is marked on the first visit, so an entry delivered twice would fail here.
    EXPECT_FALSE(seen[*entry->getValue()]);
    seen[*entry->getValue()] = true;
    // The entry is read before this call, since it no longer belongs to the map afterwards. The
    // last returned value is reset to null with it.
    it->remove();
    EXPECT_EQ(it->getLastReturned(), nullptr);
  }
  EXPECT_EQ(it->next(), nullptr);
  delete it;
  EXPECT_EQ(map.size(), 0);
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST(PointerHashMapTest, Statistics) {
  Map map(11, 0.75f);
  EXPECT_TRUE(std::isnan(map.getAvgUsedBucketCharge()));
  int v = 0;
  // One entry in bucket 2, two in bucket 4, three in bucket 7.
  long long k = 1;
  // k carries over from one search to the next, so the keys keep rising and none is used twice.
  for (int i = 0; i < 1; ++i) map.put(key(k = keyInBucket(2, 11, k + 1)), &v);
  for (int i = 0; i < 2; ++i) map.put(key(k = keyInBucket(4, 11, k + 1)), &v);
  for (int i = 0; i < 3; ++i) map.put(key(k = keyInBucket(7, 11, k + 1)), &v);
  // Bucket 2 holds a single entry and does not count; buckets 4 and 7 give 2 + 3 = 5.
  EXPECT_EQ(map.getNumCollisions(), 5);
  // Six entries over three used buckets.
  EXPECT_FLOAT_EQ(map.getAvgUsedBucketCharge(), 2.0f);
  map.put(key(k = keyInBucket(9, 11, k + 1)), &v);
  map.put(key(k = keyInBucket(10, 11, k + 1)), &v);
  // The two extra entries bring the size to 8, which equals the threshold, so there are still 11
  // buckets.
  EXPECT_FLOAT_EQ(map.getLoadFactor(), 8.0f / 11.0f);
  map.clear();
  EXPECT_TRUE(map.isEmpty());
  // clear() removes the entries but keeps the buckets and the threshold.
  EXPECT_EQ(map.getCapacity(), 11);
  EXPECT_EQ(map.getThreshold(), 8);
}

struct Counted {
  static int destroyed;
  ~Counted() { ++destroyed; }
};
int Counted::destroyed = 0;

TEST(PointerHashMapTest, DeleteValuesDestroysEachValue) {
  Counted::destroyed = 0;
  PointerHashMap<Counted, void*> map(11, 0.75f);
  for (int i = 1; i <= 30; ++i) map.put(key(i), new Counted());
  // An entry with a null value is dropped without a destructor call, so 31 entries give 30
  // destructions.
  map.put(key(99), nullptr);
  map.deleteValues();
  EXPECT_EQ(Counted::destroyed, 30);
  EXPECT_EQ(map.size(), 0);

  PointerHashMap<void, void*> untyped(11, 0.75f);
  // void has no destructor to run, so the value is raw storage from ::operator new.
  untyped.put(key(1), ::operator new(16));
  untyped.deleteValues();
  EXPECT_TRUE(untyped.isEmpty());
}

}  // namespace
