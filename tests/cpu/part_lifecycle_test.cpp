// The live CPU part driven directly: its swap file, which threads it hides,
// how a new thread's record is prepared, how it finds a thread's record,
// the data reset, the CPU recording switch and command 38 without a Java half.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "CpuPartFixture.h"
#include "frontend/Wire.h"
#include "shared/AgentSwitches.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveSamplerSession.h"
#include "shared/ThreadDesc.h"
#include "standins/Jvm.h"

namespace {

using cputest::CpuPartTest;

// A null path counts as a missing file, so the result of getDeadThreadsFileName could be passed
// straight in.
bool exists(const char* path) {
  struct stat info;
  return path != nullptr && stat(path, &info) == 0;
}

class CpuPartLifecycleTest : public CpuPartTest {};

TEST_F(CpuPartLifecycleTest, TheSwapFileLivesUntilTheTempFilesAreDeleted) {
  // The name is copied because the part gives it up on deletion, and the file's absence still has
  // to be checked afterwards.
  const std::string path = cpu_->getDeadThreadsFileName();
  EXPECT_NE(path.find("/kdc"), std::string::npos);
  EXPECT_TRUE(exists(path.c_str()));
  ASSERT_NE(cpu_->getDeadThreadsFile(), nullptr);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Only the owner may read or write the swap file; the mask leaves the permission bits without
  // the file type.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  cpu_->deleteTempFile();
  EXPECT_FALSE(exists(path.c_str()));
  EXPECT_EQ(cpu_->getDeadThreadsFile(), nullptr);
  cpu_->deleteTempFile();  // a second call has nothing left to do
  EXPECT_EQ(cpu_->getDeadThreadsFileName(), nullptr);
}

TEST_F(CpuPartLifecycleTest, TheProbeFileIsMadeOnceAndEmptiedForEveryUse) {
  // The part hands the probe file's name to Java as a byte array, so this test needs an
  // environment of a running VM.
  JNIEnv* env = standins::attach();
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(cpu_->getProbeTmpFileArray(), nullptr);
  cpu_->prepareTempFileArray(env);
  jbyteArray array = cpu_->getProbeTmpFileArray();
  ASSERT_NE(array, nullptr);
  // The array carries no terminator, so the string is sized from the array length before the bytes
  // are copied in.
  std::string path(static_cast<size_t>(env->GetArrayLength(array)), '\0');
  env->GetByteArrayRegion(array, 0, env->GetArrayLength(array), reinterpret_cast<jbyte*>(&path[0]));
  EXPECT_NE(path.find("/kmd"), std::string::npos);
  EXPECT_EQ(path.find('\0'), std::string::npos);  // the name's bytes without terminator
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The Java half fills it; the next use empties it under the same name.
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fputs("payload", out);
  fclose(out);
  cpu_->prepareTempFileArray(env);
  // The same array reference shows that the name was reused and not just made again with equal
  // bytes.
  EXPECT_EQ(cpu_->getProbeTmpFileArray(), array);
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The 7 bytes of payload are gone: preparing truncates an existing file instead of appending to
  // it.
  EXPECT_EQ(info.st_size, 0);
  cpu_->deleteTempFile();
  EXPECT_FALSE(exists(path.c_str()));
  cpu_->deleteTempFile();  // removing it again is harmless
  cpu_->prepareTempFileArray(env);  // made anew when it went missing
  EXPECT_TRUE(exists(path.c_str()));
  cpu_->deleteTempFile();
  standins::expectNoVmWarnings();
}

TEST_F(CpuPartLifecycleTest, DestroyingThePartRemovesItsFileAndFreesItsRecords) {
  thread("a");
  thread("b");
  // The name must be copied now, since cpu_ may not be used once the session is gone.
  const std::string path = cpu_->getDeadThreadsFileName();
  // Ending the session also destroys the part, which takes its thread records and its swap file
  // with it.
  session_.reset();  // under AddressSanitizer: no leak, no double free
  EXPECT_FALSE(exists(path.c_str()));
  // The static pointer is cleared as well, so code that goes through it can tell that no part is
  // live.
  EXPECT_EQ(LiveCpuProfilingHelper::liveCpuProfilingSession, nullptr);
}

TEST_F(CpuPartLifecycleTest, ThePartPublishesItselfAndTakesTheCollectionMethod) {
  EXPECT_EQ(LiveCpuProfilingHelper::liveCpuProfilingSession, cpu_);
  EXPECT_EQ(cpu_->getCollectionMethod(), 2);
  EXPECT_TRUE(LiveCpuProfilingHelper::instrumentationRecord);
  EXPECT_TRUE(cpu_->hasNoCpuData());
  // The restart builds the session again with the changed configuration. Type 3 is sampling, where
  // threads don't record times themselves, so the flag starts out false.
  restart([](SessionConfig* config) { config->instrumentationType = 3; });
  EXPECT_EQ(cpu_->getCollectionMethod(), 3);
  EXPECT_FALSE(LiveCpuProfilingHelper::instrumentationRecord);
}

// The agent's name prefix is tested without regard to case and hides a thread even when system
// threads are shown. The other names must match exactly, some only on one kind of VM, and like the
// system group they give way when system threads are shown.
TEST(HiddenThreads, AgentThreadsAndTheVmsSystemThreadsAreHidden) {
  struct Case {
    const char* name;
    const char* group;
    bool showSystem;
    bool showAgent;
    bool ibm;
    bool jrockit;
    bool hidden;
  } cases[] = {
      {"_kelmorant_native_comm", "system", false, false, false, false, true},
      {"_KELMORANT_Worker", "main", true, false, false, false, true},  // case-insensitive, system shown
      {"_Kelmorant", "main", false, false, false, false, true},
      {"kelmorant_worker", "main", false, false, false, false, false},  // no leading underscore
      {"_kelmoran", "main", false, false, false, false, false},         // shorter than the prefix
      {"_kelmorant_x", "main", false, true, false, false, false},       // kelmorant-threads
      {"system", "main", false, false, false, false, false},
      {"worker", "system", false, false, false, false, true},
      {"worker", "system", true, false, false, false, false},
      {"DestroyJavaVM", "main", false, false, false, false, true},
      {"AWT-Shutdown", "main", false, false, false, false, true},
      {"AWT-Shutdown2", "main", false, false, false, false, false},
      {"Attach API Listener", "main", false, false, false, false, false},
      {"Attach API Listener", "main", false, false, true, false, true},
      {"attach api Listener", "main", false, false, true, false, false},
      {"MemoryPoolMXBean notification dispatcher", "main", false, false, true, false, true},
      {"JFR request timer", "main", false, false, false, true, true},
      {"JFR request timer", "main", true, false, false, true, false},
      {"attached", "main", false, false, true, false, false},
      {nullptr, nullptr, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // showSystem is passed as an argument, but the other three conditions are globals and must be
    // set again for each row, or a row would inherit them from the one before.
    g_showKelmorantThreads = c.showAgent;
    g_ibm = c.ibm;
    g_jrockit = c.jrockit;
    EXPECT_EQ(LiveCpuProfilingHelper::isHiddenThread(c.name, c.group, c.showSystem), c.hidden)
        << (c.name != nullptr ? c.name : "(null)") << " in " << (c.group != nullptr ? c.group : "(null)");
  }
  // The globals outlive this test, so they go back to false for the tests that follow.
  g_showKelmorantThreads = g_ibm = g_jrockit = false;
}

class ThreadRecordsTest : public CpuPartTest {};

TEST_F(ThreadRecordsTest, APreparedThreadIsDescribedAndCounted) {
  // The count is static and may not start at 0, so the test compares against its value on entry.
  const int alive = LiveCpuProfilingHelper::numThreadsAlive;
  LiveCpuProfilingHelper::recordMethodStatistics = false;
  LiveThreadManager* t = thread("worker", "pool");
  ASSERT_NE(t->getThreadDesc(), nullptr);
  EXPECT_STREQ(t->getThreadDesc()->getThreadName(), "worker");
  EXPECT_STREQ(t->getThreadDesc()->getGroupName(), "pool");
  // A thread without a parent gets an empty string, not null.
  EXPECT_STREQ(t->getThreadDesc()->getParentName(), "");
  // Description and manager point at each other.
  EXPECT_EQ(t->getThreadDesc()->getThreadManager(), static_cast<ThreadManager*>(t));
  EXPECT_FALSE(t->getIgnored());
  thread("_kelmorant_x");  // hidden threads count too
  EXPECT_EQ(LiveCpuProfilingHelper::numThreadsAlive, alive + 2);
}

TEST_F(ThreadRecordsTest, TheFirstShownThreadFixesTheVmStartTime) {
  // -1 stands for a start time that isn't set yet.
  ASSERT_EQ(session_->getVmStartTime(), -1);
  LiveThreadManager* hidden = thread("_kelmorant_x");
  // A hidden thread leaves the start time unset, so the agent's own threads can't fix it before an
  // application thread appears.
  EXPECT_EQ(session_->getVmStartTime(), -1);
  LiveThreadManager* first = thread("first");
  EXPECT_EQ(session_->getVmStartTime(), first->getThreadDesc()->getThreadStartTime());
  thread("second");
  // Once set, the value stays: the second shown thread doesn't replace it.
  EXPECT_EQ(session_->getVmStartTime(), first->getThreadDesc()->getThreadStartTime());
  EXPECT_TRUE(hidden->getIgnored());
}

TEST_F(ThreadRecordsTest, AThreadIsFoundByItsHandleWhileItLives) {
  LiveThreadManager* a = thread("a");
  LiveThreadManager* b = thread("b");
  EXPECT_EQ(cpu_->getThreadManager(b->getThreadHandle(), false, true), b);
  EXPECT_EQ(cpu_->getThreadManager(a->getThreadHandle(), true, false), a);
  JNIEnv* unknown = reinterpret_cast<JNIEnv*>(0x9999);
  EXPECT_EQ(cpu_->getThreadManager(unknown, false, false), nullptr);
  // The second argument asks for the default manager when the handle is unknown; with false the
  // same lookup gives null.
  EXPECT_EQ(cpu_->getThreadManager(unknown, true, false), cpu_->getDefaultThreadManager());
  a->setIsDead(nullptr);
  // The record of a dead thread still exists but is no longer found by handle, so a later thread
  // with the same handle can't be taken for it.
  EXPECT_EQ(cpu_->getThreadManager(a->getThreadHandle(), false, true), nullptr);
}

TEST_F(ThreadRecordsTest, WithoutTheVmInterfaceAThreadGetsItsRecordOnFirstSight) {
  JVMPI_Interface* saved = g_profilingInterface;
  // Without the interface the lookup can't get a record from the VM and falls back to making one
  // itself.
  g_profilingInterface = nullptr;
  LiveCpuProfilingHelper::instrumentationRecord = true;
  // The handle is a made-up value that serves as a key.
  JNIEnv* handle = reinterpret_cast<JNIEnv*>(0x4440);
  LiveThreadManager* first = cpu_->getThreadManager(handle, false, false);
  LiveThreadManager* again = cpu_->getThreadManager(handle, false, false);
  // The interface is restored before the first ASSERT, because a failing ASSERT leaves the
  // function at once and would keep it null for later tests.
  g_profilingInterface = saved;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, again);
  // The new record takes over the current global time recording switch, set to true above.
  EXPECT_TRUE(first->getInstrumentationRecord());
  EXPECT_EQ(first->getThreadHandle(), handle);
  // Two lookups, one record: the second call found what the first one had made.
  ASSERT_EQ(cpu_->getThreadManagers().size(), 1u);
  EXPECT_EQ(cpu_->getThreadManagers()[0], static_cast<ThreadManager*>(first));
}

TEST_F(ThreadRecordsTest, EndedThreadsAreHiddenWithTheirTreesKept) {
  LiveThreadManager* ended = thread("ended");
  LiveThreadManager* running = thread("running");
  // The ended thread needs a recorded call first, so that the last check has a child node to find.
  ended->methodEntry(nullptr, m("a"), 0, 0, true, true);
  ended->setIsDead(nullptr);
  // Only threads already marked dead are hidden; their call trees aren't freed.
  cpu_->ignoreEndedThreads(nullptr);
  EXPECT_TRUE(ended->getIgnored());
  EXPECT_FALSE(running->getIgnored());
  EXPECT_NE(ended->getCallStackTree(false, false)->getFirstChild(), nullptr);
}

// The recording switch is static, so it is turned off before and after each test and none depends
// on the one before.
class CpuSwitchTest : public CpuPartTest {
 protected:
  CpuSwitchTest() { LiveCpuProfilingHelper::cpuRecording = false; }
  ~CpuSwitchTest() override { LiveCpuProfilingHelper::cpuRecording = false; }
  // Command 38 with the payload, served without a Java half.
  void command38(const std::vector<uint8_t>& payload) {
    // The payload is one byte for on or off, a four-byte count and that many four-byte values.
    ByteArrayDataReader in(reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()));
    cpu_->handleCmdSetRecordCpu(&in);
  }
};

