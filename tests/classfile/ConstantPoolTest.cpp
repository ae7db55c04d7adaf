/*
 * Checks how constant pool entries compare and hash, how adding a constant reuses a registered
 * equal one, and how the pool behaves at its size limit. Most tests build class bytes with
 * ClassBuilder, load them through readClass, add constants through ConstantPoolUtil and then
 * compare indices and the pool count. Since an index is a position in the pool, the count read
 * before an addition predicts where the new entry lands. The comparison tests instead make loose
 * entries with the small factory helpers. Loaded classes and loose entries are released by hand
 * with freeInstance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ClassBuilder.h"
#include "Fixtures.h"
#include "dravencorc/io/ClassFileReader_dv.h"
#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/ConstantClassInfo_dv.h"
#include "dravencorc/structures/ConstantDoubleInfo_dv.h"
#include "dravencorc/structures/ConstantFieldrefInfo_dv.h"
#include "dravencorc/structures/ConstantFloatInfo_dv.h"
#include "dravencorc/structures/ConstantIntegerInfo_dv.h"
#include "dravencorc/structures/ConstantLongInfo_dv.h"
#include "dravencorc/structures/ConstantMethodHandleInfo_dv.h"
#include "dravencorc/structures/ConstantMethodrefInfo_dv.h"
#include "dravencorc/structures/ConstantPoolUtil_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"

using namespace dravencor;
using classbuilder::Bytes;
using classbuilder::ClassBuilder;

namespace {

// Passes the text through the entry's own read method, so the length is explicit and zero bytes
// can be part of the text. The caller gets an entry it has to free.
ConstantUtf8Info* utf8(char* text, int length) {
  ConstantUtf8Info* entry = ConstantUtf8Info::getInstance();
  // Read from class bytes, as the reader makes them: not terminated.
  // Sized once: the u2 length, then the text.
  std::vector<char> bytes(2 + static_cast<size_t>(length));
  // The length goes in high byte first, as the class format stores it: a length of 3 becomes the
  // bytes 0 and 3.
  bytes[0] = static_cast<char>(length >> 8);
  bytes[1] = static_cast<char>(length);
  std::copy(text, text + length, bytes.begin() + 2);
  // DataInput hands out text as a pointer into its input, so the bytes have to outlive this call.
  // A static deque keeps them until the program ends, and appending to it does not move the
  // vectors already stored.
  static std::deque<std::vector<char>> keep;
  keep.push_back(std::move(bytes));
  DataInput in(keep.back().data(), static_cast<int>(keep.back().size()));
  entry->read(&in);
  return entry;
}

ConstantIntegerInfo* integer(int value) {
  ConstantIntegerInfo* entry = ConstantIntegerInfo::getInstance();
  entry->setInt(value);
  return entry;
}

ConstantFloatInfo* floating(int bits) {
  ConstantFloatInfo* entry = ConstantFloatInfo::getInstance();
  entry->setBytes(bits);
  return entry;
}

// Serves both Long and Double entries, so a test can give the two kinds identical halves and leave
// the kind as the sole difference.
template <class T>
T* large(int high, int low) {
  T* entry = T::getInstance();
  entry->setHighBytes(high);
  entry->setLowBytes(low);
  return entry;
}

// Fills field and method references alike. The indices are plain numbers here and need not point
// at real entries, because the entries are compared without a pool.
template <class T>
T* reference(int classIndex, int nameAndType) {
  T* entry = T::getInstance();
  entry->setClassIndex(classIndex);
  entry->setNameAndTypeIndex(nameAndType);
  return entry;
}

ConstantClassInfo* classEntry(int nameIndex) {
  ConstantClassInfo* entry = ConstantClassInfo::getInstance();
  entry->setNameIndex(nameIndex);
  return entry;
}

// Each row owns its two entries and the test frees both, so no entry may appear twice in the
// table.
struct EqualityCase {
  const char* what;
  CPInfo* a;
  CPInfo* b;
  bool equal;
};

TEST(ConstantPoolTest, EntriesCompareByKindAndContentAndHashAlike) {
  char abc1[] = "abc";
  char abc2[] = "abcdef";  // the same three bytes, followed by others
  char abd[] = "abd";
  // These arrays have no terminator, and the difference lies behind the zero byte. A comparison
  // that stopped at the zero would see "a" in both and call them equal.
  char nul1[] = {'a', 0, 'b'};
  char nul2[] = {'a', 0, 'c'};
  const EqualityCase cases[] = {
      {"same text in different buffers", utf8(abc1, 3), utf8(abc2, 3), true},
      {"different text", utf8(abc1, 3), utf8(abd, 3), false},
      {"prefix", utf8(abc2, 3), utf8(abc2, 4), false},
      {"bytes after a zero byte", utf8(nul1, 3), utf8(nul2, 3), false},
      {"integers", integer(5), integer(5), true},
      {"integer and float with the same bits", integer(5), floating(5), false},
      {"long halves", large<ConstantLongInfo>(1, 2), large<ConstantLongInfo>(1, 2), true},
      {"long and double", large<ConstantLongInfo>(1, 2), large<ConstantDoubleInfo>(1, 2), false},
      {"swapped halves", large<ConstantLongInfo>(1, 2), large<ConstantLongInfo>(2, 1), false},
      {"classes", classEntry(3), classEntry(3), true},
      {"classes by name index", classEntry(3), classEntry(4), false},
      {"field and method reference", reference<ConstantFieldrefInfo>(1, 2),
       reference<ConstantMethodrefInfo>(1, 2), false},
      {"method references", reference<ConstantMethodrefInfo>(1, 2),
       reference<ConstantMethodrefInfo>(1, 2), true},
      {"swapped reference indices", reference<ConstantMethodrefInfo>(1, 2),
       reference<ConstantMethodrefInfo>(2, 1), false},
  };
  // Equality is asked in both directions to show that it is symmetric. Hashes are compared just
  // for equal pairs, since unequal entries may collide.
  for (const EqualityCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.equal, c.a->equals(c.b));
    EXPECT_EQ(c.equal, c.b->equals(c.a));
    if (c.equal) {
      EXPECT_EQ(c.a->hashCode(), c.b->hashCode());
    }
    c.a->freeInstance();
    c.b->freeInstance();
  }
}

// The hash multiplies by 31 and adds the next byte: "ab" gives 97 * 31 + 98 = 3105. Bytes count as
// signed, so 0xFF adds -1, which is 4294967295 as an unsigned 32-bit value.
TEST(ConstantPoolTest, Utf8HashIsTheTextHash) {
  char a[] = "a";
  char ab[] = "ab";
  char ff[] = {static_cast<char>(0xFF)};
  ConstantUtf8Info* entries[] = {utf8(a, 1), utf8(ab, 2), utf8(ff, 1)};
  EXPECT_EQ(97u, entries[0]->hashCode());
  EXPECT_EQ(3105u, entries[1]->hashCode());
  EXPECT_EQ(4294967295u, entries[2]->hashCode());
  for (ConstantUtf8Info* entry : entries) entry->freeInstance();
}

TEST(ConstantPoolTest, UnknownTagsAreLoggedAndGiveNoEntry) {
  const int tags[] = {0, 2, 13, 14, 17, 19, 20, 21, 0x7F, 0x80};
  for (int tag : tags) {
    SCOPED_TRACE(tag);
    // Four operand bytes follow the tag, so the failure comes from the tag and not from input that
    // ends too early.
    char bytes[] = {static_cast<char>(tag), 0, 1, 0, 1};
    DataInput in(bytes, sizeof(bytes));
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, CPInfo::create(&in, nullptr));
    // The message prints the tag as a signed byte, so 0x80 is reported as -128 while 0x7F stays
    // 127.
    int reported = static_cast<signed char>(tag);
    EXPECT_EQ("[error]invalid constant pool entry with unknown tag " + std::to_string(reported) + "\n",
              testing::internal::GetCapturedStderr());
  }
}

// A class whose tail has been read, so that its own entries are registered.
ClassFile* readClass(const std::vector<unsigned char>& bytes) {
  // A read error is recorded as a test failure but does not stop the test. The caller has to free
  // the class.
  ClassFile* cf = fixtures::readInTwoStages(bytes);
  EXPECT_FALSE(cf->getReadError());
  return cf;
}

TEST(ConstantPoolTest, AnExistingConstantIsFoundOnceTheTailIsRead) {
  ClassBuilder builder;
  int code = builder.utf8("Code");
  std::vector<unsigned char> bytes = builder.build();

  ClassFile* cf = readClass(bytes);
  // The slot count is taken before the call, so a second copy of "Code" would show up as growth.
  size_t slots = cf->getConstantPool().size();
  EXPECT_EQ(code, ConstantPoolUtil::addConstantUTF8Info(cf, "Code"));
  EXPECT_EQ(slots, cf->getConstantPool().size());
  cf->freeInstance();

  // Before the tail registers the entries read, only added ones are known.
  int head = 0;
  // This load leaves the tail unread, so the "Code" already in the pool is not found and a
  // duplicate is appended. Its index equals the old slot count, because indices start at the
  // unused slot 0.
  cf = ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()), &head, true,
                                          false, nullptr);
  int added = ConstantPoolUtil::addConstantUTF8Info(cf, "Code");
  EXPECT_EQ(static_cast<int>(slots), added);
  EXPECT_EQ(added, ConstantPoolUtil::addConstantUTF8Info(cf, "Code"));
  cf->freeInstance();
}

// The six entries are the texts for class, name and descriptor, the Class entry, the NameAndType
// entry and the reference itself. Starting from a count of 5 they take indices 5 to 10, so the
// reference is 10 and the count becomes 11.
TEST(ConstantPoolTest, AMethodReferenceAddsSixEntriesOnceAndThenNone) {
  ClassBuilder builder;
  std::vector<unsigned char> bytes = builder.build();
  ClassFile* cf = readClass(bytes);
  int count = cf->getConstantPoolCount();
  int first = ConstantPoolUtil::addConstantMethodrefInfo(cf, "com/acme/Hook", "enter", "(I)V");
  EXPECT_EQ(count + 6, cf->getConstantPoolCount());
  EXPECT_EQ(count + 5, first);  // the reference comes last
  EXPECT_EQ(first, ConstantPoolUtil::addConstantMethodrefInfo(cf, "com/acme/Hook", "enter", "(I)V"));
  EXPECT_EQ(count + 6, cf->getConstantPoolCount());
  // A field reference with the same class, name and descriptor shares all but itself.
  int field = ConstantPoolUtil::addConstantFieldrefInfo(cf, "com/acme/Hook", "enter", "(I)V");
  EXPECT_EQ(count + 6, field);
  EXPECT_EQ(count + 7, cf->getConstantPoolCount());
  cf->freeInstance();
}

// The lookup has to respect the kind of an entry as well as its bits. If it matched on bits alone,
// the caller would get the index of a Float where an Integer is required.
TEST(ConstantPoolTest, AnIntegerWithAFloatsBitsIsANewEntry) {
  ClassBuilder builder;
  int floatIndex = builder.floatBits(0x3FC00000);
  std::vector<unsigned char> bytes = builder.build();
  ClassFile* cf = readClass(bytes);
  int added = ConstantPoolUtil::addConstantIntegerInfo(cf, 0x3FC00000);
  EXPECT_NE(floatIndex, added);
  EXPECT_STREQ("CONSTANT_Integer_info", cf->getConstantPool()[added]->getTagVerbose());
  cf->freeInstance();
}

// A Long takes two indices. With n being 7, it sits at 5 with its second slot at 6, so the next
// text must go to 7 and the pool grows to 8 slots.
TEST(ConstantPoolTest, AfterALongAtTheEndTheNextEntrySkipsItsSecondSlot) {
  ClassBuilder builder;
  int longIndex = builder.longConst(0x123456789LL);
  std::vector<unsigned char> bytes = builder.build();
  ClassFile* cf = readClass(bytes);
  int n = static_cast<int>(cf->getConstantPool().size());
  EXPECT_EQ(n - 2, longIndex);
  EXPECT_EQ(n, cf->getConstantPoolCount());
  EXPECT_EQ(n, ConstantPoolUtil::addConstantUTF8Info(cf, "after"));
  EXPECT_EQ(static_cast<size_t>(n + 1), cf->getConstantPool().size());
  std::vector<unsigned char> written = fixtures::write(cf);
  cf->freeInstance();

  // Reading the written bytes back shows that the second slot is also counted on output; otherwise
  // "after" would come back under another index.
  ClassFile* back = readClass(written);
  ASSERT_NE(nullptr, back->findConstantPoolUtf8Entry(n));
  EXPECT_TRUE(back->findConstantPoolUtf8Entry(n)->hasText("after"));
  back->freeInstance();
}

// The first request for Throwable adds its name at count and the Class entry at count + 1.
// Repeating it, or asking by name, gives the same index. StackMapTable is already in the pool, so
// that lookup adds nothing.
TEST(ConstantPoolTest, CachedLookUpsAddTheirConstantsAtMostOnce) {
  ClassBuilder builder;
  int stackMapTable = builder.utf8("StackMapTable");
  std::vector<unsigned char> bytes = builder.build();
  ClassFile* cf = readClass(bytes);
  int count = cf->getConstantPoolCount();
  int throwable = cf->getThrowableClassIndex();
  EXPECT_EQ(count + 1, throwable);
  EXPECT_EQ(throwable, cf->getThrowableClassIndex());
  EXPECT_EQ(throwable, ConstantPoolUtil::getConstantClassInfo(cf, "java/lang/Throwable"));
  EXPECT_EQ(count + 2, cf->getConstantPoolCount());
  EXPECT_EQ(stackMapTable, cf->getStackMapTableNameIndex());
  EXPECT_EQ(count + 2, cf->getConstantPoolCount());
  EXPECT_EQ(cf->getThisClass(), ConstantPoolUtil::getConstantClassInfo(cf, "Foo"));
  cf->freeInstance();
}

TEST(ConstantPoolTest, RegistrationFollowsTheMap) {
  ClassBuilder builder;
  int first = builder.utf8("twice");
  // Writes a second entry with the same text in raw form: tag 1, a two-byte length of 5 and the
  // characters.
  builder.entry(1, Bytes().u2(5).text("twice"));
  int second = builder.poolCount() - 1;
  std::vector<unsigned char> bytes = builder.build();
  ClassFile* cf = readClass(bytes);
  // Of equal entries, the one with the highest index stays registered.
  CPInfo* firstEntry = cf->getConstantPool()[first];
  // The lookup goes by content, so asking with the first entry answers the index of its registered
  // equal.
  EXPECT_EQ(second, cf->getConstantPoolIndex(firstEntry));
  // Unregistering does not fall back to the other equal entry: the content is unknown, answered by
  // -1, until an index is registered again.
  cf->unregisterConstantPoolEntry(second);
  EXPECT_EQ(-1, cf->getConstantPoolIndex(firstEntry));
  cf->registerConstantPoolEntry(first);
  EXPECT_EQ(first, cf->getConstantPoolIndex(firstEntry));
  cf->freeInstance();
}

// A pool whose count is `count`, filled with distinct texts.
std::vector<unsigned char> classWithPoolCount(int count) {
  // Each text contains the count at the time it is added, and that count rises with every entry,
  // so no two of these texts are equal.
  ClassBuilder builder;
  while (builder.poolCount() < count) builder.utf8("c" + std::to_string(builder.poolCount()));
  return builder.build();
}

// The count before an addition is also the next free index. With 65530, indices 65530 to 65534 are
// left, which is five; with 65529 there are six.
struct FullPoolCase {
  int countBefore;
  const char* add;  // "utf8", "long" or "methodref"
  bool fits;
};

// The count is one above the highest index and is stored in two bytes, so it can be at most 65535.
// An addition that does not fit must set the error flag, log a message and make writing yield no
// bytes.
TEST(ConstantPoolTest, ThePoolNeverPassesIndex65534) {
  const FullPoolCase cases[] = {
      {65534, "utf8", true},        // takes index 65534, the last one
      {65534, "long", false},       // would need 65534 and 65535
      {65533, "long", true},        // 65533 and 65534
      {65535, "utf8", false},
      {65530, "methodref", false},  // needs six entries, five fit
      {65529, "methodref", true},
  };
  for (const FullPoolCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.countBefore) + " " + c.add);
    std::vector<unsigned char> bytes = classWithPoolCount(c.countBefore);
    ClassFile* cf = readClass(bytes);
    ASSERT_EQ(c.countBefore, cf->getConstantPoolCount());
    testing::internal::CaptureStderr();
    int index;
    if (std::string(c.add) == "utf8") {
      index = ConstantPoolUtil::addConstantUTF8Info(cf, "new text");
    } else if (std::string(c.add) == "long") {
      index = ConstantPoolUtil::addConstantPoolEntry(cf, large<ConstantLongInfo>(7, 8));
    } else {
      index = ConstantPoolUtil::addConstantMethodrefInfo(cf, "a/B", "m", "()V");
    }
    // The capture ends before the class is written, so the log holds just what the addition
    // reported.
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.fits, index > 0);
    EXPECT_EQ(!c.fits, cf->hasConstantPoolError());
    EXPECT_LE(cf->getConstantPoolCount(), 65535);
    std::vector<unsigned char> written = fixtures::write(cf);
    if (c.fits) {
      EXPECT_EQ("", log);
      EXPECT_FALSE(written.empty());
    } else {
      EXPECT_NE(std::string::npos, log.find("[error]constant pool is full"));
      EXPECT_TRUE(written.empty());  // the class stays as it was loaded
    }
    cf->freeInstance();
  }
}

// A text's length is stored in two bytes, so 65535 is the maximum and 70000 cannot be expressed.
// The refusal answers 0 and leaves the count at 5, so no String entry without its text remains.
TEST(ConstantPoolTest, ATextTooLongForTheFormatIsRefused) {
  std::vector<unsigned char> bytes = ClassBuilder().build();
  ClassFile* cf = readClass(bytes);
  std::string text(70000, 'x');
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, ConstantPoolUtil::addConstantStringInfo(cf, text.c_str()));
  // Fetching the output also ends the capture; the text itself is not checked here.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(cf->hasConstantPoolError());
  EXPECT_EQ(5, cf->getConstantPoolCount());
  cf->freeInstance();
}

// EXPECT_STREQ reads up to a terminator, so these names must be terminated even though text in
// class bytes is not. References resolve to their class name, and numbers appear in hex:
// 0x100000002 splits into high 1 and low 2.
TEST(ConstantPoolTest, VerboseFormsAreTerminatedTexts) {
  ClassBuilder builder;
  int text = builder.string("hello");
  int method = builder.methodref("java/lang/Object", "<init>", "()V");
  int number = builder.integer(0x2A);
  int big = builder.longConst(0x100000002LL);
  std::vector<unsigned char> bytes = builder.build();
  ClassFile* cf = readClass(bytes);
  EXPECT_STREQ("Foo", cf->getConstantPoolEntryName(cf->getThisClass()));
  EXPECT_STREQ("hello", cf->getConstantPoolEntryName(text));
  EXPECT_STREQ("java/lang/Object", cf->getConstantPoolEntryName(method));
  EXPECT_STREQ("bytes 2a", cf->getConstantPoolEntryName(number));
  EXPECT_STREQ("high 1 low 2", cf->getConstantPoolEntryName(big));
  EXPECT_STREQ("", cf->getConstantPoolEntryName(big + 1));  // the Long's second slot
  ConstantClassInfo* self = static_cast<ConstantClassInfo*>(cf->getConstantPool()[cf->getThisClass()]);
  EXPECT_EQ(3, self->getNameLength());
  // Takes exactly three bytes, so the check does not rely on a terminator after the name.
  EXPECT_EQ(0, std::string(self->getName(), 3).compare("Foo"));
  cf->freeInstance();
}

}  // namespace
