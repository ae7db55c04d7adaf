// The CPU section read back in-process from hand-made streams of the format
// versions where it changed: thread records with their trees (kept in memory
// up to version 18, merged and moved to the swap file from 19 on), monitor
// entries and records, call traces and thresholds; cut sections and counts
// that no section can hold end the read at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "StreamBuilder.h"
#include "TestSupport.h"
#include "shared/CallStackTree.h"
#include "shared/CpuProfilingSession.h"
#include "shared/InflatedFileDataReader.h"
#include "shared/LiveMonitorManager.h"
#include "shared/MonitorEntry.h"
#include "shared/SnapshotProfilingSession.h"
#include "shared/ThreadDesc.h"
#include "shared/ThreadManager.h"
#include "shared/Trace.h"

namespace snapshottest {
namespace {

using agentcoretest::makeTempDir;

// The section bytes of one format version, as the version table lays
// them out.
class CpuSection {
 public:
  explicit CpuSection(int version) : v(version) {}

  CpuSection& u1(uint8_t x) {
    b.push_back(x);
    return *this;
  }
  CpuSection& u2(uint16_t x) { return u1(static_cast<uint8_t>(x >> 8)).u1(static_cast<uint8_t>(x)); }
  CpuSection& u4(uint32_t x) { return u2(static_cast<uint16_t>(x >> 16)).u2(static_cast<uint16_t>(x)); }
  CpuSection& s8(int64_t x) {
    return u4(static_cast<uint32_t>(static_cast<uint64_t>(x) >> 32)).u4(static_cast<uint32_t>(x));
  }
  // Identities travel in the writer's native form, eight bytes here.
  CpuSection& id(uint64_t x) {
    uint8_t raw[8];
    std::memcpy(raw, &x, 8);
    b.insert(b.end(), raw, raw + 8);
    return *this;
  }
  CpuSection& str(const std::string& s) {
    u2(static_cast<uint16_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  CpuSection& monitorTimes(uint32_t blockingCount, int64_t blockingTime) {
    u4(blockingCount).s8(blockingTime).u4(0).s8(0).u4(0).s8(0);
    if (v >= 19) s8(0);
    return *this;
  }
  // A thread whose call tree is a root alone with the time and count given.
  CpuSection& thread(uint64_t recorder, uint64_t description, const std::string& name, int64_t time) {
    id(recorder);
    id(description).str(name).str("main").str("");
    if (v >= 36) s8(77);
    s8(5).s8(-1).s8(123).u4(0).id(0).u4(0);
    u1(1).u1(0);  // the call tree's root, no children
    if (v <= 18) id(0);  // node identity
    id(0).u2(0).s8(time).u4(1);
    if (v >= 9 && v <= 18) u1(0);  // no legacy annotation id
    u1(0);  // no monitor record
    if (v >= 29) u1(0);  // no annotation tree
    u1(0).u1(0).s8(999).monitorTimes(2, 40);
    if (v >= 22) u1(1).s8(50).u1(0).u1(0);  // one thread dump without frames
    return *this;
  }

  // The section with two threads, a monitor entry of the first, an object
  // monitor, the legacy probe list where it exists, a trace entry and the
  // thresholds.
  Bytes full() {
    if (v >= 36) u4(0);
    u1(0).u4(1);
    if (v >= 33) {
      u1(1).thread(0x1001, 0x2001, "alpha", 300).u1(1).thread(0x1002, 0x2002, "beta", 200).u1(0);
    } else {
      u4(2).thread(0x1001, 0x2001, "alpha", 300).thread(0x1002, 0x2002, "beta", 200);
    }
    u4(1).u1(MonitorEntry::TYPE_BLOCKED).s8(10).u1(0).u4(3).id(0).u4(1500).id(0x2001).id(0x1002).id(0).id(0);
    u4(0);
    if (v >= 23) u4(0);
    u1(1).monitorTimes(4, 80).u4(3).id(0);
    if (v >= 22) {
      s8(0xABCD);
    } else {
      id(0xABCD);  // before version 22 an identity stands for the monitor
    }
    u1(0).u1(0);  // not raw; the last object monitor
    return finish();
  }

  Bytes finish() {
    u1(0);  // no raw monitors
    if (v >= 13 && v <= 29) u4(1).u4(7).str("probe");
    if (v >= 15) u4(1).id(0x1002).id(0).s8(-20);
    if (v >= 23) u4(1000).u4(2000);
    if (v >= 30 && v <= 35) u4(0);
    return b;
  }

  int v;
  Bytes b;
};

// Where a version keeps the CPU section among the bodies.
int cpuIndex(int version) { return version <= 18 ? 1 : version <= 26 ? 2 : 3; }

class CpuSectionReader : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir = makeTempDir("cpusection");
    ASSERT_FALSE(dir.empty());
    setenv("TMPDIR", dir.c_str(), 1);
  }