TEST_F(CpuSwitchTest, SwitchingOnMarksNewDataAndSetsEveryThreadsTimeRecording) {
  LiveThreadManager* t = thread("t");
  // The flag starts out as the opposite of what is expected, so the change must come from the
  // switch.
  t->setInstrumentationRecord(false);
  LiveCpuProfilingHelper::newCpuData = false;
  cpu_->setCpuRecord(true, false, nullptr);
  EXPECT_TRUE(LiveCpuProfilingHelper::cpuRecording);
  EXPECT_TRUE(LiveCpuProfilingHelper::hasNewCpuData());
  EXPECT_FALSE(LiveCpuProfilingHelper::hasNewCpuData());  // read and cleared
  EXPECT_FALSE(cpu_->hasNoCpuData());
  EXPECT_TRUE(t->getInstrumentationRecord());
  // The default manager has to be switched too, since it stands in for threads with unknown
  // handles.
  EXPECT_TRUE(cpu_->getDefaultThreadManager()->getInstrumentationRecord());
  cpu_->setCpuRecord(false, true, nullptr);
  EXPECT_FALSE(t->getInstrumentationRecord());
  EXPECT_FALSE(LiveCpuProfilingHelper::instrumentationRecord);
  EXPECT_FALSE(cpu_->hasNoCpuData());  // once recorded, always
}

