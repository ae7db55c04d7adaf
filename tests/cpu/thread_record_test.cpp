// The recorded data of a thread: its trees and the cleared mark, the thread
// description's names and creation stack, the stack traces of thread dumps
// and the call tracer's entries in their wire form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CpuTestSupport.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/FileDataReader.h"
#include "shared/FileDataWriter.h"
#include "shared/ThreadDesc.h"
#include "shared/ThreadManager.h"
#include "shared/Trace.h"

namespace {

using cputest::Methods;
using cputest::path;
using cputest::render;

std::vector<unsigned char> bytesOf(CharVectorDataWriter& out) {
  out.flush();
  return std::vector<unsigned char>(out.getBytes().begin(), out.getBytes().end());
}

// Ids travel as the raw pointer value, in the machine's own byte order and pointer size, so the
// expected bytes have to be built at run time. The other numbers in these streams have a fixed
// width with the high byte first.
void appendId(std::vector<unsigned char>& bytes, const void* id) {
  unsigned char raw[sizeof(id)];
  std::memcpy(raw, &id, sizeof(id));
  bytes.insert(bytes.end(), raw, raw + sizeof(id));
}

TEST(ThreadRecord, TreesAndTheClearedMark) {
  ThreadManager thread;
  CallStackTree* tree = thread.getCallStackTree(false, false);
  CallStackTree* annotations = thread.getCallStackTree(false, true);
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(annotations, nullptr);
  EXPECT_NE(tree, annotations);
  EXPECT_EQ(tree->getMethodDesc(), nullptr);
  EXPECT_EQ(tree->getParent(), nullptr);
  EXPECT_EQ(thread.getLastCpuTime(), -1);
  EXPECT_EQ(thread.getDeadThreadsOffset(), -1);
  EXPECT_FALSE(thread.getIgnored());

  // Clearing doesn't throw the trees away. A caller that passes true as the first argument now
  // gets the shared empty tree, while one that passes false still reaches the same nodes as
  // before.
  thread.clear();
  EXPECT_EQ(thread.getCallStackTree(true, false), ThreadManager::s_emptyCallStackTree);
  EXPECT_EQ(thread.getCallStackTree(true, true), ThreadManager::s_emptyCallStackTree);
  EXPECT_EQ(thread.getCallStackTree(false, false), tree);
  EXPECT_EQ(thread.getCallStackTree(false, true), annotations);
}

TEST(ThreadRecord, MonitorUsageStatsKeepTheAnnotationId) {
  ThreadManager thread;
  thread.getMonitorTimeValues()->addBlockingEvent(10, 1);
  thread.getMonitorTimeValues()->setAnnotationId(3);
  // The record is reset in place and handed back, so pointers to it stay valid. The blocking time
  // goes, but the annotation id 3 has to survive.
  MonitorTimeValues* cleared = thread.clearMonitorUsageStats();
  EXPECT_EQ(cleared, thread.getMonitorTimeValues());
  EXPECT_TRUE(cleared->isEmpty());
  EXPECT_EQ(cleared->getBlockingTime(), 0);
  EXPECT_EQ(cleared->getAnnotationId(), 3);
}

TEST(ThreadRecord, StackTracesOnTheWire) {
  ThreadManager thread;
  {
    CharVectorDataWriter out(nullptr, nullptr);
    thread.writeStackTraces(&out, false);
    // Without any traces the stream is just the end mark, a single 0.
    EXPECT_EQ(bytesOf(out), std::vector<unsigned char>({0}));
  }
  int a = 0;
  int b = 0;
  thread.addStackTrace(new ThreadManager::StackTrace{0x0102030405LL, {{&a, 7}, {&b, 0x1234}}});
  thread.addStackTrace(new ThreadManager::StackTrace{9, {}});
  // Each trace opens with 1, then its number in eight bytes: 0x0102030405 becomes 0, 0, 0, 1, 2,
  // 3, 4, 5. Each frame again opens with 1, followed by the id and a two-byte number, so 7 is 0,
  // 7. A 0 ends the frames of a trace, and a last 0 ends the traces. The second trace has no
  // frames, so both zeros directly follow its 9.
  std::vector<unsigned char> expected = {1, 0, 0, 0, 1, 2, 3, 4, 5, 1};
  appendId(expected, &a);
  expected.insert(expected.end(), {0, 7, 1});
  appendId(expected, &b);
  expected.insert(expected.end(), {0x12, 0x34, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0});
  {
    CharVectorDataWriter out(nullptr, nullptr);
    thread.writeStackTraces(&out, false);
    EXPECT_EQ(bytesOf(out), expected);
    EXPECT_EQ(thread.getStackTraces().size(), 2u);
  }
  {
    CharVectorDataWriter out(nullptr, nullptr);
    // With true the written traces are also dropped from the thread. With false, as above, they
    // stay, which is why this second pass yields the same bytes.
    thread.writeStackTraces(&out, true);
    EXPECT_EQ(bytesOf(out), expected);
    EXPECT_TRUE(thread.getStackTraces().empty());
  }
}

TEST(ThreadRecord, DescriptionCopiesItsNames) {
  ThreadManager owner;
  std::string name = "worker";
  ThreadDesc desc(&owner, name.c_str(), nullptr, "main", 42);
  // Overwriting the caller's string shows whether the description holds its own copy; with a kept
  // pointer the name could no longer be relied on to read "worker".
  name = "changed";
  EXPECT_STREQ(desc.getThreadName(), "worker");
  EXPECT_EQ(desc.getGroupName(), nullptr);
  EXPECT_STREQ(desc.getParentName(), "main");
  EXPECT_EQ(desc.getThreadStartTime(), 42);
  EXPECT_EQ(desc.getThreadEndTime(), -1);
  EXPECT_EQ(desc.getJavaThreadId(), 0);
  EXPECT_EQ(desc.getThreadManager(), &owner);
  EXPECT_TRUE(desc.getThreadStatusList().empty());
  desc.setThreadName(nullptr);
  EXPECT_EQ(desc.getThreadName(), nullptr);
  desc.setThreadName("renamed");
  EXPECT_STREQ(desc.getThreadName(), "renamed");
}

TEST(ThreadRecord, CreationStackRunsFromTheNodeToTheRoot) {
  Methods methods;
  ThreadManager creator;
  InstancePool<CallStackTree>* pool = creator.getNodePool();
  CallStackTree* root = creator.getCallStackTree(false, false);
  CallStackTree* a = root->addChild(methods.get("a"), 3, pool);
  CallStackTree* b = a->addChild(methods.get("b"), 4, pool);
  CallStackTree* c = b->addChild(methods.get("c"), 5, pool);
  ThreadManager created;
  ThreadDesc desc(&created, "t", "g", "p", 0);
  desc.setCreationInfo(&creator, c);
  EXPECT_EQ(desc.getCreationThreadManager(), &creator);
  // The stack follows the parents up from c, pairing each method with the number its node was
  // added with. The root counts too: having no method, it closes the list as a null frame with 0.
  const std::vector<ThreadDesc::CreationFrame> expected = {
      {methods.get("c"), 5}, {methods.get("b"), 4}, {methods.get("a"), 3}, {nullptr, 0}};
  EXPECT_EQ(desc.getCreationStack(), expected);
  ThreadDesc none(&created, "t", "g", "p", 0);
  none.setCreationInfo(&creator, nullptr);
  EXPECT_TRUE(none.getCreationStack().empty());
}

// The swap file: a thread's trees leave memory for the file and come back
// whole; a second store writes nothing, a retrieval of present trees reads
// nothing, and a store without a writer only frees the retrieved trees.
TEST(ThreadRecord, TreesGoToTheSwapFileAndComeBack) {
  Methods methods;
  ThreadManager thread;
  InstancePool<CallStackTree>* pool = thread.getNodePool();
  CallStackTree* tree = thread.getCallStackTree(false, false);
  // Both paths share the A.run node, so after the round trip it must hold 30 + 12 = 42.
  path(tree, {methods.get("A.run"), methods.get("A.work")}, pool)->countAndAdd(30, true);
  path(tree, {methods.get("A.run"), methods.get("A.idle")}, pool)->countAndAdd(12, true);
  path(thread.getCallStackTree(false, true), {methods.get("P.probe")}, pool)->countAndAdd(5, true);
  // The annotation tree travels without values.
  const std::string probes = render(thread.getCallStackTree(false, true), true, false);

  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  // Fifteen characters already in the file push the record off offset 0, so a retrieval that
  // ignored the stored offset would read this text instead.
  fputs("earlier threads", file);
  {
    FileDataWriter writer(nullptr, nullptr, file);
    thread.store(&writer);
    writer.flush();
  }
  EXPECT_EQ(thread.getDeadThreadsOffset(), 15);
  EXPECT_TRUE(thread.isStored());
  EXPECT_EQ(thread.getCallStackTree(false, false), nullptr);
  EXPECT_EQ(thread.getCallStackTree(false, true), nullptr);
  const long length = ftell(file);
  {
    FileDataWriter writer(nullptr, nullptr, file);
    thread.store(&writer);
    writer.flush();
  }
  EXPECT_EQ(ftell(file), length) << "a stored record is written once";

  // Two rounds show that the record can be read again after its trees were freed, since a
  // retrieval doesn't use it up.
  for (int round = 0; round < 2; ++round) {
    FileDataReader reader(file);
    thread.retrieve(&reader);
    ASSERT_NE(thread.getCallStackTree(false, false), nullptr);
    ASSERT_NE(thread.getCallStackTree(false, true), nullptr);
    // Children by their values: a stream reverses the sibling lists.
    const std::string back = render(thread.getCallStackTree(false, false), true);
    EXPECT_NE(back.find("work:0(1,30)"), std::string::npos) << back;
    EXPECT_NE(back.find("idle:0(1,12)"), std::string::npos) << back;
    EXPECT_EQ(thread.getCallStackTree(false, false)->getFirstChild()->getValue(), 42);
    EXPECT_EQ(render(thread.getCallStackTree(false, true), true, false), probes);
    const CallStackTree* present = thread.getCallStackTree(false, false);
    thread.retrieve(&reader);
    EXPECT_EQ(thread.getCallStackTree(false, false), present) << "present trees are kept";
    // The record is already in the file, so the trees can be freed without a writer, and the
    // unchanged offset 15 still leads back to them.
    thread.store(nullptr);
    EXPECT_EQ(thread.getCallStackTree(false, false), nullptr);
    EXPECT_EQ(thread.getDeadThreadsOffset(), 15);
  }
  fclose(file);
}

TEST(ThreadRecord, AStoreWithoutWriterKeepsTreesThatWereNeverStored) {
  ThreadManager thread;
  CallStackTree* tree = thread.getCallStackTree(false, false);
  // No copy exists in the file yet, so freeing here would lose the recorded data. The trees stay
  // and the thread doesn't count as stored.
  thread.store(nullptr);
  EXPECT_EQ(thread.getCallStackTree(false, false), tree);
  EXPECT_FALSE(thread.isStored());
}

TEST(ThreadRecord, TraceEntries) {
  ThreadManager thread;
  Methods methods;
  Trace exit(&thread, methods.get("m"), -5);
  CharVectorDataWriter out(nullptr, nullptr);
  exit.write(&out);
  std::vector<unsigned char> expected;
  appendId(expected, &thread);
  appendId(expected, methods.get("m"));
  // The value follows the two ids as eight bytes in two's complement, high byte first: -5 becomes
  // seven 0xFF and then 0x100 - 5 = 0xFB.
  expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB});
  EXPECT_EQ(bytesOf(out), expected);
}

}  // namespace
