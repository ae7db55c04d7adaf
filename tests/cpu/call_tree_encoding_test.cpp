// The call-tree record: every field-flag set written and read back, the exact
// bytes of small records, the reader's version gates and identity mapping,
// the reversed sibling order, damaged streams and streams deeper than a stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CpuTestSupport.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/CallStackTree.h"
#include "shared/CharVectorDataWriter.h"

namespace {

using cputest::Methods;
using cputest::newRoot;
using cputest::render;

typedef std::vector<unsigned char> Bytes;

Bytes idBytes(const void* id) {
  Bytes bytes(sizeof(id));
  std::memcpy(bytes.data(), &id, sizeof(id));
  return bytes;
}
Bytes u2(unsigned v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }
Bytes u4(unsigned v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v)};
}
Bytes s8(long long v) {
  Bytes high = u4(static_cast<unsigned>(static_cast<unsigned long long>(v) >> 32));
  Bytes low = u4(static_cast<unsigned>(v));
  high.insert(high.end(), low.begin(), low.end());
  return high;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes written(const CallStackTree* tree, int flags) {
  CharVectorDataWriter out(nullptr, nullptr);
  tree->write(&out, flags);
  out.flush();
  const std::vector<char>& bytes = out.getBytes();
  return Bytes(bytes.begin(), bytes.end());
}

class CallTreeEncodingTest : public ::testing::Test {
 protected:
  ~CallTreeEncodingTest() override {
    for (CallStackTree* root : roots_) root->freeAll(&pool_);
  }
  CallStackTree* root() {
    roots_.push_back(newRoot(&pool_));
    return roots_.back();
  }
  // Reads a record (its leading 1 consumed here) into a fresh root.
  CallStackTree* readBack(const Bytes& bytes, int flags, int version, ByteArrayDataReader* in) {
    in->setByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    CallStackTree* r = root();
    EXPECT_EQ(in->readByte(0), 1);
    r->read(in, flags, &pool_, version);
    return r;
  }
  CallStackTree* readBack(const Bytes& bytes, int flags, int version) {
    ByteArrayDataReader in;
    return readBack(bytes, flags, version, &in);
  }
  // A tree with two children of the root, a grandchild, values, counts,
  // lines and side records on some nodes.
  CallStackTree* sample() {
    CallStackTree* r = root();
    CallStackTree* a = r->addChild(methods_.get("a"), 11, &pool_);
    CallStackTree* b = r->addChild(methods_.get("b"), 22, &pool_);
    CallStackTree* c = a->addChild(methods_.get("c"), 33, &pool_);
    c->countAndAdd(70, true);
    b->countAndAdd(0xFFFFFFFFu, true);
    a->countAndAdd(30, true);
    b->addBlockingTime(4, 1);
    b->addSleepingTime(1LL << 40, 2);
    b->addNetIOTime(9, 3);
    b->setAnnotationId(-7);
    c->setAnnotationId(12);
    return r;
  }

  InstancePool<CallStackTree> pool_;
  Methods methods_;
  std::vector<CallStackTree*> roots_;
};

std::string monitorText(const CallStackTree* node) {
  const MonitorTimeValues* v = node->getMonitorTimeValues();
  if (v == nullptr) return "none";
  return std::to_string(v->getWaitingTime()) + "/" + std::to_string(v->getWaitingCount()) + " " +
         std::to_string(v->getBlockingTime()) + "/" + std::to_string(v->getBlockingCount()) + " " +
         std::to_string(v->getNetIOTime()) + "/" + std::to_string(v->getNetIOCount()) + " an " +
         std::to_string(v->getAnnotationId());
}

// Every node's fields in pre-order, children in list order.
std::string fieldsOf(const CallStackTree* node) {
  std::string text = cputest::nameOf(node) + ":" + std::to_string(node->getLineNumber()) + "(" +
                     std::to_string(node->getSecondValue()) + "," + std::to_string(node->getValue()) + ") " +
                     monitorText(node) + "\n";
  for (const CallStackTree* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    text += fieldsOf(child);
  }
  return text;
}

TEST_F(CallTreeEncodingTest, EveryFlagSetReadsBackItsFieldsWithSiblingsReversed) {
  CallStackTree* tree = sample();
  EXPECT_EQ(render(tree, true), "root:0(3,4294967395)[b:22(1,4294967295) a:11(2,100)[c:33(1,70)]]");
  const std::string reversed = "root:0(3,4294967395)[a:11(2,100)[c:33(1,70)] b:22(1,4294967295)]";
  const std::string reversedNoValues = "root:0(0,0)[a:11(0,0)[c:33(0,0)] b:22(0,0)]";
  const std::string full = fieldsOf(tree);
  struct Case {
    int writeFlags;
    int readFlags;
    int version;
    const char* tree;
    bool monitors;
  };
  const Case cases[] = {
      {126, 126, 37, reversed.c_str(), true},        // swap file, main tree
      {114, 114, 37, reversedNoValues.c_str(), true},  // swap file, annotation tree
      {126, 254, 37, reversed.c_str(), true},         // snapshot main tree
      {114, 242, 37, reversedNoValues.c_str(), true},
      {46, 46, 37, reversed.c_str(), false},          // allocation trees, view nodes
      {46, 174, 37, reversed.c_str(), false},
      {35, 163, 37, reversedNoValues.c_str(), false},  // heap dump's allocation tree
      {34, 34, 37, reversedNoValues.c_str(), false},   // request paths
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.writeFlags) + " read as " + std::to_string(c.readFlags));
    ByteArrayDataReader in;
    if ((c.readFlags & CallStackTree::FIELD_RESOLVE_METHOD) != 0) {
      // The method records were read before: their identities map to themselves.
      in.enableIDUpdate(true, 8);
      for (const char* name : {"a", "b", "c"}) in.getOldToNewPointer()->put(methods_.get(name), methods_.get(name));
    }
    CallStackTree* back = readBack(written(tree, c.writeFlags), c.readFlags, c.version, &in);
    EXPECT_FALSE(in.getError());
    EXPECT_EQ(in.available(), 0);
    EXPECT_EQ(render(back, true), c.tree);
    CallStackTree* backB = back->getChild(methods_.get("b"), 22);
    ASSERT_NE(backB, nullptr);
    CallStackTree* backC = back->getChild(methods_.get("a"), 11)->getChild(methods_.get("c"), 33);
    ASSERT_NE(backC, nullptr);
    if (c.monitors) {
      EXPECT_EQ(monitorText(backB), monitorText(tree->getChild(methods_.get("b"), 22)));
      EXPECT_EQ(monitorText(backC), "0/0 0/0 0/0 an 12");
      EXPECT_EQ(monitorText(back), "none");
    } else {
      EXPECT_EQ(monitorText(backB), "none");
    }
  }
  // Reading the same set twice in a row is stable: written again, the copy
  // gives the original's bytes with its sibling order restored.
  CallStackTree* once = readBack(written(tree, 126), 126, 37);
  CallStackTree* twice = readBack(written(once, 126), 126, 37);
  EXPECT_EQ(fieldsOf(twice), full);
}

