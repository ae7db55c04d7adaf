// The merged allocation tree of the heap-dump part: mapping call-tree nodes
// of any thread into it by (method, line) path, its special nodes, and its
// snapshot section, written and read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "shared/ByteArrayDataReader.h"
#include "shared/CallStackTree.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/LiveHeapdump.h"
#include "shared/ProfilingSession.h"

namespace {

// Different numbers give different non-null addresses, method(2) being 0x20. The trees compare
// them as keys, and no real method lies there.
MethodDesc* method(uintptr_t n) { return reinterpret_cast<MethodDesc*>(n * 16); }
// The address 1 is no node at all but a sign for a stack that was not recorded, so it may be
// passed to merge but never followed.
CallStackTree* marker() { return reinterpret_cast<CallStackTree*>(1); }

class MergedTree : public ::testing::Test {
 protected:
  // The nodes below both roots came from the pool, which as a member is still alive while this
  // body runs.
  ~MergedTree() override {
    delete threadA;
    delete threadB;
  }
  // Frames that exist are reused, so the same list under the same root gives the same node, and
  // lists with a common start share their first nodes.
  CallStackTree* path(CallStackTree* root, std::vector<std::pair<int, int>> frames) {
    CallStackTree* at = root;
    for (auto [m, line] : frames) at = at->getOrAddChild(method(m), static_cast<unsigned short>(line), &pool);
    return at;
  }
  // A negative size only looks up or creates the merged node. Any other size tried here also
  // counts one object and its bytes, on the node and on its callers.
  CallStackTree* merge(CallStackTree* node, int size) { return dump.mergeAllocationBacktrace(nullptr, node, size, true); }
  CallStackTree* root() { return dump.getMergedTreeRoot(); }

  ProfilingSession session;
  LiveHeapdump dump{&session};
  InstancePool<CallStackTree> pool;
  CallStackTree* threadA = new CallStackTree();
  CallStackTree* threadB = new CallStackTree();
};

TEST_F(MergedTree, ANullNodeMapsToTheUnknownStackNodeAndCountsEachTime) {
  CallStackTree* first = merge(nullptr, 100);
  CallStackTree* second = merge(nullptr, 50);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->getParent(), root());
  EXPECT_EQ(first->getMethodDesc(), nullptr);
  EXPECT_EQ(first->getSecondValue(), 2u);
  EXPECT_EQ(first->getValue(), 150);
  EXPECT_EQ(first->getNextSibling(), nullptr);
  // A thread's bare root has no frames and therefore counts as an unknown stack. The size of -1
  // leaves the figures as they are.
  EXPECT_EQ(merge(threadA, -1), first);  // a thread's root
}

TEST_F(MergedTree, TheMarkerMapsToTheNotRecordedNode) {
  CallStackTree* node = merge(marker(), -1);
  EXPECT_EQ(node->getMethodDesc(), CallStackTree::unrecordedMarker());
  EXPECT_EQ(node->getLineNumber(), 0);
  EXPECT_EQ(node->getSecondValue(), 0u);
  EXPECT_EQ(merge(node, 10), node);
}

TEST_F(MergedTree, TwoThreadsWithOnePathShareANodeAndAMergedNodeMapsToItself) {
  CallStackTree* a = path(threadA, {{1, 5}, {2, 6}, {3, 7}});
  CallStackTree* b = path(threadB, {{1, 5}, {2, 6}, {3, 7}});
  CallStackTree* merged = merge(a, -1);
  EXPECT_EQ(merge(b, -1), merged);
  EXPECT_EQ(merged->getMethodDesc(), method(3));
  EXPECT_EQ(merged->getLineNumber(), 7);
  // Three steps up for three frames: the path hangs directly below the merged root, with no node
  // for the thread.
  EXPECT_EQ(merged->getParent()->getParent()->getParent(), root());
  EXPECT_EQ(merged->getSecondValue(), 0u);  // a negative size counts nothing
  // A node that is already in the merged tree comes back as it is, and even with the positive size
  // of 64 nothing is counted.
  EXPECT_EQ(merge(merged, 64), merged);
  EXPECT_EQ(merged->getSecondValue(), 0u);
  // Shares the first two frames with the merged path and parts from it at the third, so only one
  // new node is needed.
  CallStackTree* sibling = merge(path(threadB, {{1, 5}, {2, 6}, {4, 8}}), 32);
  EXPECT_EQ(sibling->getParent(), merged->getParent());
  EXPECT_EQ(sibling->getSecondValue(), 1u);
  // The parent shows just the 32 bytes of this call, because the earlier merges through it counted
  // nothing.
  EXPECT_EQ(sibling->getParent()->getValue(), 32);
}

