// The root object, the pooled string and the shared counted-text helpers.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "shared/BlobResource.h"
#include "shared/Object.h"
#include "shared/String.h"
#include "shared/StringUtil.h"

namespace {

using kelmorant::Object;
using kelmorant::String;

// A class of the object model in miniature: its own name and its base's.
class Derived : public String {
 public:
  static const char* const CLASS_NAME;
  const char* tiClassName() const override { return CLASS_NAME; }
  // Names are compared by content, first the class's own and then the base's, so each level
  // answers for itself and hands on the rest. strcmp needs a name that is not null.
  bool instanceOf(const char* name) override {
    return std::strcmp(name, CLASS_NAME) == 0 || String::instanceOf(name);
  }
};
const char* const Derived::CLASS_NAME = "Derived";

TEST(ObjectTest, RunTimeNamesOfRootAndString) {
  Object object;
  EXPECT_STREQ(object.tiClassName(), "Object");
  EXPECT_TRUE(object.instanceOf("Object"));
  EXPECT_FALSE(object.instanceOf("String"));
  EXPECT_FALSE(object.instanceOf(nullptr));
  // The root is not equal even to itself and hashes to 0, so a class used as a content key has to
  // override both methods.
  EXPECT_FALSE(object.equals(&object));
  EXPECT_EQ(object.hashCode(), 0u);

  String string;
  EXPECT_STREQ(string.tiClassName(), "String");
  EXPECT_TRUE(string.instanceOf("String"));
  // The chain of names ends at String and does not reach the root, which is why derived answers no
  // to "Object" as well.
  EXPECT_FALSE(string.instanceOf("Object"));

  Derived derived;
  // The calls go through a base pointer, so they show virtual dispatch and not the static type.
  Object* asObject = &derived;
  EXPECT_STREQ(asObject->tiClassName(), "Derived");
  EXPECT_TRUE(asObject->instanceOf("Derived"));
  EXPECT_TRUE(asObject->instanceOf("String"));
  EXPECT_FALSE(asObject->instanceOf("Object"));
}

struct HashCase {
  const char* bytes;
  int length;
  unsigned int hash;
};

TEST(StringTest, HashOfTexts) {
  // The hash is h * 31 + byte: "ab" gives 97 * 31 + 98 = 3105. Bytes are taken as signed, so 0xFF
  // counts as -1 and yields 4294967295.
  const HashCase cases[] = {
      {"a", 1, 97u},
      {"ab", 2, 3105u},
      {"\xFF", 1, 4294967295u},
      {"", 0, 0u},
      {"java/lang/Object", 16, 0x7C015A33u},  // as Java's String.hashCode
  };
  for (const HashCase& c : cases) {
    String string;
    string.initInstance(c.bytes, c.length);
    EXPECT_EQ(string.hashCode(), c.hash) << c.bytes;
    // The second call has to give the same value once the first has stored it.
    EXPECT_EQ(string.hashCode(), c.hash) << "cached " << c.bytes;
  }
}

TEST(StringTest, EqualityNeedsSameLengthAndBytes) {
  String abc, abcd, abx, abcOther, nulA, nulB;
  abc.initInstance("abc", 3);
  abcd.initInstance("abcd", 4);
  abx.initInstance("abx", 3);
  // No closing NUL here, so the given length alone marks the end of the text.
  const char copy[] = {'a', 'b', 'c'};
  abcOther.initInstance(copy, 3);
  // The length is passed explicitly, since strlen would stop at the embedded NUL and report 1.
  nulA.initInstance("a\0b", 3);
  nulB.initInstance("a\0c", 3);

  EXPECT_TRUE(abc.equals(&abcOther));
  EXPECT_FALSE(abc.equals(&abcd)) << "a prefix is not equal";
  EXPECT_FALSE(abcd.equals(&abc));
  EXPECT_FALSE(abc.equals(&abx));
  EXPECT_FALSE(abc.equals(nullptr));
  // Bytes after an embedded NUL count: equal strings must hash alike.
  EXPECT_FALSE(nulA.equals(&nulB));
  EXPECT_NE(nulA.hashCode(), nulB.hashCode());
}

TEST(StringTest, PoolHandsBackTheFreedStringFirst) {
  String* first = String::getInstance("one", 3);
  // Two strings with the same text hash alike, and the call also leaves first with a computed
  // hash, which matters for the reuse below.
  EXPECT_EQ(first->hashCode(), String::getInstance("one", 3)->hashCode());
  first->freeInstance();
  // A freed string stays a live object in the pool, but it lets go of its text.
  EXPECT_EQ(first->getChars(), nullptr);

  String* again = String::getInstance("two", 3);
  EXPECT_EQ(again, first);
  EXPECT_STREQ(std::string(again->getChars(), 3).c_str(), "two");
  EXPECT_EQ(again->getLength(), 3);
  String probe;
  probe.initInstance("two", 3);
  // The hash of "one" had been computed on this same object. Had it survived the reuse, it would
  // be returned for "two".
  EXPECT_EQ(again->hashCode(), probe.hashCode()) << "the hash was recomputed";
  again->freeInstance();
}

struct NtCase {
  const char* terminated;
  const char* counted;
  int length;
  bool equal;
};

TEST(StringUtilTest, EqNtStr) {
  // The first text has to end exactly where the counted one does: "abcd" is too long for 3 and
  // "ab" too short. A null text or a negative length is unequal, while an empty text matches
  // length 0.
  const NtCase cases[] = {
      {"abc", "abcdef", 3, true},   {"abcd", "abcdef", 3, false}, {"ab", "abcdef", 3, false},
      {"abc", "abx", 3, false},     {nullptr, "abc", 3, false},   {"abc", nullptr, 3, false},
      {"", "x", 0, true},           {"abc", "abc", -1, false},
  };
  for (const NtCase& c : cases) {
    // The message replaces a null text, because streaming a null char pointer is undefined.
    EXPECT_EQ(eq_nt_str(c.terminated, c.counted, c.length), c.equal)
        << (c.terminated ? c.terminated : "null") << " / " << c.length;
  }
}

TEST(StringUtilTest, Eq2NtStr) {
  // X and Y lie beyond the three bytes compared.
  EXPECT_TRUE(eq_2nt_str("abcX", "abcY", 3, 3));
  EXPECT_FALSE(eq_2nt_str("abc", "abcd", 3, 4));
  EXPECT_FALSE(eq_2nt_str("abc", "abd", 3, 3));
  EXPECT_FALSE(eq_2nt_str(nullptr, "abc", 3, 3));
  // The comparison runs on past an embedded NUL, where strcmp would stop and call these equal.
  EXPECT_FALSE(eq_2nt_str("a\0b", "a\0c", 3, 3));
  EXPECT_TRUE(eq_2nt_str("", "", 0, 0));
}

TEST(StringUtilTest, ByteswapAndBucketRule) {
  EXPECT_EQ(byteswap(0x11223344u), 0x44332211u);
  // 17 mod 11 is 6, the bucket expected for 16 below.
  EXPECT_EQ(hash(16u), 17u);
  // The pointer-keyed map's examples: 16 lands in bucket 6 of 11; 0 and -1
  // fold to 0; 1 and 2^32 both fold to 1.
  EXPECT_EQ(getIndex(16LL, 11), 6);
  EXPECT_EQ(getIndex(0LL, 11), 0);
  EXPECT_EQ(getIndex(-1LL, 11), 0);
  EXPECT_EQ(getIndex(1LL, 11), getIndex(1LL << 32, 11));
  EXPECT_EQ(getIndex(1LL, 11), 1);
  // The pointer, 64-bit and 32-bit forms have to agree on the bucket for the same small value.
  EXPECT_EQ(getIndex(reinterpret_cast<const void*>(16), 11), 6);
  EXPECT_EQ(getIndex(16u, 11), 6);
  // The high half of a value with the top bit set still folds like its bits.
  EXPECT_EQ(getIndex(static_cast<long long>(0x8000000000000010ULL), 11),
            getIndex(0x80000010u, 11));
}

TEST(BlobResourceTest, WritesNothingAndSucceeds) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(BlobResource::writeFile(file));
  // The position is still 0 after the call, so success does not imply output.
  EXPECT_EQ(std::ftell(file), 0L);
  std::fclose(file);
}

}  // namespace