TEST_F(CallTreeEncodingTest, ExactBytesOfSmallRecords) {
  CallStackTree* r = root();
  EXPECT_EQ(written(r, 34), cat({{1, 0}, idBytes(nullptr), u2(0)}));

  MethodDesc* a = methods_.get("a");
  CallStackTree* child = r->addChild(a, 0xBEEF, &pool_);
  child->countAndAdd(0x0102, true);
  EXPECT_EQ(written(r, 46), cat({{1, 1, 0}, idBytes(a), u2(0xBEEF), s8(0x0102), u4(1),  // the child
                                 {0}, idBytes(nullptr), u2(0), s8(0x0102), u4(1)}));  // then the root
  child->addBlockingTime(5, 6);
  child->addSleepingTime(7, 8);
  child->addNetIOTime(9, 10);
  child->setAnnotationId(-2);
  const Bytes monitor = cat({u4(6), s8(5), u4(8), s8(7), u4(10), s8(9), s8(-2)});
  EXPECT_EQ(written(child, 126), cat({{1, 0}, idBytes(a), u2(0xBEEF), s8(0x0102), u4(1), {1}, monitor}));
  EXPECT_EQ(written(r, CallStackTree::FIELD_MONITOR), cat({{1, 1, 0, 1}, monitor, {0, 0}}));
  EXPECT_EQ(written(child, CallStackTree::FIELD_NODE_ID), cat({{1, 0}, idBytes(child)}));
  // The legacy and the reader-only bits write nothing.
  EXPECT_EQ(written(child, CallStackTree::FIELD_LEGACY_ANNOTATION | CallStackTree::FIELD_RESOLVE_METHOD),
            Bytes({1, 0}));

  CallStackTree* two = root();
  two->addChild(a, 1, &pool_);
  two->addChild(methods_.get("b"), 2, &pool_);
  EXPECT_EQ(written(two, 34), cat({{1, 1, 0}, idBytes(methods_.get("b")), u2(2), {1, 0}, idBytes(a), u2(1), {0},
                                   idBytes(nullptr), u2(0)}));
}

