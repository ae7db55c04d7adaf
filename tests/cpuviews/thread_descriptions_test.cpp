// The thread description record and the bookmark list: exact bytes, the
// reference time that start and end times never fall behind, status
// changes sent once, and bookmarks taken out once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CpuTestSupport.h"
#include "ViewTestSupport.h"
#include "frontend/answers/ThreadDescriptions.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/SamplerSession.h"
#include "shared/ThreadDesc.h"
#include "shared/ThreadManager.h"

namespace {

using viewtest::bytesOf;

// Writes thread descriptions and bookmarks through the real writer and checks them as raw bytes,
// through the front end's decoder, or by reading them back into a new ThreadDesc. The helper here
// puts a 1 before a single record and a 0 after it, which makes it a complete list of one for the
// decoder. The fixture pairs one thread with one description starting at 5000000, and each test
// sets the other fields it needs before writing. Whether a write takes the pending entries or
// leaves them is decided by a flag, so the order of writes matters in the tests of status changes
// and bookmarks.
std::vector<frontend::ThreadDescription> decodeOne(const std::vector<uint8_t>& record) {
  std::vector<uint8_t> list{1};
  list.insert(list.end(), record.begin(), record.end());
  list.push_back(0);
  frontend::BufferSource source(list);
  frontend::WireReader in(source);
  auto threads = frontend::readThreadDescriptions(in);
  EXPECT_TRUE(threads.has_value());
  // Nothing may be left over: a record longer than the decoder expects would otherwise go
  // unnoticed.
  EXPECT_EQ(source.remaining(), 0u);
  return threads.value_or(std::vector<frontend::ThreadDescription>());
}

class ThreadDescriptionTest : public ::testing::Test {
 protected:
  ThreadDescriptionTest() {
    desc_ = new ThreadDesc(&thread_, "worker", "main", "", 5000000);
    thread_.setThreadDesc(desc_);
  }
  std::vector<uint8_t> write(bool take, long long reference) {
    CharVectorDataWriter out(nullptr, nullptr);
    desc_->write(&out, take, reference);
    return bytesOf(out);
  }

