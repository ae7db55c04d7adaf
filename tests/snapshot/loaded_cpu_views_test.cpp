// The CPU views of a loaded snapshot, whose thread trees live in the swap
// file: the trees come back once per set of threads and mode and stay merged
// in the dead-threads tree, so that repeating a request reads nothing more
// from the file; another mode or another set of threads merges them anew.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CpuSectionBytes.h"
#include "frontend/CpuSection.h"
#include "frontend/Wire.h"
#include "frontend/answers/InvocationTree.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/CallStackTree.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/ThreadDesc.h"
#include "shared/ThreadManager.h"

namespace snapshottest {
namespace {

using frontend::InvocationTreeRequest;
using frontend::ThreadStateMode;

class LoadedCpuViews : public ::testing::Test, public CpuSectionLoads {
 protected:
  void SetUp() override {
    ASSERT_TRUE(makeFolder("loadedviews"));
    ASSERT_EQ(load(37, CpuSection(37).full()), 37);
    ASSERT_EQ(threads().size(), 2u);
  }

  std::vector<ThreadManager*>& threads() { return cpu()->getThreadManagers(); }
  uint64_t idOf(ThreadManager* thread) { return reinterpret_cast<uint64_t>(thread); }

  // Command 41 with the whole tree; answers the raw bytes, which must decode.
  std::vector<uint8_t> update(ThreadStateMode mode, std::vector<uint64_t> chosen = {}, bool regenerate = true) {
    InvocationTreeRequest request;
    request.maxLevels = 10000;
    request.view.regenerate = regenerate;
    request.view.mode = mode;
    request.view.threads = std::move(chosen);
    const std::vector<uint8_t> bytes = request.encode();
    ByteArrayDataReader in(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    CharVectorDataWriter out(nullptr, nullptr);
    cpu()->handleCmdInvocationTreeUpdate(&out, &in);
    out.flush();
    const std::vector<char>& raw = out.getBytes();
    std::vector<uint8_t> answer(raw.begin(), raw.end());
    frontend::BufferSource source(answer);
    frontend::WireReader reader(source);
    EXPECT_TRUE(frontend::InvocationTreeAnswer::read(reader).has_value());
    EXPECT_EQ(source.remaining(), 0u);
    return answer;
  }
  long long mergedTime() { return cpu()->getTreeRequest().getMergedTree()->getValue(); }
  long long reads() { return cpu()->getSwapFileReads(); }
  void expectNoTreesInMemory() {
    for (ThreadManager* t : threads()) {
      EXPECT_TRUE(t->isStored());
      EXPECT_EQ(t->getCallStackTree(false, false), nullptr) << t->getThreadDesc()->getThreadName();
    }
  }
};

TEST_F(LoadedCpuViews, ASecondIdenticalRequestReadsNothingMoreFromTheSwapFile) {
  expectNoTreesInMemory();
  EXPECT_EQ(reads(), 0);
  const std::vector<uint8_t> first = update(ThreadStateMode::kRunnable);
  EXPECT_EQ(reads(), 2);
  EXPECT_EQ(mergedTime(), 500);
  expectNoTreesInMemory();

  const std::vector<uint8_t> second = update(ThreadStateMode::kRunnable);
  EXPECT_EQ(reads(), 2) << "the cached dead-threads tree answers";
  EXPECT_EQ(second, first);
  EXPECT_EQ(mergedTime(), 500);

  // Naming every thread is the same set as naming none.
  update(ThreadStateMode::kRunnable, {idOf(threads()[0]), idOf(threads()[1])});
  EXPECT_EQ(reads(), 2);
  expectNoTreesInMemory();
}

TEST_F(LoadedCpuViews, AnotherSetOfThreadsMergesTheTreesAnew) {
  update(ThreadStateMode::kRunnable);
  update(ThreadStateMode::kRunnable, {idOf(threads()[0])});
  EXPECT_EQ(reads(), 3);
  EXPECT_EQ(mergedTime(), 300);
  update(ThreadStateMode::kRunnable, {idOf(threads()[0])});
  EXPECT_EQ(reads(), 3);
  update(ThreadStateMode::kRunnable, {idOf(threads()[1])});
  EXPECT_EQ(reads(), 4);
  EXPECT_EQ(mergedTime(), 200);
  update(ThreadStateMode::kRunnable);
  EXPECT_EQ(reads(), 6);
  EXPECT_EQ(mergedTime(), 500);
  expectNoTreesInMemory();
}

// The threads' times are runnable time; in the waiting mode their nodes,
// without monitor records, contribute nothing.
TEST_F(LoadedCpuViews, AnotherModeMergesTheTreesAnew) {
  update(ThreadStateMode::kRunnable);
  update(ThreadStateMode::kWaiting);
  EXPECT_EQ(reads(), 4);
  EXPECT_EQ(mergedTime(), 0);
  update(ThreadStateMode::kWaiting);
  EXPECT_EQ(reads(), 4);
  update(ThreadStateMode::kRunnable);
  EXPECT_EQ(reads(), 6);
  EXPECT_EQ(mergedTime(), 500);
}

// The dead-threads tree holds the mode's values already: merged into the
// views' tree as they are, the waits of stored threads show in the waiting
// mode, on the first request and from the cache.
TEST_F(LoadedCpuViews, StoredThreadsShowTheirWaitsInTheWaitingMode) {
  CpuSection section(37);
  section.u4(0).u1(0).u4(1);
  section.u1(1).thread(0x1001, 0x2001, "alpha", 300, 40).u1(1).thread(0x1002, 0x2002, "beta", 200, 2).u1(0);
  section.u4(0).u4(0).u4(0).u1(0);
  ASSERT_EQ(load(37, section.finish()), 37);
  update(ThreadStateMode::kWaiting);
  EXPECT_EQ(mergedTime(), 42);
  EXPECT_EQ(cpu()->getTreeRequest().getMergedTree()->getSecondValue(), 2u);
  update(ThreadStateMode::kWaiting);
  EXPECT_EQ(reads(), 2);
  EXPECT_EQ(mergedTime(), 42);
  update(ThreadStateMode::kAll);
  EXPECT_EQ(mergedTime(), 542);
  update(ThreadStateMode::kRunnable);
  EXPECT_EQ(mergedTime(), 500);
}

// A request without regenerate changes the mode without merging; the next
// rebuild in that mode must not take the tree cached in the former one.
TEST_F(LoadedCpuViews, AModeChangedWithoutRebuildingStillRebuildsTheCache) {
  update(ThreadStateMode::kRunnable);
  update(ThreadStateMode::kWaiting, {}, false);
  EXPECT_EQ(reads(), 2);
  update(ThreadStateMode::kWaiting);
  EXPECT_EQ(reads(), 4);
  EXPECT_EQ(mergedTime(), 0);
}

// A CPU data reset clears every thread: the cache goes with it, and the
// cleared threads show empty trees.
TEST_F(LoadedCpuViews, AResetDropsTheCache) {
  update(ThreadStateMode::kRunnable);
  cpu()->resetData(nullptr);
  update(ThreadStateMode::kRunnable);
  EXPECT_EQ(mergedTime(), 0);
  expectNoTreesInMemory();
}

// Written again, the loaded section holds what the stream held: the trees
// from the swap file, each record named by its own identity, the monitor
// entry's threads, the monitor record, the trace and the thresholds; the
// trees go back to the swap file afterwards.
TEST_F(LoadedCpuViews, WrittenAgainTheSectionHoldsTheSameRecords) {
  update(ThreadStateMode::kRunnable);
  const long long readsBefore = reads();
  CharVectorDataWriter out(nullptr, nullptr);
  cpu()->writeWithoutMonitors(&out);
  cpu()->write(&out);
  out.flush();
  const std::vector<uint8_t> bytes(out.getBytes().begin(), out.getBytes().end());
  EXPECT_EQ(reads(), readsBefore + 2);
  expectNoTreesInMemory();

  frontend::BufferSource source(bytes);
  frontend::WireReader reader(source);
  std::optional<frontend::CpuSectionRecord> section = frontend::CpuSectionRecord::read(reader);
  ASSERT_TRUE(section);
  EXPECT_EQ(source.remaining(), 0u);
  EXPECT_FALSE(section->noCpuData);
  EXPECT_EQ(section->collectionMethod, 1u);
  ASSERT_EQ(section->threads.size(), 2u);
  const char* names[] = {"alpha", "beta"};
  const int64_t times[] = {300, 200};
  for (size_t i = 0; i < 2; ++i) {
    const frontend::SectionThreadRecord& t = section->threads[i];
    EXPECT_EQ(t.id, idOf(threads()[i]));
    EXPECT_EQ(t.description.id, idOf(threads()[i]));
    EXPECT_EQ(t.description.name, names[i]);
    EXPECT_EQ(t.description.javaId, 77);
    EXPECT_EQ(t.callTree.time, times[i]) << "the tree read back from the swap file";
    EXPECT_EQ(t.callTree.count, 1u);
    EXPECT_FALSE(t.annotationTree);
    EXPECT_EQ(t.lastCpuTime, 999);
    EXPECT_EQ(t.totals.blockingCount, 2u);
    EXPECT_EQ(t.totals.blockingTime, 40);
    ASSERT_EQ(t.dumps.size(), 1u);
    EXPECT_EQ(t.dumps[0].time, 50);
  }
  ASSERT_EQ(section->history.size(), 1u);
  const frontend::SectionMonitorEntry& entry = section->history[0];
  EXPECT_EQ(entry.type, 1u);
  EXPECT_EQ(entry.start, 10);
  EXPECT_EQ(entry.displayId, 3u);
  EXPECT_EQ(entry.duration, 1500u);
  EXPECT_EQ(entry.thread, idOf(threads()[0])) << "the description's identity led to the record";
  EXPECT_EQ(entry.owner, idOf(threads()[1]));
  ASSERT_EQ(section->objectMonitors.size(), 1u);
  EXPECT_EQ(section->objectMonitors[0].displayId, 3u);
  EXPECT_EQ(section->objectMonitors[0].monitorId, 0xABCD);
  EXPECT_EQ(section->objectMonitors[0].totals.blockingTime, 80);
  EXPECT_TRUE(section->rawMonitors.empty());
  ASSERT_EQ(section->traces.size(), 1u);
  EXPECT_EQ(section->traces[0].thread, idOf(threads()[1]));
  EXPECT_EQ(section->traces[0].time, -20);
  EXPECT_EQ(section->blockThreshold, 1000u);
  EXPECT_EQ(section->waitThreshold, 2000u);
}

}  // namespace
}  // namespace snapshottest