TEST_F(CallTreeEncodingTest, VersionGatesOfTheReader) {
  const Bytes pairs = cat({u4(2), s8(20), u4(3), s8(30)});
  const Bytes netIO = cat({u4(4), s8(40)});
  const struct {
    int version;
    Bytes monitor;
    const char* expected;
  } cases[] = {
      {6, pairs, "30/3 20/2 0/0 an 0"},
      {7, cat({pairs, netIO}), "30/3 20/2 40/4 an 0"},
      {18, cat({pairs, netIO}), "30/3 20/2 40/4 an 0"},
      {19, cat({pairs, netIO, s8(0x1FFFFFFFFLL)}), "30/3 20/2 40/4 an -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ByteArrayDataReader in;
    const Bytes record = cat({{1, 0, 1}, c.monitor, {0xEE}});
    CallStackTree* back = readBack(record, CallStackTree::FIELD_MONITOR, c.version, &in);
    EXPECT_EQ(monitorText(back), c.expected);
    EXPECT_EQ(in.readByte(0), 0xEE);  // nothing beyond the record was consumed
  }
  // Lines only from version 8 on.
  const Bytes withLine = cat({{1, 0}, u2(77), {0xEE}});
  ByteArrayDataReader in7;
  EXPECT_EQ(readBack(withLine, CallStackTree::FIELD_LINE, 7, &in7)->getLineNumber(), 0);
  EXPECT_EQ(in7.readU2(0), static_cast<short>(77));
  EXPECT_EQ(readBack(withLine, CallStackTree::FIELD_LINE, 8)->getLineNumber(), 77);
}

TEST_F(CallTreeEncodingTest, LegacyAnnotationField) {
  // Version 37: the bit reads nothing.
  ByteArrayDataReader in37;
  const Bytes record = {1, 0, 0xEE};
  CallStackTree* back = readBack(record, CallStackTree::FIELD_LEGACY_ANNOTATION, 37, &in37);
  EXPECT_EQ(in37.readByte(0), 0xEE);
  EXPECT_EQ(back->getMonitorTimeValues(), nullptr);
  // Version 12: a present flag and an identity-width value become the
  // annotation id, with or without a monitor record after it.
  long long legacy = 0x00000001FFFFFFF9LL;  // low half -7
  Bytes value(8);
  std::memcpy(value.data(), &legacy, 8);
  back = readBack(cat({{1, 0, 1}, value}), CallStackTree::FIELD_LEGACY_ANNOTATION, 12);
  EXPECT_EQ(monitorText(back), "0/0 0/0 0/0 an -7");
  back = readBack(cat({{1, 0, 1}, value, {1}, u4(1), s8(2), u4(3), s8(4), u4(5), s8(6)}),
                  CallStackTree::FIELD_LEGACY_ANNOTATION | CallStackTree::FIELD_MONITOR, 12);
  EXPECT_EQ(monitorText(back), "4/3 2/1 6/5 an -7");
  back = readBack({1, 0, 0}, CallStackTree::FIELD_LEGACY_ANNOTATION, 12);
  EXPECT_EQ(back->getMonitorTimeValues(), nullptr);
}

TEST_F(CallTreeEncodingTest, IdentityMapping) {
  MethodDesc* a = methods_.get("a");
  CallStackTree* r = root();
  r->addChild(a, 0, &pool_);
  const Bytes bytes = written(r, 35);
  // Resolving at once without a map: every method comes back null.
  CallStackTree* back = readBack(bytes, 163, 37);
  ASSERT_NE(back->getFirstChild(), nullptr);
  EXPECT_EQ(back->getFirstChild()->getMethodDesc(), nullptr);
  // With a map, node identities are registered for the nodes read.
  ByteArrayDataReader in;
  in.enableIDUpdate(true, 8);
  in.getOldToNewPointer()->put(a, methods_.get("replacement"));
  back = readBack(bytes, 163, 37, &in);
  EXPECT_EQ(back->getFirstChild()->getMethodDesc(), methods_.get("replacement"));
  EXPECT_EQ(in.getOldToNewPointer()->get(r->getFirstChild()), back->getFirstChild());
  EXPECT_EQ(in.getOldToNewPointer()->get(r), back);
  // Deferred: a method identity not yet known is patched by updateIDs.
  ByteArrayDataReader deferred;
  deferred.enableIDUpdate(true, 8);
  back = readBack(written(r, 34), 34, 37, &deferred);
  EXPECT_EQ(back->getFirstChild()->getMethodDesc(), a);  // raw identity until updated
  deferred.getOldToNewPointer()->put(a, methods_.get("later"));
  deferred.updateIDs();
  EXPECT_EQ(back->getFirstChild()->getMethodDesc(), methods_.get("later"));
}

TEST_F(CallTreeEncodingTest, DamagedStreamsEndCleanly) {
  CallStackTree* tree = sample();
  const Bytes whole = written(tree, 126);
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    ByteArrayDataReader in;
    CallStackTree* back = readBack(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), 126, 37, &in);
    EXPECT_TRUE(in.getError()) << cut;
    EXPECT_EQ(back->getParent(), nullptr);
  }
  // A marker other than 0 or 1 ends the child list like 0.
  CallStackTree* back = readBack({1, 1, 7, 7}, 0, 37);
  EXPECT_EQ(render(back, false, false), "root[0]");
}

TEST_F(CallTreeEncodingTest, DeepStreamsAreReadWithoutRecursion) {
  const int depth = 400000;
  Bytes deep(1 + depth, 1);
  deep.insert(deep.end(), depth + 1, 0);
  ByteArrayDataReader in;
  CallStackTree* back = readBack(deep, 0, 37, &in);
  EXPECT_FALSE(in.getError());
  int levels = 0;
  for (const CallStackTree* node = back; node->hasChildren(); node = node->getFirstChild()) ++levels;
  EXPECT_EQ(levels, depth);
  // Unterminated: the nodes read stay attached, the reader reports the error.
  ByteArrayDataReader cut;
  back = readBack(Bytes(1 + depth, 1), 0, 37, &cut);
  EXPECT_TRUE(cut.getError());
  levels = 0;
  for (const CallStackTree* node = back; node->hasChildren(); node = node->getFirstChild()) ++levels;
  EXPECT_EQ(levels, depth);
  // And written back out without recursion either.
  EXPECT_EQ(written(back, 0), deep);
}

}  // namespace
