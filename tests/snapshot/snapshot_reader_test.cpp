// The snapshot reader in-process on streams built from the format tables:
// the version rules of header and table, the section walk of old and new
// versions, the check of every section, the selection mask, the heap-dump
// copy and the failures that end a load, with their log lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "StreamBuilder.h"
#include "TestSupport.h"
#include "shared/AgentSwitches.h"
#include "shared/InflatedFileDataReader.h"
#include "shared/SnapshotProfilingSession.h"

namespace snapshottest {
namespace {

using agentcoretest::LogCapture;
using agentcoretest::makeTempDir;

const int kDamaged = -1003;

class SnapshotReader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTempDir("reader");
    ASSERT_FALSE(dir.empty());
    setenv("TMPDIR", dir.c_str(), 1);
  }

  // Reads the bytes as a gzip snapshot file with the mask and heap-dump file.
  int load(const Bytes& stream, int mask = 2, const char* heapDump = nullptr) {
    const std::string path = dir + "/snapshot" + std::to_string(files++) + ".kms";
    EXPECT_TRUE(writeGzip(path, stream));
    session.reset(new SnapshotProfilingSession());
    InflatedFileDataReader reader(path.c_str());
    return session->read(&reader, mask, heapDump);
  }

  std::string dir;
  int files = 0;
  LogCapture log;
  std::unique_ptr<SnapshotProfilingSession> session;
};

TEST_F(SnapshotReader, AnEmptySnapshotOfTheCurrentVersionReadsItsHeaderIntoTheSession) {
  StreamBuilder b = StreamBuilder::emptySnapshot();
  b.info2 = "1.4";
  b.arrayAllocations = 0;
  b.collectionMethod = 2;
  const bool switchBefore = g_arrayAllocations;
  EXPECT_EQ(load(b.build()), 37);
  EXPECT_STREQ(session->getInfoString2(), "1.4");
  EXPECT_EQ(session->getSnapshotTime(), b.snapshotTime);
  EXPECT_EQ(session->getSaveTime(), b.saveTime);
  EXPECT_EQ(session->getVmStartTime(), b.vmStartTime);
  EXPECT_EQ(session->getVmStartTimeSeconds(), b.vmStartTimeSeconds);
  EXPECT_EQ(session->getCallTreeCollectionMethod(), 2);
  EXPECT_EQ(session->getVmIdentifier(nullptr), 42);
  EXPECT_EQ(session->getIdSize(), 8);
  // The snapshot's flag is the session's; the process-wide switch stays.
  EXPECT_FALSE(session->isArrayAllocations());
  EXPECT_EQ(g_arrayAllocations, switchBefore);
  EXPECT_TRUE(log.agentLines().empty()) << log.text();
}

TEST_F(SnapshotReader, HeaderAndVersionFailures) {
  struct Case {
    const char* what;
    void (*change)(StreamBuilder&);
    int result;
    const char* line;  // expected agent line, or empty for none
  };
  const Case cases[] = {
      {"foreign magic", [](StreamBuilder& b) { b.magic = 0x01020304; }, kDamaged, "No Kelmorant snapshot 16909060"},
      {"negative magic", [](StreamBuilder& b) { b.magic = 0xFFFFFFFE; }, kDamaged, "No Kelmorant snapshot -2"},
      {"version 10", [](StreamBuilder& b) { b.version = 10; }, 0, ""},
      {"version 38", [](StreamBuilder& b) { b.version = 38; }, -1002, ""},
      {"identity width 6", [](StreamBuilder& b) { b.idWidth = 6; }, kDamaged,
       "Unsupported identifier width 6 in snapshot."},
      {"identity width 0", [](StreamBuilder& b) { b.idWidth = 0; }, kDamaged,
       "Unsupported identifier width 0 in snapshot."},
  };
  for (const Case& c : cases) {
    LogCapture lines;
    StreamBuilder b = StreamBuilder::emptySnapshot();
    c.change(b);
    EXPECT_EQ(load(b.build()), c.result) << c.what;
    const std::vector<std::string> expected = *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{};
    EXPECT_EQ(lines.agentLines(), expected) << c.what;
  }
}

