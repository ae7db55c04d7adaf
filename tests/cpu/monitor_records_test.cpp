// Monitor entries and monitor records: their two wire forms and the
// snapshot reading by format version, the method chains of nodes, the
// saturated durations, the thresholds, and the live records' display ids.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "CpuPartFixture.h"
#include "frontend/Wire.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/LiveMonitorManager.h"
#include "shared/LiveProfiling.h"
#include "shared/MonitorEntry.h"
#include "shared/MonitorManager.h"
#include "shared/ThreadDesc.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cputest::CpuPartTest;

// Identities on the wire are plain addresses widened to 64 bits, so the expected bytes can be
// built from the pointers the test holds.
uint64_t id(const void* p) { return reinterpret_cast<uint64_t>(p); }

// Serializes an entry in memory; `chains` selects whether call stack nodes are written as
// identities or as method chains. The flush has to come before getBytes, so that nothing is left
// in the writer's buffer.
template <class Record>
Bytes bytesOf(const Record& record, bool chains) {
  CharVectorDataWriter out(nullptr, nullptr);
  record.write(&out, chains);
  out.flush();
  return Bytes(out.getBytes().begin(), out.getBytes().end());
}

// Monitor records have a single form, hence this overload without the flag.
Bytes bytesOf(const MonitorManager& record) {
  CharVectorDataWriter out(nullptr, nullptr);
  record.write(&out);
  out.flush();
  return Bytes(out.getBytes().begin(), out.getBytes().end());
}

// Supplies a small call tree, root to a to b to c, and one class for the records to point at. The
// nodes come from pool_, so the destructor hands them back in its body, while the pool member
// still exists.
class MonitorRecordsTest : public CpuPartTest {
 protected:
  MonitorRecordsTest() {
    root_ = cputest::newRoot(&pool_);
    node_ = cputest::path(root_, {m("a"), m("b"), m("c")}, &pool_);
  }
  ~MonitorRecordsTest() override { root_->freeAll(&pool_); }

  InstancePool<CallStackTree> pool_;
  CallStackTree* root_;
  CallStackTree* node_;  // three levels below the root
  ClassData classData_{"demo.Lock", ClassData::KIND_ORDINARY};
};

TEST_F(MonitorRecordsTest, AnEntryWritesItsPlainAndItsChainForm) {
  LiveThreadManager* thread = this->thread("t");
  LiveThreadManager* owner = this->thread("o");
  MonitorEntry entry(MonitorEntry::TYPE_BLOCKED, 0x0102030405060708LL, false, 7, &classData_, thread, node_, owner,
                     nullptr, 100);
  // Both forms share these leading fields, 42 bytes up to and including the owner thread. The
  // thread pointers are cast to ThreadManager first because the address of the base part is what
  // is written, and it may differ from that of the derived object.
  frontend::WireWriter head;
  head.u1(1).s8(0x0102030405060708LL).u1(0).u4(7).native8(id(&classData_)).u4(100).native8(
      id(static_cast<ThreadManager*>(thread)));
  head.native8(id(static_cast<ThreadManager*>(owner)));

  frontend::WireWriter plain = head;
  // The plain form ends with two node identities, and the missing owner node is written as 0.
  plain.native8(id(node_)).native8(0);
  EXPECT_EQ(bytesOf(entry, false), plain.bytes());
  // 1 + 8 + 1 + 4 + 8 + 4 for type, start, raw flag, display id, class and duration make 26, and
  // four identities of 8 bytes bring it to 58.
  EXPECT_EQ(plain.bytes().size(), 58u);

  // The node's chain: itself, two ancestors, the root with method 0; the
  // owner has no node.
  frontend::WireWriter chain = head;
  // Each link is a byte 1 and a method identity, 9 bytes, and a byte 0 ends the chain. A missing
  // node is therefore just that one 0.
  chain.u1(1).native8(id(m("c"))).u1(1).native8(id(m("b"))).u1(1).native8(id(m("a"))).u1(1).native8(0).u1(0);
  chain.u1(0);
  EXPECT_EQ(bytesOf(entry, true), chain.bytes());
}