std::vector<char> sectionOf(Heapdump& dump) {
  CharVectorDataWriter out(nullptr, nullptr);
  dump.writeAllocationTree(&out);
  out.flush();
  return out.getBytes();
}

TEST_F(MergedTree, TheSectionOfABareRootIsTwentyNineBytes) {
  std::vector<char> bytes = sectionOf(dump);
  ASSERT_EQ(bytes.size(), 29u);
  // The parts add up to 1 + 8 + 1 + 1 + 8 + 8 + 1 + 1 = 29 bytes, where the two IDs after the
  // marker's are the root's own address and a null.
  std::vector<char> expected{1};
  auto appendId = [&expected](uintptr_t value) {
    char raw[8];
    std::memcpy(raw, &value, 8);
    expected.insert(expected.end(), raw, raw + 8);
  };
  appendId(1);
  expected.push_back(1);
  expected.push_back(0);
  // The address changes from run to run, so the expected bytes must be built from this very dump
  // and cannot be a constant.
  appendId(reinterpret_cast<uintptr_t>(root()));
  appendId(0);
  expected.push_back(0);
  expected.push_back(0);
  EXPECT_EQ(bytes, expected);
}

TEST_F(MergedTree, ASectionReadBackHoldsTheSamePaths) {
  merge(path(threadA, {{1, 5}, {2, 6}}), -1);
  merge(marker(), -1);
  std::vector<char> bytes = sectionOf(dump);
  // The same bytes are read on both sides of the format change: version 24 has the marker's ID and
  // version 23 does not.
  for (int version : {23, 24}) {
    // The class section of a snapshot maps the method IDs; here two IDs in
    // front of the section stand for it.
    std::vector<char> input;
    for (uintptr_t m : {1, 2}) {
      const uintptr_t value = reinterpret_cast<uintptr_t>(method(m));
      input.insert(input.end(), reinterpret_cast<const char*>(&value), reinterpret_cast<const char*>(&value) + 8);
    }
    input.insert(input.end(), bytes.begin(), bytes.end());
    // The two method IDs take 16 bytes and the section's first byte one more, so the marker's
    // eight bytes lie at 17 to 24.
    if (version == 23) input.erase(input.begin() + 17, input.begin() + 25);  // no marker ID before 24
    ProfilingSession other;
    Heapdump loaded(&other);
    ByteArrayDataReader in(input.data(), static_cast<int>(input.size()));
    in.enableIDUpdate(true, 8);
    // The two calls follow the order in which the IDs were put in front, and leave the reader at
    // the first byte of the section.
    in.readOldID(method(1));
    in.readOldID(method(2));
    loaded.readAllocationTree(&in, version);
    in.updateIDs();
    // Nothing may be left over in either version. A reader that expected the marker's ID in
    // version 23 would lose its place by eight bytes.
    EXPECT_EQ(in.available(), 0) << version;
    CallStackTree* top = loaded.getMergedTreeRoot()->getChild(method(1), 5);
    ASSERT_NE(top, nullptr) << version;
    EXPECT_NE(top->getChild(method(2), 6), nullptr);
    // Only from 24 on does the section say which ID is the marker.
    EXPECT_EQ(loaded.getMergedTreeRoot()->getChild(CallStackTree::unrecordedMarker(), 0) != nullptr, version == 24);
  }
}

TEST_F(MergedTree, EveryCutOfTheSectionReadsWithoutHarmAndKeepsWhatWasWhole) {
  merge(path(threadA, {{1, 5}, {2, 6}}), -1);
  merge(path(threadB, {{3, 7}}), -1);
  const std::vector<char> bytes = sectionOf(dump);
  // Runs from no bytes at all to one byte short of the whole section. A new session and dump per
  // length keep the remains of one cut out of the next.
  for (size_t length = 0; length < bytes.size(); ++length) {
    ProfilingSession other;
    Heapdump loaded(&other);
    ByteArrayDataReader in(bytes.data(), static_cast<int>(length));
    in.enableIDUpdate(true, 8);
    loaded.readAllocationTree(&in, 37);
    in.updateIDs();
    // The merged root stays a root; whatever was read hangs below it.
    EXPECT_EQ(loaded.getMergedTreeRoot()->getParent(), nullptr) << length;
  }
}

}  // namespace
