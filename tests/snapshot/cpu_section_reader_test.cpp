// The CPU section read back in-process from hand-made streams of the format
// versions where it changed: thread records with their trees (kept in memory
// up to version 18, merged and moved to the swap file from 19 on), monitor
// entries and records, call traces and thresholds; cut sections and counts
// that no section can hold end the read at once.
#include <gtest/gtest.h>

#include <string>

#include "CpuSectionBytes.h"
#include "StreamBuilder.h"
#include "shared/CallStackTree.h"
#include "shared/CpuProfilingSession.h"
#include "shared/LiveMonitorManager.h"
#include "shared/MonitorEntry.h"
#include "shared/SnapshotProfilingSession.h"
#include "shared/ThreadDesc.h"
#include "shared/ThreadManager.h"
#include "shared/Trace.h"

namespace snapshottest {
namespace {

class CpuSectionReader : public ::testing::TestWithParam<int>, public CpuSectionLoads {
 protected:
  void SetUp() override { ASSERT_TRUE(makeFolder("cpusection")); }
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

// Every counted place of the section, each followed by what would be a
// trace and the thresholds, which stay unread when the count ends the
// section: read on, those bytes would be taken for other fields.
struct CountedPlace {
  const char* name;
  int version;
  // The section up to and including the count.
  Bytes (*upToCount)(uint32_t count);
};

const CountedPlace kCountedPlaces[] = {
    {"ThreadRecords", 32, [](uint32_t n) { return CpuSection(32).u1(0).u4(1).u4(n).b; }},
    {"MonitorHistory", 37, [](uint32_t n) { return CpuSection(37).u4(0).u1(0).u4(1).u1(0).u4(n).b; }},
    {"CurrentMonitorEntries", 37,
     [](uint32_t n) { return CpuSection(37).u4(0).u1(0).u4(1).u1(0).u4(0).u4(n).b; }},
    {"MonitorEntriesToBeRecorded", 37,
     [](uint32_t n) { return CpuSection(37).u4(0).u1(0).u4(1).u1(0).u4(0).u4(0).u4(n).b; }},
    {"LegacyProbes", 29,
     [](uint32_t n) { return CpuSection(29).u1(0).u4(1).u4(0).u4(0).u4(0).u4(0).u1(0).u1(0).u4(n).b; }},
    {"TrailingProbeDescriptions", 30, [](uint32_t n) {
       return CpuSection(30).u1(0).u4(1).u4(0).u4(0).u4(0).u4(0).u1(0).u1(0).u4(0).u4(1000).u4(2000).u4(n).b;
     }},
};

class CpuSectionCountedPlaces : public ::testing::TestWithParam<CountedPlace>, public CpuSectionLoads {
 protected:
  void SetUp() override { ASSERT_TRUE(makeFolder("cpucounts")); }
};

TEST_P(CpuSectionCountedPlaces, ACountNoSectionCanHoldEndsTheReadAtOnce) {
  const CountedPlace& place = GetParam();
  for (uint32_t huge : {0x80000000u, 0x7fffffffu, 0xffffffffu}) {
    CpuSection section(place.version);
    section.b = place.upToCount(huge);
    // What would follow a list that ended: a trace and the thresholds.
    section.u4(1).id(0).id(0).s8(5).u4(111).u4(222);
    EXPECT_EQ(load(place.version, section.b), place.version) << huge;
    EXPECT_TRUE(cpu()->getThreadManagers().empty());
    EXPECT_TRUE(cpu()->getMonitorEntries().empty());
    EXPECT_TRUE(cpu()->getCurrentMonitorEntries().empty());
    EXPECT_TRUE(cpu()->getToBeRecordedMonitorEntries().empty());
    if (std::string(place.name) != "TrailingProbeDescriptions") {
      EXPECT_NE(cpu()->getBlockThreshold(), 111) << "the section ended at the count";
      EXPECT_TRUE(cpu()->getTraces() == nullptr || cpu()->getTraces()->empty());
    } else {
      EXPECT_EQ(cpu()->getBlockThreshold(), 1000);
    }
  }
}

std::string placeName(const ::testing::TestParamInfo<CountedPlace>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Places, CpuSectionCountedPlaces, ::testing::ValuesIn(kCountedPlaces), placeName);

}  // namespace
}  // namespace snapshottest