  ThreadManager thread_;
  ThreadDesc* desc_;  // owned by thread_
};

TEST_F(ThreadDescriptionTest, RecordBytes) {
  desc_->setJavaThreadId(0x0102030405060708LL);
  thread_.setLastCpuTime(77);
  desc_->getThreadStatusList().push_back(0x41);
  // Status times are held in steps of 10000 us, so 12 goes out as 120000, which is 0x01d4c0 in the
  // expected bytes.
  desc_->getThreadStatusTimeList().push_back(12);
  std::vector<uint8_t> expected(8);
  const ThreadManager* owner = &thread_;
  // The record opens with the owner's address in the machine's own byte order, so it is copied
  // from memory. The numbers after it are written high byte first.
  std::memcpy(expected.data(), &owner, 8);
  const uint8_t rest[] = {
      0, 6, 'w', 'o', 'r', 'k', 'e', 'r', 0, 4, 'm', 'a', 'i', 'n', 0, 0,  // names
      1, 2, 3, 4, 5, 6, 7, 8,                                          // Java id
      0, 0, 0, 0, 0, 0x4c, 0x4b, 0x40,                                 // start 5000000
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,                  // alive
      0, 0, 0, 0, 0, 0, 0, 77,                                         // last CPU time
      0, 0, 0, 1, 0x41, 0, 0, 0, 0, 0, 0x01, 0xd4, 0xc0,               // waiting since 120000 us
      0, 0, 0, 0, 0, 0, 0, 0,                                          // no creator
      0, 0, 0, 0};                                                     // no creation stack
  expected.insert(expected.end(), std::begin(rest), std::end(rest));
  // With reference 0 the start time 5000000 already lies later and is sent unchanged.
  EXPECT_EQ(write(false, 0), expected);
}

TEST_F(ThreadDescriptionTest, TimesNeverLieBeforeTheReferenceAndAliveStaysMinusOne) {
  const struct {
    long long end;
    long long reference;
    long long startSent;
    long long endSent;
  } cases[] = {
      {-1, 8000000, 8000000, -1},        // started before the VM start: shown at it
      {-1, -1, 5000000, -1},             // VM start unknown: no change
      {6000000, 7000000, 7000000, 7000000},
      {9000000, 7000000, 7000000, 9000000},
      {6000000, 0, 5000000, 6000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    desc_->setThreadEndTime(c.end);
    auto threads = decodeOne(write(false, c.reference));
    ASSERT_EQ(threads.size(), 1u);
    // Each time sent is the later of the stored one and the reference: with 7000000 the start
    // 5000000 is raised to 7000000, while an end of 9000000 stays. An end of -1 means alive and is
    // exempt; otherwise the first case would report a running thread as ended at 8000000.
    EXPECT_EQ(threads[0].startTime, c.startSent);
    EXPECT_EQ(threads[0].endTime, c.endSent);
  }
}

TEST_F(ThreadDescriptionTest, StatusChangesAreSentOnceWhenTaken) {
  for (unsigned int t : {1u, 2u, 3u}) {
    // The three statuses are 0x3f, 0x40 and 0x41, with the times 100, 200 and 300.
    desc_->getThreadStatusList().push_back(static_cast<unsigned char>(0x3e + t));
    desc_->getThreadStatusTimeList().push_back(t * 100);
  }
  // A write that does not take leaves the list as it was, so the taking write after it still finds
  // all three. Only the write after that one is empty.
  EXPECT_EQ(decodeOne(write(false, 0))[0].statusChanges.size(), 3u);
  auto first = decodeOne(write(true, 0));
  ASSERT_EQ(first[0].statusChanges.size(), 3u);
  EXPECT_EQ(first[0].statusChanges[2].status, 0x41);
  // The stored 300 times 10000 us.
  EXPECT_EQ(first[0].statusChanges[2].time, 3000000);
  EXPECT_TRUE(decodeOne(write(true, 0))[0].statusChanges.empty());
}

TEST_F(ThreadDescriptionTest, TheCreationStackGoesOutInnermostFirst) {
  InstancePool<CallStackTree> pool;
  cputest::Methods methods;
  CallStackTree* root = cputest::newRoot(&pool);
  // path returns the innermost node, b, from which the stack is followed up through its parents.
  CallStackTree* inner = cputest::path(root, {methods.get("a"), methods.get("b")}, &pool);
  inner->setLineNumber(9);
  ThreadManager creator;
  desc_->setCreationInfo(&creator, inner);
  auto threads = decodeOne(write(false, 0));
  EXPECT_EQ(threads[0].creator, reinterpret_cast<uint64_t>(&creator));
  // Two methods and the root: the root counts as a step of its own, with method 0.
  ASSERT_EQ(threads[0].creationStack.size(), 3u);
  EXPECT_EQ(threads[0].creationStack[0], (frontend::PathStep{reinterpret_cast<uint64_t>(methods.get("b")), 9}));
  EXPECT_EQ(threads[0].creationStack[1].method, reinterpret_cast<uint64_t>(methods.get("a")));
  EXPECT_EQ(threads[0].creationStack[2].method, 0u);
  root->freeAll(&pool);
}

TEST_F(ThreadDescriptionTest, ARecordReadBackMapsItsIdentitiesAndStatusTimes) {
  cputest::Methods methods;
  MethodDesc* creatorMethod = methods.get("spawn");
  desc_->setJavaThreadId(99);
  desc_->setThreadEndTime(9000000);
  thread_.setLastCpuTime(1234);
  desc_->getThreadStatusList().push_back(0x40);
  desc_->getThreadStatusTimeList().push_back(77);
  ThreadManager creator;
  InstancePool<CallStackTree> pool;
  CallStackTree* root = cputest::newRoot(&pool);
  CallStackTree* site = root->addChild(creatorMethod, 12, &pool);
  desc_->setCreationInfo(&creator, site);

  // The stream: the identities the snapshot's other sections define (the
  // method and the creator's record), then the description.
  CharVectorDataWriter out(nullptr, nullptr);
  // The two identities must be written in the order in which readOldID reads them below, since
  // each one is paired with its new object by position alone.
  out.writeID(creatorMethod);
  out.writeID(&creator);
  desc_->write(&out, false, 0);
  const std::vector<uint8_t> bytes = bytesOf(out);
  MethodDesc* newMethod = methods.get("spawnAgain");
  ThreadManager newCreator;
  ThreadManager owner;
  // The new description starts with null names and start time 0, so the values checked below must
  // come from the stream.
  ThreadDesc* read = new ThreadDesc(&owner, nullptr, nullptr, nullptr, 0);
  owner.setThreadDesc(read);
  ByteArrayDataReader in(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
  in.enableIDUpdate(true, 8);
  in.readOldID(newMethod);
  in.readOldID(&newCreator);
  read->read(&in, 37);
  // The record refers to the creator and its method by the addresses they had when written. This
  // call replaces them with newCreator and newMethod, so the identities are checked only after it.
  in.updateIDs();
  EXPECT_FALSE(in.getError());
  EXPECT_EQ(in.available(), 0);
  EXPECT_STREQ(read->getThreadName(), "worker");
  EXPECT_STREQ(read->getGroupName(), "main");
  EXPECT_STREQ(read->getParentName(), "");
  EXPECT_EQ(read->getJavaThreadId(), 99);
  EXPECT_EQ(read->getThreadStartTime(), 5000000);
  EXPECT_EQ(read->getThreadEndTime(), 9000000);
  // The last CPU time travels in the record but belongs to the thread, so reading stores it in the
  // owner.
  EXPECT_EQ(owner.getLastCpuTime(), 1234);
  EXPECT_EQ(read->getThreadStatusList(), (std::vector<unsigned char>{0x40}));
  // Writing turned 77 into 770000 us, and reading divides it back to the stored unit.
  EXPECT_EQ(read->getThreadStatusTimeList(), (std::vector<unsigned int>{77}));
  EXPECT_EQ(read->getCreationThreadManager(), &newCreator);
  ASSERT_EQ(read->getCreationStack().size(), 2u);
  EXPECT_EQ(read->getCreationStack()[0], ThreadDesc::CreationFrame(newMethod, 12));
  EXPECT_EQ(read->getCreationStack()[1].first, nullptr);
  // Written again, the record names the new owner.
  CharVectorDataWriter again(nullptr, nullptr);
  read->write(&again, false, 0);
  const auto decoded = decodeOne(bytesOf(again));
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].id, reinterpret_cast<uint64_t>(&owner));
  root->freeAll(&pool);
}

TEST_F(ThreadDescriptionTest, Version35HasNoJavaIdAndCutRecordsEndTheLists) {
  desc_->setJavaThreadId(42);
  std::vector<uint8_t> v36 = write(false, 0);
  // Owner, three strings ("worker", "main", ""), then the Java id.
  const size_t javaId = 8 + 8 + 6 + 2;
  std::vector<uint8_t> v35 = v36;
  // Cutting out these 8 bytes turns the record into the version 35 layout.
  v35.erase(v35.begin() + javaId, v35.begin() + javaId + 8);
  ThreadManager owner;
  ThreadDesc* read = new ThreadDesc(&owner, nullptr, nullptr, nullptr, 0);
  owner.setThreadDesc(read);
  ByteArrayDataReader in(reinterpret_cast<const char*>(v35.data()), static_cast<int>(v35.size()));
  read->read(&in, 35);
  EXPECT_FALSE(in.getError());
  EXPECT_EQ(in.available(), 0);
  EXPECT_EQ(read->getJavaThreadId(), 0);
  // The right start time shows that the reader did not skip 8 bytes for the absent id; the fields
  // after it would be shifted otherwise.
  EXPECT_EQ(read->getThreadStartTime(), 5000000);

  // A record that claims a million status changes and stops there.
  std::vector<uint8_t> cut(v36.begin(), v36.begin() + javaId + 8 * 4);
  // The count 0x000f4240 is 1000000, followed by a single status byte and no time.
  cut.insert(cut.end(), {0x00, 0x0f, 0x42, 0x40, 0x3f});
  ThreadManager other;
  ThreadDesc* partial = new ThreadDesc(&other, nullptr, nullptr, nullptr, 0);
  other.setThreadDesc(partial);
  ByteArrayDataReader short_(reinterpret_cast<const char*>(cut.data()), static_cast<int>(cut.size()));
  partial->read(&short_, 37);
  EXPECT_TRUE(short_.getError());
  // An entry cut off in the middle is not kept, whereas the names read before the error remain.
  EXPECT_TRUE(partial->getThreadStatusList().empty());
  EXPECT_TRUE(partial->getCreationStack().empty());
  EXPECT_STREQ(partial->getThreadName(), "worker");
}

TEST(BookmarkTest, BookmarksGoOutOnceWithTheirTimes) {
  cputest::ManualClocks clocks;
  cputest::TestSession session;
  SamplerSession sampler(session.get());
  clocks.set(1234);
  sampler.addBookmark("first");
  clocks.set(-1);  // the clock failed
  // A missing name is sent as an empty string, and the failed clock's -1 as eight 0xff bytes.
  sampler.addBookmark(nullptr);
  CharVectorDataWriter out(nullptr, nullptr);
  // The first write leaves the bookmarks in place, the second takes them, and the third finds none
  // and sends only a count of zero.
  sampler.writeBookmarks(&out, false);
  sampler.writeBookmarks(&out, true);
  sampler.writeBookmarks(&out, true);
  // Without a session a zero count is still written, so the reader finds a list in either case.
  SamplerSession::writeBookmarks(nullptr, &out, true);
  const std::vector<uint8_t> bytes = bytesOf(out);
  const std::vector<uint8_t> list = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x04, 0xd2, 0, 5, 'f', 'i', 'r', 's', 't',
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0};
  std::vector<uint8_t> expected = list;
  expected.insert(expected.end(), list.begin(), list.end());
  // Two counts of four bytes each: the third write and the one without a session.
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(bytes, expected);
}

}  // namespace
