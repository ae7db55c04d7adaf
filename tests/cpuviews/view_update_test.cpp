// The cut, incremental view update that tree views receive: the record of a
// node, the level limit and its two extra levels, chains of single
// children, the per-mille share, the thresholds, the front end's expanded
// tree, the id part, and trees deeper than any stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CpuTestSupport.h"
#include "ViewTestSupport.h"
#include "shared/CallStackTree.h"
#include "shared/CharVectorDataWriter.h"

namespace {

using frontend::UpdateLayout;
using viewtest::bytesOf;
using viewtest::decodeUpdate;

class ViewUpdateTest : public ::testing::Test {
 protected:
  ~ViewUpdateTest() override {
    for (CallStackTree* r : roots_) r->freeAll(&pool_);
    for (auto& entry : idLists_) delete entry;
  }
  CallStackTree* root() {
    roots_.push_back(cputest::newRoot(&pool_));
    return roots_.back();
  }
  MethodDesc* m(const std::string& name) {
    MethodDesc* method = methods_.get(name);
    names_.add(method, name);
    return method;
  }
  // A child of `parent` with its own time and count (values are not
  // propagated: each test states the tree it wants).
  CallStackTree* node(CallStackTree* parent, const std::string& name, long long time, unsigned int count = 1,
                      unsigned short line = 0) {
    CallStackTree* child = parent->addChild(m(name), line, &pool_);
    child->setValue(time);
    child->setSecondValue(count);
    return child;
  }
  std::string update(CallStackTree* start, int threshold, int maxLevels, int minPerMille = 0,
                     CallStackTree* old = nullptr, int depth = 0) {
    CharVectorDataWriter out(nullptr, nullptr);
    start->writeUpdate(&out, threshold, old, depth, minPerMille, maxLevels, nullptr, false);
    return viewtest::render(decodeUpdate(bytesOf(out), UpdateLayout{false, false}), names_);
  }
  std::vector<uint8_t> bytes(CallStackTree* start, int threshold, int maxLevels, int depth,
                             CallStackTree::AnnotationIdMap* ids, bool withIds) {
    CharVectorDataWriter out(nullptr, nullptr);
    start->writeUpdate(&out, threshold, nullptr, depth, 0, maxLevels, ids, withIds);
    return bytesOf(out);
  }
  std::vector<uint8_t> entry46(const CallStackTree* n) {
    std::vector<uint8_t> e(8);
    const void* method = n->getMethodDesc();
    std::memcpy(e.data(), &method, 8);
    const unsigned short line = n->getLineNumber();
    e.push_back(static_cast<uint8_t>(line >> 8));
    e.push_back(static_cast<uint8_t>(line));
    for (int shift = 56; shift >= 0; shift -= 8) e.push_back(static_cast<uint8_t>(n->getValue() >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) e.push_back(static_cast<uint8_t>(n->getSecondValue() >> shift));
    return e;
  }
  static std::vector<uint8_t> join(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  std::vector<long long>* ids(std::vector<long long> values) {
    idLists_.push_back(new std::vector<long long>(std::move(values)));
    return idLists_.back();
  }

  cputest::TestSession session_;
  InstancePool<CallStackTree> pool_;
  cputest::Methods methods_;
  viewtest::Names names_;
  std::vector<CallStackTree*> roots_;
  std::vector<std::vector<long long>*> idLists_;
};

TEST_F(ViewUpdateTest, ALeafIsOneZeroAndItsEntry) {
  CallStackTree* leaf = node(root(), "a", 5, 2, 17);
  EXPECT_EQ(bytes(leaf, 0, 3, 0, nullptr, false), join({{1, 0}, entry46(leaf)}));
  EXPECT_EQ(entry46(leaf).size(), 22u);
}

TEST_F(ViewUpdateTest, ANodeCutByTheLevelLimitIsMarkedWhenAChildPassesTheThreshold) {
  CallStackTree* a = node(root(), "a", 20);
  node(a, "b", 6);
  CallStackTree* c = node(root(), "c", 20);
  node(c, "d", 5);
  // Depth 3 with maximum 0 lies beyond the two extra levels.
  EXPECT_EQ(bytes(a, 5, 0, 3, nullptr, false), join({{1, 2, 0}, entry46(a)}));
  EXPECT_EQ(bytes(c, 5, 0, 3, nullptr, false), join({{1, 0}, entry46(c)}));
}

TEST_F(ViewUpdateTest, WithThresholdZeroAnyChildMarksACutNodeButNoneOfTimeZeroIsSent) {
  CallStackTree* a = node(root(), "a", 20);
  node(a, "b", 0, 3);
  node(a, "c", 0, 1);
  EXPECT_EQ(update(a, 0, 0, 0, nullptr, 3), "a(1,20)+");
  EXPECT_EQ(update(a, 0, 0, 0, nullptr, 0), "a(1,20)");
}

TEST_F(ViewUpdateTest, MaximumZeroStillOffersTwoLevelsAndChainsOfSingleChildrenCostNone) {
  CallStackTree* r = root();
  for (const char* top : {"a", "b"}) {
    CallStackTree* t = node(r, top, 100);
    for (const char* mid : {"c", "d"}) {
      CallStackTree* n = node(t, std::string(top) + mid, 50);
      for (const char* low : {"e", "f"}) node(node(n, std::string(top) + mid + low, 25), "x", 10);
    }
  }
  // Depths 0, 1 and 2 are expanded; the nodes at depth 3 show their mark.
  EXPECT_EQ(update(r, 0, 0),
            "0(0,0)[b(1,100)[bd(1,50)[bdf(1,25)+ bde(1,25)+] bc(1,50)[bcf(1,25)+ bce(1,25)+]] "
            "a(1,100)[ad(1,50)[adf(1,25)+ ade(1,25)+] ac(1,50)[acf(1,25)+ ace(1,25)+]]]");

  CallStackTree* chain = root();
  CallStackTree* n = chain;
  for (int i = 0; i < 8; i++) n = node(n, "s" + std::to_string(i), 10);
  EXPECT_EQ(update(chain, 0, 0), "0(0,0)[s0(1,10)[s1(1,10)[s2(1,10)[s3(1,10)[s4(1,10)[s5(1,10)[s6(1,10)[s7(1,10)]]]]]]]]");
}

TEST_F(ViewUpdateTest, SingleChildrenSpendTheMaximumBeforeTheDepthCounts) {
  // Below a maximum of 2, the chain root > a > b takes the maximum to 0, so
  // the wide levels below b are cut after two, not after four.
  CallStackTree* r = root();
  CallStackTree* a = node(r, "a", 10);
  node(r, "z", 0, 0);  // not above the threshold: r still has a single child
  CallStackTree* b = node(a, "b", 10);
  CallStackTree* c = node(b, "c", 5);
  node(b, "d", 5);
  CallStackTree* c1 = node(c, "c1", 3);
  node(c, "c2", 2);
  CallStackTree* c11 = node(c1, "c11", 2);
  node(c1, "c12", 1);
  node(c11, "x", 1);
  EXPECT_EQ(update(r, 0, 2), "0(0,0)[a(1,10)[b(1,10)[d(1,5) c(1,5)[c2(1,2) c1(1,3)[c12(1,1) c11(1,2)+]]]]]");
}

TEST_F(ViewUpdateTest, ANodeBelowTheShareOfItsParentIsNotExpanded) {
  CallStackTree* a = node(root(), "a", 1000);
  node(node(a, "small", 99), "x", 99);
  node(node(a, "big", 901), "y", 901);
  EXPECT_EQ(update(a, 0, 5, 100), "a(1,1000)[big(1,901)[y(1,901)] small(1,99)+]");
  // 100 per mille exactly is enough.
  CallStackTree* b = node(root(), "b", 1000);
  node(node(b, "tenth", 100), "z", 100);
  EXPECT_EQ(update(b, 0, 5, 100), "b(1,1000)[tenth(1,100)[z(1,100)]]");
}

TEST_F(ViewUpdateTest, MaximumLevels12345SendsTheWholeTreeWithoutShares) {
  CallStackTree* r = root();
  CallStackTree* n = node(r, "a", 1000);
  node(n, "tiny", 1);
  for (int i = 0; i < 6; i++) {
    node(n, "side" + std::to_string(i), 1);
    n = node(n, "deep" + std::to_string(i), 10);
  }
  EXPECT_EQ(update(r, 0, 12345, 1000),
            "0(0,0)[a(1,1000)[deep0(1,10)[deep1(1,10)[deep2(1,10)[deep3(1,10)[deep4(1,10)[deep5(1,10) side5(1,1)] "
            "side4(1,1)] side3(1,1)] side2(1,1)] side1(1,1)] side0(1,1) tiny(1,1)]]");
}

TEST_F(ViewUpdateTest, NegativeThresholdsDropEmptyChildrenExceptMinusTen) {
  CallStackTree* a = node(root(), "a", 10);
  node(a, "empty", 0, 0);
  node(a, "counted", 0, 4);
  node(a, "timed", 10, 1);
  node(a, "negative", -5, 0);
  EXPECT_EQ(update(a, -10, -1), "a(1,10)[negative(0,-5) timed(1,10) counted(4,0) empty(0,0)]");
  EXPECT_EQ(update(a, -1, -1), "a(1,10)[timed(1,10) counted(4,0)]");
  EXPECT_EQ(update(a, 0, -1), "a(1,10)[timed(1,10)]");
}

TEST_F(ViewUpdateTest, NodesTheFrontEndShowsCostNoLevelsAndCountingStartsBelowThem) {
  CallStackTree* r = root();
  CallStackTree* n = r;
  for (const char* pair : {"az", "by", "cx", "dw", "ev", "fu", "gt"}) {
    node(n, std::string(1, pair[1]), 1);
    n = node(n, std::string(1, pair[0]), 10);
  }
  node(n, "h", 10);
  node(n, "s", 1);
  // Without the old tree: depth 0 for the root, then one level per node.
  EXPECT_EQ(update(r, 0, 0), "0(0,0)[a(1,10)[b(1,10)[c(1,10)+ x(1,1)] y(1,1)] z(1,1)]");
  // The front end shows root > a > b > c expanded: those cost nothing, and d,
  // the first node it does not show, starts the count at depth 0.
  CallStackTree* old = root();
  cputest::path(old, {m("a"), m("b"), m("c")}, &pool_);
  EXPECT_EQ(update(r, 0, 0, 0, old),
            "0(0,0)[a(1,10)[b(1,10)[c(1,10)[d(1,10)[e(1,10)[f(1,10)[g(1,10)+ t(1,1)] u(1,1)] v(1,1)] w(1,1)] x(1,1)] "
            "y(1,1)] z(1,1)]");
}

TEST_F(ViewUpdateTest, OldTreeNodesMatchByMethodAndLine) {
  CallStackTree* r = root();
  CallStackTree* a7 = node(r, "a", 10, 1, 7);
  CallStackTree* b = node(a7, "b", 5);
  node(a7, "q", 5);
  CallStackTree* c = node(b, "c", 5);
  node(b, "p", 1);
  node(node(c, "d", 5), "e", 5);
  node(c, "o", 1);
  CallStackTree* otherLine = root();
  otherLine->addChild(m("a"), 8, &pool_);
  EXPECT_EQ(update(r, 0, 0, 0, otherLine), "0(0,0)[a(1,10)[q(1,5) b(1,5)[p(1,1) c(1,5)[o(1,1) d(1,5)+]]]]");
  CallStackTree* sameLine = root();
  sameLine->addChild(m("a"), 7, &pool_);
  EXPECT_EQ(update(r, 0, 0, 0, sameLine), "0(0,0)[a(1,10)[q(1,5) b(1,5)[p(1,1) c(1,5)[o(1,1) d(1,5)[e(1,5)]]]]]");
}

TEST_F(ViewUpdateTest, TheIdPartFollowsEveryNodeWhenAMapIsGiven) {
  CallStackTree* a = node(root(), "a", 9, 3);
  CallStackTree* b = node(a, "b", 4, 1);
  CallStackTree::AnnotationIdMap map(11, 0.75f);
  map.put(b, ids({7, 0x100000005LL}));
  // Without ids and without the Java half, the id part is four zero bytes.
  EXPECT_EQ(bytes(a, 0, -1, 0, &map, false),
            join({{1, 1, 0}, entry46(b), {0, 0, 0, 0}, {0}, entry46(a), {0, 0, 0, 0}}));
  // With ids: method and line first, then the ids' low 32 bits.
  const std::vector<uint8_t> withIds = bytes(a, 0, -1, 0, &map, true);
  const frontend::UpdateNode decoded = decodeUpdate(withIds, UpdateLayout{true, true});
  EXPECT_EQ(viewtest::render(decoded, names_, true), "a:0(0,0)[b:0(0,0){7,5}]");
  std::vector<uint8_t> head(withIds.begin(), withIds.begin() + 11);
  std::vector<uint8_t> expected = entry46(a);
  expected.resize(10);
  expected.insert(expected.begin(), 1);
  EXPECT_EQ(head, expected);
  EXPECT_EQ(std::vector<uint8_t>(withIds.end() - 5, withIds.end()), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
}

TEST_F(ViewUpdateTest, ChildrenUpdateWritesOnlyTheChildrenThatPass) {
  CallStackTree* a = node(root(), "a", 10);
  CallStackTree* b = node(a, "b", 6);
  node(a, "c", 0);
  CharVectorDataWriter out(nullptr, nullptr);
  a->writeChildrenUpdate(&out, 0, nullptr, 0, 0, -1, nullptr, false);
  EXPECT_EQ(bytesOf(out), join({{1, 0}, entry46(b)}));
}

TEST_F(ViewUpdateTest, ATreeDeeperThanAnyStackIsWritten) {
  const int depth = 200000;
  CallStackTree* r = root();
  CallStackTree* n = r;
  MethodDesc* method = m("deep");
  for (int i = 0; i < depth; i++) {
    n = n->addChild(method, 0, &pool_);
    n->setValue(depth - i);
  }
  CharVectorDataWriter out(nullptr, nullptr);
  r->writeUpdate(&out, 0, nullptr, 0, 0, 12345, nullptr, false);
  const std::vector<uint8_t> all = bytesOf(out);
  // Every node: the opening 1, the closing 0 and its 22-byte entry.
  ASSERT_EQ(all.size(), static_cast<size_t>(depth + 1) * 24);
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 3), (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(std::vector<uint8_t>(all.end() - 22, all.end()), entry46(r));
}

}  // namespace
