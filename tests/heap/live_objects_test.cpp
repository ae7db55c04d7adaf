// The live-object data of a snapshot as a loaded snapshot's heap part keeps
// it: read into the "kmr" scratch file, and the live tree built from it on
// demand, with the class, array-type and package filters.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shared/ByteArrayDataReader.h"
#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/HeapProfilingSession.h"
#include "shared/ProfilingSession.h"

namespace {

// Turns a small number into a distinct, non-null address, so method(3) is 0x30. It is only a key
// to compare by: no MethodDesc stands behind it, so it must not be dereferenced.
MethodDesc* method(uintptr_t n) { return reinterpret_cast<MethodDesc*>(n * 16); }

// Bytes of a stream: the IDs the reader maps first, then the data.
class Bytes {
 public:
  Bytes& u1(uint8_t v) {
    data.push_back(static_cast<char>(v));
    return *this;
  }
  // Writes the high byte first, so u2(0x0102) appends 01 and then 02, and u4 builds on it in the
  // same order.
  Bytes& u2(uint16_t v) { return u1(static_cast<uint8_t>(v >> 8)).u1(static_cast<uint8_t>(v)); }
  Bytes& u4(uint32_t v) { return u2(static_cast<uint16_t>(v >> 16)).u2(static_cast<uint16_t>(v)); }
  // Copies the pointer's eight bytes as they lie in memory, in the host's byte order, unlike the
  // high-byte-first numbers of u2 and u4.
  Bytes& id(const void* p) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(p);
    data.insert(data.end(), reinterpret_cast<const char*>(&value), reinterpret_cast<const char*>(&value) + 8);
    return *this;
  }
  // A record takes 1 + 8 + 8 + 2 + 4 = 23 bytes. Its leading 1 announces a record, where a 0 ends
  // the list. The cut-stream test depends on this length.
  Bytes& record(const void* node, const void* cls, uint16_t type, uint32_t size) {
    return u1(1).id(node).id(cls).u2(type).u4(size);
  }
  std::vector<char> data;
};

// The two lists run in parallel, and the count handed on comes from types alone, so classes needs
// an entry for each type, null where no class is meant.
struct Filter {
  std::vector<int> types;
  std::vector<ClassData*> classes;
  std::string prefix;
  int count() const { return static_cast<int>(types.size()); }
};

class LiveObjects : public ::testing::Test {
 protected:
  // nodeA is the leaf of a two-frame path and nodeB a single frame, so a test can see whether
  // figures also reach the caller's frame.
  LiveObjects() {
    nodeA = source->getOrAddChild(method(1), 10, &pool)->getOrAddChild(method(2), 20, &pool);
    nodeB = source->getOrAddChild(method(3), 30, &pool);
  }
  // heap may already be null when a test has deleted it early. Both deletes run in the body, while
  // the pool and the session, being members, still exist.
  ~LiveObjects() override {
    delete heap;
    delete source;
  }
  // Reads the data after mapping the nodes and classes to themselves, as
  // the earlier sections of a snapshot map them.
  void read(const Bytes& data) {
    Bytes all;
    for (const void* p : std::vector<const void*>{nodeA, nodeB, &point, &line}) all.id(p);
    all.data.insert(all.data.end(), data.data.begin(), data.data.end());
    input = all.data;
    ByteArrayDataReader in(input.data(), static_cast<int>(input.size()));
    in.enableIDUpdate(true, 8);
    // Must go through the same four pointers in the same order as the loop that wrote them,
    // because an ID in the stream is matched to its pointer by position alone.
    for (void* p : std::vector<void*>{nodeA, nodeB, &point, &line}) in.readOldID(p);
    heap->readATLOData(&in, 37);
  }
  CallStackTree* build(Filter filter = {}) {
    CallStackTree* tree = heap->getRequestedLiveTree();
    // The session hands out the same requested tree for refilling, so it is emptied first and a
    // second build in one test does not start from the figures of the first.
    tree->freeChildren(heap->getNodePool());
    heap->generateLiveOnlyAllocationTree(filter.count(), filter.types.data(), filter.classes.data(),
                                         filter.prefix.data(), static_cast<int>(filter.prefix.size()));
    return tree;
  }
  // Follows exact (method, line) frames down from the root and returns the object count and bytes
  // of the last one. A missing frame gives {0, -1}, which no sum of sizes can equal, so an absent
  // node differs from one with no bytes.
  static std::pair<unsigned, long long> at(CallStackTree* tree, std::vector<std::pair<int, int>> path) {
    CallStackTree* node = tree;
    for (auto [m, line] : path) {
      node = node->getChild(method(m), static_cast<unsigned short>(line));
      if (node == nullptr) return {0, -1};
    }
    return {node->getSecondValue(), node->getValue()};
  }
  // nodeA gets two objects of 24 bytes, 48 together, and nodeB gets 48 + 40 = 88. The 16-byte
  // record has no node: it counts among the five records but appears nowhere in the tree.
  Bytes standard() {
    Bytes b;
    // This 1 precedes the whole list and is separate from the 1 that opens a record. A stream with
    // 0 here holds no data.
    b.u1(1);
    b.record(nodeA, &point, 2, 24).record(nodeA, &point, 2, 24).record(nodeB, nullptr, 8, 48);
    b.record(nullptr, &line, 2, 16).record(nodeB, &line, 2, 40);
    return b.u1(0);
  }