TEST_F(CpuSwitchTest, InSamplingTheSamplerRecordsTimesAndNoThreadFlagChanges) {
  restart([](SessionConfig* config) { config->instrumentationType = 3; });
  session_->addSampler();
  LiveThreadManager* t = thread("t");
  t->setInstrumentationRecord(false);
  cpu_->setCpuRecord(true, false, nullptr);
  // In sampling the switch reaches the sampler session alone; the flag of the thread and the
  // global one stay false although recording is on.
  EXPECT_FALSE(t->getInstrumentationRecord());
  EXPECT_FALSE(LiveCpuProfilingHelper::instrumentationRecord);
  EXPECT_TRUE(session_->getLiveSamplerSession()->isRecordTimes());
  cpu_->setCpuRecord(false, false, nullptr);
  EXPECT_FALSE(session_->getLiveSamplerSession()->isRecordTimes());
}

TEST_F(CpuSwitchTest, AResetClearsEveryThreadAndADataResetOnlyTheShownOnes) {
  LiveThreadManager* shown = thread("shown");
  LiveThreadManager* hidden = thread("_kelmorant_hidden");
  // The data reset passes over hidden threads, which is why the hidden one is marked only by the
  // full reset below.
  cpu_->resetData(nullptr);
  EXPECT_TRUE(shown->isCleared());
  EXPECT_FALSE(hidden->isCleared());
  // The flag is lowered first, so that the later check shows the full reset raised it.
  LiveCpuProfilingHelper::cpuDataReset = false;
  cpu_->reset(nullptr, nullptr);
  EXPECT_TRUE(hidden->isCleared());
  EXPECT_TRUE(LiveCpuProfilingHelper::isCpuDataReset());
  LiveCpuProfilingHelper::cpuDataReset = false;
}

