// The telemetry section of snapshot files read by the snapshot session's
// reader (gzip files of streams that StreamBuilder builds from the format
// tables): the form of version 14 on and the older one of version 13, and
// sections whose counts promise more than they hold.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "StreamBuilder.h"
#include "TestSupport.h"
#include "frontend/Wire.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/InflatedFileDataReader.h"
#include "shared/SamplerSession.h"
#include "shared/SnapshotProfilingSession.h"

namespace {

using snapshottest::Bytes;
using snapshottest::StreamBuilder;

// Goes to every read() made here, together with the reader of the file.
const int kTelemetryMask = 16;

// Each test builds the bytes of section 5, passes them through a real gzip file and then checks
// the table twice where it matters: column by column through sampler(), and as bytes through
// written(). Every load() replaces the session, so a pointer from sampler() holds only until the
// next load(), and neither sampler() nor written() may be called before the first one.
class TelemetrySection : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = agentcoretest::makeTempDir("telemetry-section");
    ASSERT_FALSE(dir_.empty());
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  // Loads a snapshot of that version whose section 5 is the body.
  int load(uint32_t version, const Bytes& body) {
    StreamBuilder b = StreamBuilder::emptySnapshot(version);
    b.body(5) = body;
    // The counter gives each load of a test its own file, s0.kms, then s1.kms.
    const std::string path = dir_ + "/s" + std::to_string(files_++) + ".kms";
    EXPECT_TRUE(snapshottest::writeGzip(path, b.build()));
    session_.reset(new SnapshotProfilingSession());
    InflatedFileDataReader reader(path.c_str());
    // Hands back what read() returns, which the tests expect to be the snapshot's version, even
    // when the telemetry section is damaged.
    return session_->read(&reader, kTelemetryMask, nullptr);
  }
  SamplerSession* sampler() { return session_->getSamplerSession(); }
  // The table as the part writes it, with descriptions.
  Bytes written() {
    CharVectorDataWriter out(nullptr, nullptr);
    sampler()->write(&out, true);
    out.flush();
    return Bytes(out.getBytes().begin(), out.getBytes().end());
  }

  // A member, so it is already capturing when SetUp() and load() run.
  agentcoretest::LogCapture log_;
  std::string dir_;
  int files_ = 0;
  std::unique_ptr<SnapshotProfilingSession> session_;
};

TEST_F(TelemetrySection, FromVersionFourteenTheSectionIsTheTelemetryRecord) {
  frontend::WireWriter w;
  w.u4(1).u4(9).string("Queue").s8(77);
  w.u4(2).u4(1);
  // The input times are 123456 and 133456 us. Divided by 10000 they are kept as 12 and 13, so the
  // remainder of 3456 us is lost.
  for (int row = 0; row < 2; ++row) {
    w.s8(123456 + row * 10000);  // cut to 10 ms units
    for (int c = 1; c < 13; ++c) w.s4(row * 100 + c);
    w.s4(-row);
  }
  // A bookmark's time is not cut to units as a row's is: -1 comes back as -1.
  w.u4(1).s8(-1).string("unknown time");
  EXPECT_EQ(load(14, w.bytes()), 14);
  ASSERT_EQ(sampler()->getRowCount(), 2);
  EXPECT_EQ(sampler()->getColumn(SamplerSession::TIME), (std::vector<int>{12, 13}));
  EXPECT_EQ(sampler()->getColumn(SamplerSession::CREATED_OBJECTS), (std::vector<int>{12, 112}));
  EXPECT_EQ(sampler()->getCustomColumns(), (std::vector<std::vector<int>>{{0, -1}}));
  ASSERT_EQ(sampler()->getTelemetryDescriptions().size(), 1u);
  EXPECT_EQ(sampler()->getTelemetryDescriptions()[0].name, "Queue");

  // What is written differs from what was read in the row times alone: 123456 became 120000.
  frontend::WireWriter back;
  back.u4(1).u4(9).string("Queue").s8(77).u4(2).u4(1);
  for (int row = 0; row < 2; ++row) {
    back.s8(120000 + row * 10000);
    for (int c = 1; c < 13; ++c) back.s4(row * 100 + c);
    back.s4(-row);
  }
  back.u4(1).s8(-1).string("unknown time");
  EXPECT_EQ(written(), back.bytes());
  EXPECT_TRUE(log_.agentLines().empty()) << log_.text();
}