  int load(int version, const Bytes& body) {
    StreamBuilder builder = StreamBuilder::emptySnapshot(static_cast<uint32_t>(version));
    builder.body(cpuIndex(version)) = body;
    const std::string path = dir + "/s" + std::to_string(files++) + ".kms";
    EXPECT_TRUE(writeGzip(path, builder.build()));
    session.reset(new SnapshotProfilingSession());
    InflatedFileDataReader reader(path.c_str());
    return session->read(&reader, 2, nullptr);
  }
  CpuProfilingSession* cpu() { return session->getCpuProfilingSession(); }

  std::string dir;
  int files = 0;
  std::unique_ptr<SnapshotProfilingSession> session;
};

TEST_P(CpuSectionReader, ReadsAsTheVersionTableSays) {
  const int v = GetParam();
  ASSERT_EQ(load(v, CpuSection(v).full()), v);
  std::vector<ThreadManager*>& threads = cpu()->getThreadManagers();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_STREQ(threads[0]->getThreadDesc()->getThreadName(), "alpha");
  EXPECT_STREQ(threads[1]->getThreadDesc()->getThreadName(), "beta");
  EXPECT_EQ(threads[0]->getLastCpuTime(), 999);
  EXPECT_EQ(threads[0]->getMonitorTimeValues()->getBlockingTime(), 40);
  EXPECT_EQ(threads[0]->getStackTraces().size(), v >= 22 ? 1u : 0u);
  EXPECT_EQ(threads[0]->getThreadDesc()->getJavaThreadId(), v >= 36 ? 77 : 0);
  if (v >= 19) {
    // Merged into the views' tree, then kept only in the swap file.
    for (ThreadManager* t : threads) {
      EXPECT_TRUE(t->isStored());
      EXPECT_EQ(t->getCallStackTree(false, false), nullptr);
    }
    ASSERT_NE(cpu()->getTreeRequest().getMergedTree(), nullptr);
    EXPECT_EQ(cpu()->getTreeRequest().getMergedTree()->getValue(), 500);
  } else {
    EXPECT_FALSE(threads[0]->isStored());
    ASSERT_NE(threads[0]->getCallStackTree(false, false), nullptr);
    EXPECT_EQ(threads[0]->getCallStackTree(false, false)->getValue(), 300);
    EXPECT_EQ(cpu()->getTreeRequest().getMergedTree(), nullptr);
  }
  // Both identities of a record lead to it.
  ASSERT_EQ(cpu()->getMonitorEntries().size(), 1u);
  const MonitorEntry* entry = cpu()->getMonitorEntries()[0];
  EXPECT_EQ(entry->threadManager, threads[0]);
  EXPECT_EQ(entry->ownerThreadManager, threads[1]);
  EXPECT_EQ(entry->duration, 1500);
  LiveMonitorManager* monitor = cpu()->getMonitorManagers(false)->get(reinterpret_cast<void*>(3));
  ASSERT_NE(monitor, nullptr) << "monitors are found by display id";
  EXPECT_EQ(monitor->getMonitorTimeValues()->getBlockingTime(), 80);
  if (v >= 22) {
    EXPECT_EQ(monitor->getMonitorId(), 0xABCD);
  }
  if (v >= 15) {
    ASSERT_NE(cpu()->getTraces(), nullptr);
    ASSERT_EQ(cpu()->getTraces()->size(), 1u);
    EXPECT_EQ((*cpu()->getTraces())[0].getThreadManager(), threads[1]);
    EXPECT_EQ((*cpu()->getTraces())[0].getTime(), -20);
  } else {
    EXPECT_EQ(cpu()->getTraces(), nullptr);
  }
  EXPECT_EQ(cpu()->getBlockThreshold(), v >= 23 ? 1000 : 0);
  EXPECT_EQ(cpu()->getWaitThreshold(), v >= 23 ? 2000 : 0);
}

TEST_P(CpuSectionReader, ACutSectionKeepsWhatWasWholeAndTheRestOfTheSnapshotLoads) {
  const int v = GetParam();
  const Bytes whole = CpuSection(v).full();
  for (size_t cut : {size_t(1), size_t(9), whole.size() / 3, whole.size() / 2, whole.size() - 3}) {
    const Bytes body(whole.begin(), whole.begin() + static_cast<long>(cut));
    EXPECT_EQ(load(v, body), v) << "cut at " << cut;
    EXPECT_LE(cpu()->getThreadManagers().size(), 2u);
  }
}

// Records read from the stream stay alive until the end of the load, when
// the reader patches the identities it deferred into them: a monitor record
// whose display id a later one takes, and a record cut short.
TEST_F(CpuSectionReader, MonitorRecordsOutliveTheLoadThatPatchesThem) {
  CpuSection section(37);
  section.u4(0).u1(0).u4(1).u1(0).u4(0).u4(0).u4(0);
  section.u1(1).monitorTimes(1, 10).u4(3).id(0x5151).s8(1).u1(0);
  section.u1(1).monitorTimes(2, 20).u4(3).id(0x5151).s8(2).u1(0);
  const Bytes whole = section.finish();
  ASSERT_EQ(load(37, whole), 37);
  LiveMonitorManager* monitor = cpu()->getMonitorManagers(false)->get(reinterpret_cast<void*>(3));
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->getMonitorTimeValues()->getBlockingTime(), 20);
  EXPECT_EQ(monitor->getClassData(), nullptr) << "an unknown class stays unknown";