TEST_F(MonitorRecordsTest, APlainEntryReadsBackWithItsIdentitiesResolved) {
  LiveThreadManager* thread = this->thread("t");
  MonitorEntry written(MonitorEntry::TYPE_WAITING, 5000, true, 3, nullptr, thread, node_, nullptr, nullptr, 42);
  const Bytes bytes = bytesOf(written, false);
  ByteArrayDataReader in(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
  MonitorEntry read;
  // The identities resolve to the very objects written, which works because writer and reader
  // share one process here. Identities of 0 come back as null.
  read.read(&in, 37);
  EXPECT_FALSE(in.getError());
  EXPECT_EQ(read.type, MonitorEntry::TYPE_WAITING);
  EXPECT_EQ(read.startTime, 5000);
  EXPECT_TRUE(read.raw);
  EXPECT_EQ(read.displayId, 3);
  EXPECT_EQ(read.classData, nullptr);
  EXPECT_EQ(read.duration, 42);
  EXPECT_EQ(read.threadManager, static_cast<ThreadManager*>(thread));
  EXPECT_EQ(read.ownerThreadManager, nullptr);
  EXPECT_EQ(read.callStackTree, node_);
  EXPECT_EQ(read.ownerCallStackTree, nullptr);
}

TEST_F(MonitorRecordsTest, DurationsSaturateInTheirThirtyTwoBits) {
  struct Case {
    // The sum of INT_MAX and 1LL is computed in 64 bits, so the case itself doesn't overflow.
    long long length;
    int stored;
  } cases[] = {{0, 0}, {100, 100}, {INT_MAX, INT_MAX}, {INT_MAX + 1LL, INT_MAX}, {5000000000LL, INT_MAX}, {-7, 0}};
  for (const Case& c : cases) {
    MonitorEntry entry;
    entry.startTime = 1000;
    // The return value is the unclamped difference while the field is limited to 0 through
    // INT_MAX: 5000000000 is returned as it is but stored as 2147483647, and -7 is stored as 0.
    EXPECT_EQ(entry.updateCurrentTime(1000 + c.length), c.length);
    EXPECT_EQ(entry.duration, c.stored) << c.length;
  }
}

TEST_F(MonitorRecordsTest, ThresholdsApplyByKindAndOnlyToDescribedThreads) {
  LiveThreadManager* described = thread("t");
  // This manager never gets a thread description, so its entry is refused even at 1000, far above
  // either threshold.
  ThreadManager undescribed;
  struct Case {
    signed char type;
    ThreadManager* thread;
    int duration;
    bool kept;
  } cases[] = {
      {MonitorEntry::TYPE_WAITING, described, 50, true},   // equals the wait threshold
      {MonitorEntry::TYPE_WAITING, described, 49, false},
      {MonitorEntry::TYPE_BLOCKED, described, 20, true},   // equals the block threshold
      {MonitorEntry::TYPE_BLOCKED, described, 19, false},
      {MonitorEntry::TYPE_BLOCKED, &undescribed, 1000, false},
      {MonitorEntry::TYPE_WAITING, nullptr, 1000, false},
  };
  for (const Case& c : cases) {
    MonitorEntry entry(c.type, 0, false, 1, nullptr, c.thread, nullptr, nullptr, nullptr, c.duration);
    // The arguments are the block threshold 20 and then the wait threshold 50. Despite the
    // method's name, an equal duration passes. The type is cast for the message because a signed
    // char would print as a character.
    EXPECT_EQ(entry.isAboveThreshold(20, 50), c.kept) << int(c.type) << " " << c.duration;
  }
}

TEST_F(MonitorRecordsTest, AMonitorRecordWritesItsTotalsFirst) {
  MonitorManager record(true, 0x1122334455667788LL);
  // The time is the total for all counted events, so two events with 100 add 100, not 200. On the
  // wire the count comes before the time.
  record.getMonitorTimeValues()->addBlockingEvent(100, 2);
  record.getMonitorTimeValues()->addWaitingEvent(300, 1);
  frontend::WireWriter expected;
  expected.u4(2).s8(100).u4(1).s8(300).u4(0).s8(0).s8(0);  // blocking, waiting, net I/O, annotation id
  // A record that isn't live has display id 0 and here no class; its monitor id and raw flag close
  // the record.
  expected.u4(0).native8(0).s8(0x1122334455667788LL).u1(1);
  EXPECT_EQ(bytesOf(record), expected.bytes());
  // The totals take 44 bytes, three pairs of 12 and the annotation id of 8. Display id, class,
  // monitor id and flag add 21.
  EXPECT_EQ(expected.bytes().size(), 65u);
}

TEST_F(MonitorRecordsTest, OldMonitorRecordsGetIdsOfTheirOwn) {
  // Version 21: the monitor id is an identity of the stream's width.
  frontend::WireWriter old;
  old.u4(1).s8(10).u4(0).s8(0).u4(0).s8(0);  // version 18: no annotation id
  old.u4(4).native8(0).native8(0xABCD).u1(0);
  old.u4(1).s8(10).u4(0).s8(0).u4(0).s8(0).s8(0);
  old.u4(5).native8(0).native8(0xABCD).u1(0);
  ByteArrayDataReader in(reinterpret_cast<const char*>(old.bytes().data()), static_cast<int>(old.bytes().size()));
  MonitorManager first;
  MonitorManager second;
  // The two records lie back to back, 57 bytes without the annotation id and 65 with it. Reading
  // one in the wrong version would shift everything after it, which the check for 0 remaining
  // bytes would show.
  first.read(&in, 18);
  second.read(&in, 21);
  EXPECT_FALSE(in.getError());
  EXPECT_EQ(in.available(), 0);
  EXPECT_EQ(first.getDisplayId(), 4);
  EXPECT_EQ(second.getDisplayId(), 5);
  EXPECT_EQ(first.getMonitorTimeValues()->getBlockingTime(), 10);
  // The stored 0xABCD is read past but not kept: the record uses its own address as id, so two old
  // records with equal stored ids stay distinct.
  EXPECT_EQ(first.getMonitorId(), static_cast<long long>(id(&first)));
  EXPECT_EQ(second.getMonitorId(), static_cast<long long>(id(&second)));
  EXPECT_FALSE(first.isRaw());

  // From version 22 on the id is a jlong.
  MonitorManager written(false, -5);
  const Bytes bytes = bytesOf(written);
  ByteArrayDataReader again(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
  MonitorManager read;
  read.read(&again, 37);
  EXPECT_EQ(again.available(), 0);
  EXPECT_EQ(read.getMonitorId(), -5);
}

TEST_F(MonitorRecordsTest, ClearingStatsKeepsTheAnnotationId) {
  MonitorManager record(false, 1);
  record.getMonitorTimeValues()->addNetIOEvent(5, 1);
  record.getMonitorTimeValues()->setAnnotationId(-3);
  // The counts and times go, net I/O included, but the annotation id stays because it isn't a
  // statistic.
  MonitorTimeValues* totals = record.clearStats();
  EXPECT_TRUE(totals->isEmpty());
  EXPECT_EQ(totals->getNetIOTime(), 0);
  EXPECT_EQ(totals->getAnnotationId(), -3);
}

TEST_F(MonitorRecordsTest, EveryLiveRecordTakesTheNextDisplayIdAndTheAgentsOwnAreKnown) {
  int dummy = 0;
  JVMPI_RawMonitor agentMonitor = reinterpret_cast<JVMPI_RawMonitor>(&dummy);
  LiveProfiling::_threadMonitor = agentMonitor;
  // The counter is static and other tests advance it, so the ids are checked relative to its
  // current value.
  const int before = LiveMonitorManager::s_lastDisplayId;
  std::vector<std::unique_ptr<LiveMonitorManager>> records;
  records.emplace_back(new LiveMonitorManager(true, agentMonitor, session_.get()));
  records.emplace_back(new LiveMonitorManager(false, agentMonitor, session_.get()));  // an object at that address
  records.emplace_back(new LiveMonitorManager(true, identity(9), session_.get()));
  // The agent's monitor is cleared before the checks, so isMyMonitor can only answer from what
  // each record found out when it was constructed. It takes both the raw kind and the matching
  // address.
  LiveProfiling::_threadMonitor = nullptr;
  EXPECT_TRUE(records[0]->isMyMonitor());
  EXPECT_FALSE(records[1]->isMyMonitor());
  EXPECT_FALSE(records[2]->isMyMonitor());
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]->getDisplayId(), before + 1 + int(i));
  records[2]->setMonitorId(identity(10));
  EXPECT_EQ(records[2]->getMonitorId(), static_cast<long long>(id(identity(10))));
}

}  // namespace