// The old row has waiting before runnable, and the table has them the other way round: 80 and 70
// are read into columns 8 and 7. Freed goes to column 11, the 999 is dropped, and columns 9, 10
// and 12, which the old form lacks, are 0.
TEST_F(TelemetrySection, UpToVersionThirteenRowsHoldTenValuesAndNoCustomColumns) {
  frontend::WireWriter w;
  w.u4(1);                                           // rows, no descriptions before
  w.s8(50000).s4(1).s4(2).s4(3).s4(4).s4(5).s4(6);  // time and columns 1 to 6
  w.s4(80).s4(70).s4(110).s4(999);                   // waiting, runnable, freed, a dropped figure
  w.u4(1).s8(40000).string("old mark");
  EXPECT_EQ(load(13, w.bytes()), 13);
  ASSERT_EQ(sampler()->getRowCount(), 1);
  const int expected[] = {5, 1, 2, 3, 4, 5, 6, 70, 80, 0, 0, 110, 0};
  for (int c = 0; c < SamplerSession::FIXED_COLUMNS; ++c) {
    EXPECT_EQ(sampler()->getColumn(c)[0], expected[c]) << "column " << c;
  }
  EXPECT_TRUE(sampler()->getCustomColumns().empty());
  EXPECT_TRUE(sampler()->getTelemetryDescriptions().empty());

  // Writing uses the new form whatever version was read, so the counts of descriptions and custom
  // columns appear as zeros.
  frontend::WireWriter back;
  back.u4(0).u4(1).u4(0).s8(50000);
  for (int value : {1, 2, 3, 4, 5, 6, 70, 80, 0, 0, 110, 0}) back.s4(value);
  back.u4(1).s8(40000).string("old mark");
  EXPECT_EQ(written(), back.bytes());
}

// A section of no bytes lacks even its counts, yet it is not treated as damaged: nothing is
// logged.
TEST_F(TelemetrySection, AnEmptySectionHoldsNoTable) {
  EXPECT_EQ(load(37, Bytes()), 37);
  EXPECT_EQ(sampler()->getRowCount(), 0);
  EXPECT_TRUE(log_.agentLines().empty()) << log_.text();
}

struct DamagedSection {
  const char* name;
  uint32_t version;
  Bytes body;
};

// The row holds 16 bytes, where a whole one takes 56 (8 for the time, 12 times 4) from version 14
// on and 48 (8 and 10 times 4) before. The older form starts with the row count, without the two
// zero counts around it.
Bytes rowsPromised(uint32_t rows, uint32_t version) {
  frontend::WireWriter w;
  if (version >= 14) w.u4(0);
  w.u4(rows);
  if (version >= 14) w.u4(0);
  w.s8(10000).s4(1).s4(2);  // the first row stops here
  return w.bytes();
}

class DamagedTelemetrySection : public TelemetrySection, public ::testing::WithParamInterface<DamagedSection> {};

TEST_P(DamagedTelemetrySection, EndsAtOnceWithNoRowAndTheSnapshotStillLoads) {
  const DamagedSection& damaged = GetParam();
  EXPECT_EQ(load(damaged.version, damaged.body), static_cast<int>(damaged.version));
  EXPECT_EQ(sampler()->getRowCount(), 0);
  EXPECT_TRUE(sampler()->getCustomColumns().empty());
  EXPECT_EQ(log_.count("Could not read the telemetry section."), 1) << log_.text();
}

// A count of 0x80000000 is negative as a signed 32-bit number, so a check against an upper limit
// alone would let it through. The last case promises no rows, so the column count itself has to be
// refused. The names become parts of test names, and gtest takes only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedTelemetrySection,
    ::testing::Values(DamagedSection{"CutInsideTheFirstRow", 37, rowsPromised(1, 37)},
                      DamagedSection{"RowCountOfTwoToTheThirtyFirst", 37, rowsPromised(0x80000000u, 37)},
                      DamagedSection{"OldRowCountOfTwoToTheThirtyFirst", 13, rowsPromised(0x80000000u, 13)},
                      DamagedSection{"CustomColumnCountOfTwoToTheThirtyFirst", 37,
                                     frontend::WireWriter().u4(0).u4(0).u4(0x80000000u).u4(0).bytes()}),
    [](const ::testing::TestParamInfo<DamagedSection>& info) { return std::string(info.param.name); });

}  // namespace