  CpuSection cut(37);
  cut.u4(0).u1(0).u4(1).u1(0).u4(0).u4(0).u4(0);
  cut.u1(1).monitorTimes(1, 10).u4(3).id(0x5151);
  EXPECT_EQ(load(37, cut.b), 37);
}

std::string versionName(const ::testing::TestParamInfo<int>& info) { return "v" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(Versions, CpuSectionReader, ::testing::Values(14, 18, 19, 22, 23, 29, 30, 32, 33, 36, 37),
                         versionName);

class CpuSectionCounts : public CpuSectionReader {};

// Counts of 2^31 and more in every counted place end the read at once.
TEST_F(CpuSectionCounts, CountsThatNoSectionCanHoldEndTheReadAtOnce) {
  for (uint32_t huge : {0x80000000u, 0x7fffffffu, 0xffffffffu}) {
    CpuSection threads(32);
    threads.u1(0).u4(1).u4(huge);
    EXPECT_EQ(load(32, threads.b), 32);
    EXPECT_TRUE(cpu()->getThreadManagers().empty());

    CpuSection entries(37);
    entries.u4(0).u1(0).u4(1).u1(0).u4(huge);
    EXPECT_EQ(load(37, entries.b), 37);
    EXPECT_TRUE(cpu()->getMonitorEntries().empty());

    CpuSection traces(37);
    traces.u4(0).u1(0).u4(1).u1(0).u4(0).u4(0).u4(0).u1(0).u1(0).u4(huge);
    EXPECT_EQ(load(37, traces.b), 37);
    EXPECT_TRUE(cpu()->getTraces() == nullptr || cpu()->getTraces()->empty());

    CpuSection probes(37);
    probes.u4(huge);
    EXPECT_EQ(load(37, probes.b), 37);
  }
}

}  // namespace
}  // namespace snapshottest
