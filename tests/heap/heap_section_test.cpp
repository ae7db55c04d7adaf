// The heap section of snapshots of older versions, from hand-made bytes:
// count widths before and from version 12, object arrays per class from
// version 17 when the first header flag is 0, the total-heap list of such
// producers, no live-object data before version 9, and cut sections.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/ByteArrayDataReader.h"
#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/HeapItemClass.h"
#include "shared/HeapProfilingSession.h"
#include "shared/ProfilingSession.h"

namespace {

class Bytes {
 public:
  Bytes& u1(uint8_t v) {
    data.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u2(uint16_t v) { return u1(static_cast<uint8_t>(v >> 8)).u1(static_cast<uint8_t>(v)); }
  Bytes& u4(uint32_t v) { return u2(static_cast<uint16_t>(v >> 16)).u2(static_cast<uint16_t>(v)); }
  Bytes& u8(uint64_t v) { return u4(static_cast<uint32_t>(v >> 32)).u4(static_cast<uint32_t>(v)); }
  Bytes& id(const void* p) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(p);
    data.insert(data.end(), reinterpret_cast<const char*>(&value), reinterpret_cast<const char*>(&value) + 8);
    return *this;
  }
  // One list entry without tree; the count is u4 before version 12.
  Bytes& entry(int version, uint16_t type, const void* cls, uint64_t count, uint64_t size) {
    u1(1).u2(type).id(cls);
    if (version < 12) {
      u4(static_cast<uint32_t>(count));
    } else {
      u8(count);
    }
    u8(size);
    if (version >= 3) u1(0);  // no tree
    return *this;
  }
  std::vector<char> data;
};

// A session whose first header flag the test sets, as a snapshot header would.
class HeaderSession : public ProfilingSession {
 public:
  explicit HeaderSession(bool flag1) { _headerFlag1 = flag1; }
};

struct SectionCase {
  const char* name;
  int version;
  bool flag1;
  // Expected: the object-array entry's count, the count of the entry of the
  // object-array class (-1: none), the int array's count, the total row's.
  long long objectArrays, pointArrays, intArrays, totalIntArrays;
};

class HeapSectionVersions : public ::testing::TestWithParam<SectionCase> {
 protected:
  ClassData point{"demo.Point", nullptr};
  ClassData pointArray{"[Ldemo.Point;", nullptr};
};

TEST_P(HeapSectionVersions, ReadTheListsAsTheirVersionWroteThem) {
  const SectionCase& c = GetParam();
  Bytes b;
  b.id(&point).id(&pointArray);  // mapped first, as the class section would
  b.entry(c.version, 8, nullptr, 3, 96).entry(c.version, 3, &pointArray, 2, 64).entry(c.version, 2, &point, 5, 120);
  b.entry(c.version, 12, nullptr, 9, 9);  // an unknown type is dropped
  b.u1(0);
  b.u1(0);  // collected
  if (!c.flag1) b.entry(c.version, 8, nullptr, 7, 700).u1(0);
  if (c.version >= 9) b.u1(0);  // no live objects
  b.u1(0).u1(0);                // no requested trees
  HeaderSession session(c.flag1);
  HeapProfilingSession heap(&session);
  ByteArrayDataReader in(b.data.data(), static_cast<int>(b.data.size()));
  in.enableIDUpdate(true, 8);
  in.readOldID(&point);
  in.readOldID(&pointArray);
  heap.read(&in, c.version);
  EXPECT_FALSE(in.getError());
  EXPECT_EQ(in.available(), 0);
  EXPECT_EQ(heap.getArrayItemClass(8, 0)->getInstanceCount(), c.intArrays);
  EXPECT_EQ(heap.getArrayItemClass(8, 0)->getInstanceSize(), 96);
  EXPECT_EQ(heap.getArrayItemClass(3, 0)->getInstanceCount(), c.objectArrays);
  ASSERT_NE(point.heapItemClasses[0], nullptr);
  EXPECT_EQ(point.heapItemClasses[0]->getInstanceCount(), 5);
  HeapItemClass* arrays = pointArray.heapItemClasses[0];
  EXPECT_EQ(arrays != nullptr ? arrays->getInstanceCount() : -1, c.pointArrays);
  EXPECT_EQ(heap.getArrayItemClass(8, 2)->getInstanceCount(), c.totalIntArrays);
}

INSTANTIATE_TEST_SUITE_P(
    All, HeapSectionVersions,
    ::testing::Values(SectionCase{"Version8NoLiveObjects", 8, true, 2, -1, 3, 0},
                      SectionCase{"Version11FourByteCounts", 11, true, 2, -1, 3, 0},
                      SectionCase{"Version12EightByteCounts", 12, true, 2, -1, 3, 0},
                      SectionCase{"Version16FlagZeroObjectArraysInTheirRow", 16, false, 2, -1, 3, 7},
                      SectionCase{"Version17FlagZeroObjectArraysPerClass", 17, false, 0, 2, 3, 7},
                      SectionCase{"Version17FlagOne", 17, true, 2, -1, 3, 0}),
    [](const ::testing::TestParamInfo<SectionCase>& info) { return std::string(info.param.name); });

TEST(HeapSection, ACutSectionKeepsTheEntriesReadWhole) {
  ClassData point{"demo.Point", nullptr};
  Bytes b;
  b.entry(37, 8, nullptr, 3, 96).entry(37, 9, nullptr, 4, 128);
  b.data.resize(b.data.size() - 5);
  HeaderSession session(true);
  HeapProfilingSession heap(&session);
  ByteArrayDataReader in(b.data.data(), static_cast<int>(b.data.size()));
  heap.read(&in, 37);
  EXPECT_EQ(heap.getArrayItemClass(8, 0)->getInstanceCount(), 3);
  EXPECT_EQ(heap.getArrayItemClass(9, 0)->getInstanceCount(), 0);
  EXPECT_EQ(heap.getATLORecordCount(), 0);
}

}  // namespace