TEST_F(SnapshotReader, AFileThatCannotBeReadIsNoSnapshot) {
  session.reset(new SnapshotProfilingSession());
  InflatedFileDataReader reader((dir + "/missing.kms").c_str());
  EXPECT_FALSE(reader.isOpen());
  EXPECT_EQ(session->read(&reader, 2, nullptr), kDamaged);
  EXPECT_EQ(log.agentLines(), std::vector<std::string>{"No Kelmorant snapshot 0"});
}

TEST_F(SnapshotReader, ACpuOnlySnapshotHasOnlyTheCpuClassAndJavaSections) {
  StreamBuilder b;
  b.collectionMethod = 5;
  b.sections = {{3, Bytes(40, 0)}, {0, StreamBuilder::emptyClassSection()}, {6, StreamBuilder::emptyJavaPart()}};
  EXPECT_EQ(load(b.build(), 31), 37);
  EXPECT_TRUE(log.agentLines().empty()) << log.text();
}

TEST_F(SnapshotReader, TheWalkFromVersion36ChecksTheJavaPartBehindEmptySections) {
  // Five empty bodies: only sections 0 and 6 have a length, yet all seven
  // are in the stream and checked.
  StreamBuilder b = StreamBuilder::emptySnapshot(36);
  Bytes stream = b.build();
  EXPECT_EQ(load(stream), 36);
  putU4(stream, b.entryOffset(6) + 16, 0x12345678);
  EXPECT_EQ(load(stream), kDamaged);
  EXPECT_NE(log.text().find("Kelmorant> crc error: "), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("Kelmorant> could not read section 6 (length 8)\n"), std::string::npos);
}

TEST_F(SnapshotReader, UpToVersion35TheSectionsAreWalkedInIndexOrder) {
  StreamBuilder b = StreamBuilder::emptySnapshot(35);
  b.body(5) = Bytes(16, 7);
  Bytes stream = b.build();
  EXPECT_EQ(load(stream, 26), 35);
  // A damaged telemetry section is passed by; the rest is still read.
  putU4(stream, b.entryOffset(5) + 8, 1);
  EXPECT_EQ(load(stream, 26), 35);
  EXPECT_NE(log.text().find("Kelmorant> could not read section 5 (length 16)\n"), std::string::npos) << log.text();
  // Version 13 lengths are u4.
  StreamBuilder old = StreamBuilder::emptySnapshot(13);
  EXPECT_EQ(load(old.build(), 26), 13);
}

