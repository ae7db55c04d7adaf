// HashMap: content-keyed look-up with kelmorant::String keys, pooled
// entries, growth, changeKey and iteration.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/HashMap.h"
#include "shared/String.h"

namespace {

using kelmorant::String;
typedef HashMap<String, int> Map;

// Strings over texts that outlive them.
class Keys {
 public:
  // The String is set up on the characters held by the stored copy, not on the argument. Each text
  // sits behind its own unique_ptr, so its characters stay put when the vector grows; a short
  // std::string held directly in the vector would move them.
  String* make(const std::string& text) {
    texts_.push_back(std::make_unique<std::string>(text));
    strings_.push_back(std::make_unique<String>());
    strings_.back()->initInstance(texts_.back()->data(), static_cast<int>(text.size()));
    return strings_.back().get();
  }

 private:
  std::vector<std::unique_ptr<std::string>> texts_;
  // Declared after texts_ and so destroyed before it: the strings go first, then the characters
  // they refer to.
  std::vector<std::unique_ptr<String>> strings_;
};

TEST(HashMapTest, EqualKeyReplacesAndKeepsTheStoredKey) {
  Keys keys;
  Map map(11, 0.75f);
  int a = 1, b = 2;
  String* stored = keys.make("java.lang.Object");
  EXPECT_EQ(map.put(stored, &a), nullptr);
  String* twin = keys.make("java.lang.Object");
  // twin is another object with the same text, so this replaces the value and hands back the
  // former one.
  EXPECT_EQ(map.put(twin, &b), &a);
  EXPECT_EQ(map.size(), 1);

  // A temporary key on the stack finds the entry.
  const char text[] = "java.lang.Object";
  String probe;
  // 16 is the number of characters without the closing NUL.
  probe.initInstance(text, 16);
  EXPECT_EQ(map.get(&probe), &b);

  HMIterator<String, int>* it = map.getHMIterator();
  // A replacement changes the value alone. The first key object stays in the entry, so it has to
  // live as long as the entry does.
  EXPECT_EQ(it->nextHMEntry()->getKey(), stored);
  delete it;

  // The first 13 characters agree with the stored key, but the lengths differ.
  String* prefix = keys.make("java.lang.Obj");
  EXPECT_EQ(map.get(prefix), nullptr);
}

TEST(HashMapTest, GrowthAtTheNinthKeyNotOnReplacement) {
  Keys keys;
  Map map(11, 0.75f);
  int v = 0;
  for (int i = 0; i < 8; ++i) map.put(keys.make("k" + std::to_string(i)), &v);
  // The map now stands at its threshold of 8. A second round of equal keys replaces values and
  // must not trigger the growth that a ninth key would.
  for (int i = 0; i < 8; ++i) map.put(keys.make("k" + std::to_string(i)), &v);
  EXPECT_EQ(map.getCapacity(), 11);
  map.put(keys.make("k8"), &v);
  EXPECT_EQ(map.getCapacity(), 23);
  EXPECT_EQ(map.getThreshold(), 17);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(map.get(keys.make("k" + std::to_string(i))), &v);
}

TEST(HashMapTest, EntriesAreReusedFromThePool) {
  Keys keys;
  Map map(11, 0.75f);
  int v = 0;
  std::vector<String*> added;
  for (int i = 0; i < 6; ++i) {
    added.push_back(keys.make("name" + std::to_string(i)));
    map.put(added.back(), &v);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(map.remove(added[i]), &v);
  // A failed removal puts nothing into the pool, so the count below is 3 and not 4.
  EXPECT_EQ(map.remove(added[0]), nullptr);
  EXPECT_EQ(map.getPooledEntryCount(), 3);
  for (int i = 0; i < 3; ++i) map.put(keys.make("other" + std::to_string(i)), &v);
  EXPECT_EQ(map.getPooledEntryCount(), 0) << "the new keys took the pooled entries";

  map.clear();
  // clear() sends the live entries to the pool as well: the three left from the first round and
  // the three added since.
  EXPECT_EQ(map.getPooledEntryCount(), 6);
  for (int i = 0; i < 6; ++i) map.put(keys.make("again" + std::to_string(i)), &v);
  EXPECT_EQ(map.getPooledEntryCount(), 0);
  EXPECT_EQ(map.size(), 6);
}

TEST(HashMapTest, ChangeKey) {
  Keys keys;
  Map map(11, 0.75f);
  int a = 1, b = 2;
  // Without an entry under the old key, nothing is added under the new one.
  EXPECT_EQ(map.changeKey(keys.make("absent"), keys.make("new")), nullptr);
  EXPECT_EQ(map.size(), 0);
  map.put(keys.make("null"), nullptr);
  // A null value reads like a missing one: the old entry is removed, but nothing is stored under
  // the new key.
  EXPECT_EQ(map.changeKey(keys.make("null"), keys.make("moved")), nullptr);
  EXPECT_EQ(map.size(), 0);
  EXPECT_EQ(map.get(keys.make("moved")), nullptr);

  map.put(keys.make("old"), &a);
  map.put(keys.make("new"), &b);
  // The new key is already taken. Its value b gives way to a and the old entry goes, so two
  // entries become one.
  EXPECT_EQ(map.changeKey(keys.make("old"), keys.make("new")), &a);
  EXPECT_EQ(map.size(), 1);
  EXPECT_EQ(map.get(keys.make("new")), &a);
}

TEST(HashMapTest, IterationOrderAndRemovalIntoThePool) {
  Keys keys;
  Map map(11, 0.75f);
  // One-byte keys hash to their byte: 'a' (97) lands in bucket 9, 'b' in 10,
  // 'l' (108) in 9 again.
  int va = 1, vb = 2, vl = 3;
  map.put(keys.make("a"), &va);
  map.put(keys.make("b"), &vb);
  map.put(keys.make("l"), &vl);
  std::vector<int> order;
  HMIterator<String, int>* it = map.getHMIterator();
  while (it->hasNext()) {
    order.push_back(*it->next());
    // remove() takes out the entry just returned, and the walk goes on from there.
    it->remove();
  }
  // The walk runs from the last bucket down: b from bucket 10, then bucket 9 with the newer l
  // ahead of a.
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
  EXPECT_TRUE(map.isEmpty());
  EXPECT_EQ(map.getPooledEntryCount(), 3);
  // reset() starts again on the map as it is now, and that map is empty.
  it->reset();
  EXPECT_FALSE(it->hasNext());
  delete it;
}

TEST(HashMapTest, Statistics) {
  Keys keys;
  Map map(11, 0.75f);
  // An empty map has no used bucket to divide by. NaN compares unequal even to itself, hence
  // isnan().
  EXPECT_TRUE(std::isnan(map.getAvgUsedBucketCharge()));
  int v = 0;
  for (int i = 0; i < 8; ++i) map.put(keys.make(std::string(1, static_cast<char>('a' + i))), &v);
  // This is the present fill, 8 entries over 11 buckets, and not the 0.75 given to the
  // constructor.
  EXPECT_FLOAT_EQ(map.getLoadFactor(), 8.0f / 11.0f);
  EXPECT_GE(map.getNumCollisions(), 0);
}

}  // namespace