TEST_F(CpuSwitchTest, ACommandToSwitchOnClearsTheRecordedTreesOnlyWhenRecordingWasOff) {
  LiveThreadManager* t = thread("t");
  t->methodEntry(nullptr, m("a"), 0, 0, true, true);
  clocks_.advance(10);
  t->methodExit(nullptr, m("a"), 0, true);
  command38(frontend::WireWriter().u1(1).u4(0).bytes());
  EXPECT_TRUE(LiveCpuProfilingHelper::cpuRecording);
  // Clearing only marks the tree; the old counts stay in the nodes until the thread's next event.
  EXPECT_TRUE(t->isCleared());
  t->methodEntry(nullptr, m("b"), 0, 0, true, true);  // the next event zeroes the tree
  // The pairs are calls and time. Node a stays in the tree, but its one call and its 10 units are
  // back to 0, and b has the one call made after the reset.
  EXPECT_EQ(cputest::render(t->getCallStackTree(false, false)), "root(0,0)[b(1,0) a(0,0)]");
  // This command carries one value, 7. Recording is already on, so the thread isn't marked again
  // and the call of b survives.
  command38(frontend::WireWriter().u1(1).u4(1).u4(7).bytes());  // already on: no reset
  EXPECT_FALSE(t->isCleared());
  command38(frontend::WireWriter().u1(0).u4(0).bytes());
  EXPECT_FALSE(LiveCpuProfilingHelper::cpuRecording);
}

