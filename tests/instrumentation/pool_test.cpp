#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ClassBuilder.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/PointerHashSet.h"

// The raw constant-pool walk: whether a class's Methodrefs name a sleep or
// park call, over pools made by the class builder.
namespace {

using classbuilder::Bytes;
using classbuilder::ClassBuilder;

struct PoolCase {
  const char* name;
  std::function<void(ClassBuilder&)> fill;
  int cut;  // bytes taken off the pool's end
  bool sleeps;
  bool walked;  // addMethodRefs succeeds
};

class RawPools : public ::testing::TestWithParam<PoolCase> {};

TEST_P(RawPools, SleepAndParkMethodrefsAreFound) {
  ClassBuilder builder("demo/Shop");
  GetParam().fill(builder);
  const std::vector<unsigned char> bytes = builder.build();
  const int count = bytes[8] << 8 | bytes[9];
  // The pool runs from byte 10 to the class's access flags; its length here
  // is what follows it, less the cut.
  const int length = static_cast<int>(bytes.size()) - 10 - GetParam().cut;
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetParam().sleeps, LiveClassProfilingHelper::hasSleepNameAndTypeEntry(count, length, bytes.data() + 10));
  PointerHashSet<void> nameAndTypes(11, 0.75f);
  EXPECT_EQ(GetParam().walked, LiveClassProfilingHelper::addMethodRefs(count, length, bytes.data() + 10, nameAndTypes));
  testing::internal::GetCapturedStderr();
}

// Cuts reaching into the pool itself: the class's tail (flags, this, super,
// counts: 14 bytes for an empty class) and a few pool bytes.
const PoolCase CASES[] = {
    {"ThreadSleep", [](ClassBuilder& b) { b.methodref("java/lang/Thread", "sleep", "(J)V"); }, 0, true, true},
    {"AnySleep", [](ClassBuilder& b) { b.methodref("demo/Clock", "sleep", "(J)V"); }, 0, true, true},
    {"UnsafePark", [](ClassBuilder& b) { b.methodref("sun/misc/Unsafe", "park", "(ZJ)V"); }, 0, true, true},
    {"SleepOfAnotherType", [](ClassBuilder& b) { b.methodref("java/lang/Thread", "sleep", "(I)V"); }, 0, false, true},
    {"ANameAndTypeWithoutMethodref", [](ClassBuilder& b) { b.nameAndType("sleep", "(J)V"); }, 0, false, true},
    {"AfterLongsAndDoubles",
     [](ClassBuilder& b) {
       b.longConst(1);
       b.entry(6, Bytes().u4(0).u4(0), 2);
       b.methodref("java/lang/Thread", "sleep", "(J)V");
     },
     0, true, true},
    {"AnUnknownTag",
     [](ClassBuilder& b) {
       b.entry(19, Bytes().u2(1));
       b.methodref("java/lang/Thread", "sleep", "(J)V");
     },
     0, false, false},
    {"APoolCutShort", [](ClassBuilder& b) { b.methodref("java/lang/Thread", "sleep", "(J)V"); }, 14 + 3, false,
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, RawPools, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<PoolCase>& info) { return info.param.name; });

}  // namespace