  InstancePool<CallStackTree> pool;
  CallStackTree* source = new CallStackTree();
  CallStackTree* nodeA;
  CallStackTree* nodeB;
  ClassData point{"demo.Point", nullptr};
  ClassData line{"geo.Line", nullptr};
  ProfilingSession session;
  // Held by raw pointer so that a test can end its life early, and declared after the session
  // whose address it takes.
  HeapProfilingSession* heap = new HeapProfilingSession(&session);
  std::vector<char> input;
};

TEST_F(LiveObjects, TheSingleByteZeroGivesAnEmptyTreeAndNoFile) {
  read(Bytes().u1(0));
  EXPECT_EQ(heap->getATLORecordCount(), 0);
  EXPECT_TRUE(heap->getATLOFileName().empty());
  EXPECT_FALSE(build()->hasChildren());
}

TEST_F(LiveObjects, EveryRecordWithANodeJoinsTheTreeWithoutAFilter) {
  read(standard());
  EXPECT_EQ(heap->getATLORecordCount(), 5);
  CallStackTree* tree = build();
  // The figures are inclusive: the caller's frame shows the same 2 objects and 48 bytes as the
  // leaf below it.
  EXPECT_EQ(at(tree, {{1, 10}}), (std::pair<unsigned, long long>{2, 48}));
  EXPECT_EQ(at(tree, {{1, 10}, {2, 20}}), (std::pair<unsigned, long long>{2, 48}));
  EXPECT_EQ(at(tree, {{3, 30}}), (std::pair<unsigned, long long>{2, 88}));
  // A second build starts from the cleared tree again.
  EXPECT_EQ(at(build(), {{3, 30}}), (std::pair<unsigned, long long>{2, 88}));
}

// The members a and b are the figures expected at nodeA's leaf and at nodeB. The class is given as
// an index because point and line belong to a fixture object that does not exist yet when the
// cases are listed.
struct FilterCase {
  const char* name;
  std::vector<int> types;
  int classIndex;  // 0 none, 1 point, 2 line (for every entry)
  std::string prefix;
  std::pair<unsigned, long long> a, b;
};

class LiveObjectFilters : public LiveObjects, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(LiveObjectFilters, SelectTheRecordsOfOneRule) {
  const FilterCase& c = GetParam();
  read(standard());
  Filter filter{c.types, {}, c.prefix};
  for (size_t i = 0; i < c.types.size(); ++i) {
    filter.classes.push_back(c.classIndex == 1 ? &point : c.classIndex == 2 ? &line : nullptr);
  }
  CallStackTree* tree = build(filter);
  EXPECT_EQ(at(tree, {{1, 10}, {2, 20}}), c.a);
  EXPECT_EQ(at(tree, {{3, 30}}), c.b);
}

const std::pair<unsigned, long long> kNone{0, -1};

// A type 3 entry with a class selects the type 2 record of geo.Line, so with a class given the
// class decides and not the record's type. Type 2 without a class selects nothing. The prefix
// "geo" shows that no trailing dot is needed.
INSTANTIATE_TEST_SUITE_P(
    All, LiveObjectFilters,
    ::testing::Values(FilterCase{"IntArrays", {8}, 0, "", kNone, {1, 48}},
                      FilterCase{"LongArraysNone", {9}, 0, "", kNone, kNone},
                      FilterCase{"ObjectsOfAClass", {2}, 1, "", {2, 48}, kNone},
                      FilterCase{"ObjectArrayTypeWithAClassMeansThatClass", {3}, 2, "", kNone, {1, 40}},
                      FilterCase{"ObjectsWithoutClassNothing", {2}, 0, "", kNone, kNone},
                      FilterCase{"TypeOneNothing", {1}, 1, "", kNone, kNone},
                      FilterCase{"PackagePrefix", {}, 0, "demo.", {2, 48}, kNone},
                      FilterCase{"PackagePrefixOfTheOther", {}, 0, "geo", kNone, {1, 40}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST_F(LiveObjects, TheScratchFileLivesWithThePartAndHoldsBatchesOfFiveHundred) {
  Bytes b;
  b.u1(1);
  // 1201 is two batches of 500 and a rest of 201, so the last, partly filled batch has to reach
  // the file too.
  for (int i = 0; i < 1201; ++i) b.record(nodeA, &point, 2, 8);
  read(b.u1(0));
  EXPECT_EQ(heap->getATLORecordCount(), 1201);
  const std::string name = heap->getATLOFileName();
  ASSERT_FALSE(name.empty());
  EXPECT_NE(name.find("kmr"), std::string::npos);
  struct stat info;
  ASSERT_EQ(stat(name.c_str(), &info), 0);
  // A record takes 24 bytes in the file against 23 in the stream, so the size expected is 28824.
  EXPECT_EQ(info.st_size, 1201 * 24);
  EXPECT_EQ(at(build(), {{1, 10}, {2, 20}}), (std::pair<unsigned, long long>{1201, 1201 * 8}));
  delete heap;
  // Keeps the fixture's destructor from deleting the part a second time.
  heap = nullptr;
  EXPECT_NE(stat(name.c_str(), &info), 0);
}

TEST_F(LiveObjects, ACutStreamKeepsTheWholeRecordsBeforeTheCut) {
  Bytes b = standard();
  // The ten bytes are the closing 0 and the last nine of the final 23-byte record, of which 14
  // stay in the stream.
  b.data.resize(b.data.size() - 10);  // into the last record
  read(b);
  EXPECT_EQ(heap->getATLORecordCount(), 4);
  EXPECT_EQ(at(build(), {{3, 30}}), (std::pair<unsigned, long long>{1, 48}));
}

}  // namespace