TEST_F(CpuSwitchTest, ACutCommandSwitchesRecordingOffAndAnOverlongCountEndsAtThePayloadsEnd) {
  cpu_->setCpuRecord(true, false, nullptr);
  // With an empty payload the on/off byte reads as 0, so the command turns recording off.
  command38({});
  EXPECT_FALSE(LiveCpuProfilingHelper::cpuRecording);
  cpu_->setCpuRecord(true, false, nullptr);
  // The count promises 2147483647 values but only one follows. Reading stops where the payload
  // ends, and the switch itself still takes effect.
  command38(frontend::WireWriter().u1(1).u4(0x7fffffff).u4(1).bytes());
  EXPECT_TRUE(LiveCpuProfilingHelper::cpuRecording);
}

TEST_F(CpuSwitchTest, ASamplingPeriodOfZeroIsTakenAsOne) {
  // A period of 0 is raised to 1 both here and in setPeriod, so code that divides by the period
  // never meets a zero.
  LiveSamplerSession sampler(session_.get(), 0);
  EXPECT_EQ(sampler.getPeriod(), 1);
  // The interval counts passes, not milliseconds: 200 passes of 1 ms come to 200 ms between two
  // looks at the thread states.
  EXPECT_EQ(sampler.getStatusPassInterval(), 200);  // thread states every 200 passes of 1 ms
  sampler.setPeriod(20);
  EXPECT_EQ(sampler.getPeriod(), 20);
  sampler.setPeriod(0);
  EXPECT_EQ(sampler.getPeriod(), 1);
}

TEST_F(CpuSwitchTest, WithoutAutoTunedMethodsTheReportIsOneZeroByte) {
  CharVectorDataWriter out(nullptr, nullptr);
  // An empty report is still one byte long, so the receiving side gets an explicit nothing instead
  // of no data.
  cpu_->writeNewAutoTuneMethods(&out);
  out.flush();
  EXPECT_EQ(out.getBytes(), std::vector<char>({0}));
}

}  // namespace