TEST_F(SnapshotReader, DamageToTheClassSectionOrTheJavaPartEndsTheLoad) {
  StreamBuilder b = StreamBuilder::emptySnapshot();
  Bytes crc0 = b.build();
  putU4(crc0, b.entryOffset(0) + 16, 99);
  EXPECT_EQ(load(crc0), kDamaged);
  Bytes magic6 = b.build();
  putU4(magic6, b.sectionOffset(6), 0x0BADF00D);
  EXPECT_EQ(load(magic6), kDamaged);
  EXPECT_NE(log.text().find("Kelmorant> magic number error\n"), std::string::npos) << log.text();
  // A class section whose bytes check out but do not form the section.
  StreamBuilder garbled = StreamBuilder::emptySnapshot();
  garbled.body(0) = {0, 0, 0x7F, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(load(garbled.build()), kDamaged);
}

TEST_F(SnapshotReader, ASectionWhoseOffsetMatchesNoPositionIsNotFound) {
  StreamBuilder b = StreamBuilder::emptySnapshot();
  Bytes stream = b.build();
  putS8(stream, b.entryOffset(1) + 8, static_cast<int64_t>(b.sectionOffset(1)) + 1);
  EXPECT_EQ(load(stream), kDamaged);
  EXPECT_NE(log.text().find("Kelmorant> did not find section\n"), std::string::npos) << log.text();
}

TEST_F(SnapshotReader, SectionLengthsAreSixtyFourBits) {
  // 2^32 + 16: cut to 32 bits this would be a plain 16-byte section.
  StreamBuilder b = StreamBuilder::emptySnapshot();
  b.body(3) = Bytes(16, 1);
  Bytes stream = b.build();
  putS8(stream, b.entryOffset(3), (int64_t{1} << 32) + 16);
  EXPECT_EQ(load(stream), kDamaged);
  EXPECT_NE(log.text().find("Kelmorant> data reader error\n"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("Kelmorant> could not read section 3 (length 4294967312)\n"), std::string::npos);
  EXPECT_NE(log.text().find("Kelmorant> could not seek end of section: "), std::string::npos);
}

TEST_F(SnapshotReader, ALengthNoStreamCanHoldDoesNotWrapTheEndOfItsSection) {
  // Offset plus length would overflow: the end the reader seeks to after the
  // failed check saturates instead of wrapping into the stream.
  for (uint32_t version : {35u, 37u}) {
    for (int64_t length : {INT64_MAX, INT64_MAX - 3}) {
      StreamBuilder b = StreamBuilder::emptySnapshot(version);
      Bytes stream = b.build();
      putS8(stream, b.entryOffset(3), length);
      LogCapture lines;
      EXPECT_EQ(load(stream), kDamaged) << version << " " << length;
      EXPECT_NE(lines.text().find("Kelmorant> could not seek end of section: 9223372036854775807\n"), std::string::npos)
          << lines.text();
    }
  }
}

TEST_F(SnapshotReader, TheHeapDumpSectionIsCopiedIntoTheCallersFile) {
  StreamBuilder b = StreamBuilder::emptySnapshot();
  b.body(4) = {'J', 'A', 'V', 'A', ' ', 'P', 'R', 'O', 'F', 'I', 'L', 'E'};
  const std::string dump = dir + "/dump.hprof";
  EXPECT_EQ(load(b.build(), 4, dump.c_str()), 37);
  EXPECT_EQ(readPlain(dump), b.body(4));
  // Not asked for: no file.
  const std::string unasked = dir + "/unasked.hprof";
  EXPECT_EQ(load(b.build(), 2, unasked.c_str()), 37);
  struct stat info;
  EXPECT_NE(stat(unasked.c_str(), &info), 0);
  // Dumps of version 18 and before get the identity width in front.
  StreamBuilder old = StreamBuilder::emptySnapshot(18);
  old.body(3) = {1, 2, 3};
  const std::string oldDump = dir + "/old.hprof";
  EXPECT_EQ(load(old.build(), 4, oldDump.c_str()), 18);
  EXPECT_EQ(readPlain(oldDump), (Bytes{0, 0, 0, 8, 1, 2, 3}));
}

TEST_F(SnapshotReader, AHeapDumpWithoutFileNameEndsTheLoadAndAnUnwritableOneIsReported) {
  StreamBuilder b = StreamBuilder::emptySnapshot();
  b.body(4) = {1, 2, 3};
  EXPECT_EQ(load(b.build(), 4, nullptr), kDamaged);
  EXPECT_NE(log.text().find("Kelmorant> heap dump temp file expected.\n\n"), std::string::npos) << log.text();
  const std::string unwritable = dir + "/no/such/dir/dump.hprof";
  EXPECT_EQ(load(b.build(), 4, unwritable.c_str()), 37);
  EXPECT_NE(log.text().find("Kelmorant> Could not open tmp file " + unwritable + ".\n"), std::string::npos);
}

TEST_F(SnapshotReader, ATruncatedFileEndsTheLoad) {
  StreamBuilder b = StreamBuilder::emptySnapshot();
  b.body(3) = Bytes(64, 3);
  const Bytes stream = b.build();
  for (size_t cut : {size_t{3}, size_t{40}, b.headerLength() + 30, b.sectionOffset(3) + 20, stream.size() - 1}) {
    EXPECT_EQ(load(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut))), kDamaged) << cut;
  }
}

}  // namespace
}  // namespace snapshottest
