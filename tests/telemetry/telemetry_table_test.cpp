// The sampler part's telemetry table driven directly: the record of command
// 22 field by field as the test front end decodes it, the once-only transfer
// of rows, bookmarks and descriptions, custom columns that come and go while
// rows are held, and the record's reader on cut and oversized input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/Telemetry.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/RecordingClock.h"
#include "shared/SamplerSession.h"
#include "shared/SnapshotProfilingSession.h"
#include "shared/TelemetryNatives.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The time in microseconds that the recording clock returns during a test. It stamps bookmarks
// only; the rows here bring their own time in column 0.
long long g_now = 0;
long long testClock() { return g_now; }

// sampler_ is borrowed from session_ and lives no longer than it. The clock source is global to
// the process, so TearDown() puts the previous one back for the tests that follow.
class TelemetryTable : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = RecordingClock::setSource(testClock);
    g_now = 0;
    session_.reset(new SnapshotProfilingSession());
    sampler_ = session_->getSamplerSession();
  }
  void TearDown() override { RecordingClock::setSource(previous_); }

  // A row whose fixed values are base + column (time: base in 10 ms units).
  void row(int base, std::vector<int> custom = {}) {
    int fixed[SamplerSession::FIXED_COLUMNS];
    for (int c = 0; c < SamplerSession::FIXED_COLUMNS; ++c) fixed[c] = base + c;
    sampler_->appendRow(fixed, custom.data(), static_cast<int>(custom.size()));
  }
  // The count is taken from types, so the three vectors must have the same length.
  void describe(std::vector<int> types, std::vector<const char*> names, std::vector<long long> values) {
    sampler_->addTelemetryDescriptions(types.data(), names.data(), values.data(), static_cast<int>(types.size()),
                                       nullptr);
  }
  // Answers as a front end would get it, and so changes the table: rows and bookmarks are emptied
  // and the descriptions are marked as sent. Use record() to look without changing anything.
  Bytes command22() {
    CharVectorDataWriter out(nullptr, nullptr);
    SamplerSession::handleCmdTelemetryData(sampler_, &out);
    out.flush();
    return Bytes(out.getBytes().begin(), out.getBytes().end());
  }
  Bytes record(bool descriptions) {
    CharVectorDataWriter out(nullptr, nullptr);
    sampler_->write(&out, descriptions);
    out.flush();
    return Bytes(out.getBytes().begin(), out.getBytes().end());
  }
  // Also fails on bytes left over, which would mean that writer and reader disagree about the
  // layout.
  static frontend::TelemetryRecord decode(const Bytes& bytes, uint32_t version = 37) {
    frontend::BufferSource source(bytes);
    frontend::WireReader in(source);
    auto record = frontend::TelemetryRecord::read(in, version);
    EXPECT_TRUE(record.has_value());
    EXPECT_EQ(source.remaining(), 0u) << "bytes after the record";
    return record.value_or(frontend::TelemetryRecord());
  }

  RecordingClock::Source previous_ = nullptr;
  std::unique_ptr<SnapshotProfilingSession> session_;
  SamplerSession* sampler_ = nullptr;
};

TEST_F(TelemetryTable, CommandTwentyTwoCarriesDescriptionsRowsAndBookmarksFieldByField) {
  describe({3, 7}, {"Queue", "Sessions"}, {100, -5});
  row(12, {41, 42});
  // Set before addBookmark(), which takes its time from the clock. Unlike a row's time it is sent
  // to the microsecond, not cut to 10 ms.
  g_now = 123456789;
  sampler_->addBookmark("deploy");
  row(20, {51, 52});

  frontend::WireWriter expected;
  expected.u4(2).u4(3).string("Queue").s8(100).u4(7).string("Sessions").s8(-5);
  expected.u4(2).u4(2);
  for (int base : {12, 20}) {
    expected.s8(static_cast<int64_t>(base) * 10000);
    for (int c = 1; c < 13; ++c) expected.s4(base + c);
    expected.s4(base == 12 ? 41 : 51).s4(base == 12 ? 42 : 52);
  }
  expected.u4(1).s8(123456789).string("deploy");
  EXPECT_EQ(command22(), expected.bytes());

  // Sent once: the second answer has no rows, no bookmarks and, with no
  // registration in between, no descriptions; the columns stay.
  frontend::WireWriter second;
  // In order: descriptions, rows, custom columns, bookmarks. The column count stays 2 although no
  // row is left to use it.
  second.u4(0).u4(0).u4(2).u4(0);
  EXPECT_EQ(command22(), second.bytes());
}

TEST_F(TelemetryTable, WithoutASamplerPartTheAnswerIsFourZeros) {
  CharVectorDataWriter out(nullptr, nullptr);
  SamplerSession::handleCmdTelemetryData(nullptr, &out);
  out.flush();
  // The four counts at 4 bytes each, so a front end can decode the answer like any other.
  EXPECT_EQ(Bytes(out.getBytes().begin(), out.getBytes().end()), Bytes(16, 0));
}

TEST_F(TelemetryTable, TimesAreKeptInTenMillisecondUnits) {
  // Only element 0, the time, is given; the other columns are 0. The table holds 123456 / 10000 =
  // 12, and 12 * 10000 = 120000 goes out.
  int fixed[SamplerSession::FIXED_COLUMNS] = {12};  // as the row of 123456 us stores it
  sampler_->appendRow(fixed, nullptr, 0);
  frontend::TelemetryRecord record = decode(command22());
  ASSERT_EQ(record.rows.size(), 1u);
  EXPECT_EQ(record.rows[0].time, 120000);
}

// Columns are matched by position, not by name: x and y take over the columns of a and b with the
// held values 10 and 20, while 30, 40 and 50 go with the three columns dropped.
TEST_F(TelemetryTable, ReRegisteringKeepsTheColumnsThatStayAndTheirValues) {
  describe({1, 1, 1, 1, 1}, {"a", "b", "c", "d", "e"}, {0, 0, 0, 0, 0});
  row(1, {10, 20, 30, 40, 50});
  describe({2, 2}, {"x", "y"}, {7, 8});
  ASSERT_EQ(sampler_->getCustomColumns().size(), 2u);
  frontend::TelemetryRecord record = decode(command22());
  ASSERT_EQ(record.descriptions.size(), 2u);
  EXPECT_EQ(record.descriptions[1].name, "y");
  EXPECT_EQ(record.descriptions[1].value, 8);
  ASSERT_EQ(record.rows.size(), 1u);
  EXPECT_EQ(record.rows[0].custom, (std::vector<int32_t>{10, 20}));
}

TEST_F(TelemetryTable, AColumnAddedWhileRowsAreHeldHasZeroForThoseRows) {
  // A custom value without any description still makes a column, so the table has one before
  // describe() asks for three.
  row(1, {10});
  describe({1, 1, 1}, {"a", "b", "c"}, {0, 0, 0});
  row(2, {11, 21, 31});
  frontend::TelemetryRecord record = decode(command22());
  ASSERT_EQ(record.customColumns, 3u);
  ASSERT_EQ(record.rows.size(), 2u);
  EXPECT_EQ(record.rows[0].custom, (std::vector<int32_t>{10, 0, 0}));
  EXPECT_EQ(record.rows[1].custom, (std::vector<int32_t>{11, 21, 31}));
}

// Every custom column must have one value per row, or values would move to the wrong row. Row 2
// shrinks the table to one column and 20 and 30 are lost for good; when row 3 brings back three
// columns, row 1 reads 10, 0, 0.
TEST_F(TelemetryTable, FewerOrMoreCustomValuesResizeTheColumnsOnePerRow) {
  row(1, {10, 20, 30});
  row(2, {11});          // fewer: the trailing columns go, with their values
  row(3, {12, 22, 32});  // more: the new columns have 0 for the rows held
  for (const std::vector<int>& column : sampler_->getCustomColumns()) {
    EXPECT_EQ(column.size(), 3u);
  }
  frontend::TelemetryRecord record = decode(command22());
  ASSERT_EQ(record.rows.size(), 3u);
  EXPECT_EQ(record.rows[0].custom, (std::vector<int32_t>{10, 0, 0}));
  EXPECT_EQ(record.rows[1].custom, (std::vector<int32_t>{11, 0, 0}));
  EXPECT_EQ(record.rows[2].custom, (std::vector<int32_t>{12, 22, 32}));
}

TEST_F(TelemetryTable, ClearingEmptiesTheRowsKeepsTheColumnsAndSendsTheDescriptionsAgain) {
  describe({1, 2}, {"a", "b"}, {0, 0});
  row(1, {1, 2});
  // Marks the descriptions as sent. Without this call the last check would pass even if
  // clearRows() did not reset the mark.
  command22();
  row(2, {1, 2});
  sampler_->clearRows();
  EXPECT_EQ(sampler_->getRowCount(), 0);
  EXPECT_EQ(sampler_->getCustomColumns().size(), 2u);
  frontend::TelemetryRecord record = decode(command22());
  EXPECT_EQ(record.descriptions.size(), 2u);
  EXPECT_TRUE(record.rows.empty());
}

// write() and the command produce the same record, but only the command counts as a transfer. If
// write() did too, saving a snapshot would take data away from the connected front end.
TEST_F(TelemetryTable, TheSnapshotRecordMarksNothingAsSentAndEmptiesNothing) {
  describe({1}, {"a"}, {0});
  row(1, {5});
  sampler_->addBookmark("mark");
  frontend::TelemetryRecord saved = decode(record(true));
  EXPECT_EQ(saved.descriptions.size(), 1u);
  EXPECT_FALSE(sampler_->getDescriptionsSent());
  frontend::TelemetryRecord live = decode(command22());
  EXPECT_EQ(live.descriptions.size(), 1u);
  EXPECT_EQ(live.rows.size(), 1u);
  EXPECT_EQ(live.bookmarks.size(), 1u);
}

// Compares bytes after a trip through a second session. The row times are whole units, 30000 and
// 40000 us, so nothing is lost to rounding.
TEST_F(TelemetryTable, TheRecordReadsBackAsItWasWritten) {
  describe({4, 5}, {"p", "q"}, {1, 2});
  row(3, {7, 8});
  row(4, {9, 10});
  sampler_->addBookmark("one");
  const Bytes written = record(true);

  SnapshotProfilingSession other;
  ByteArrayDataReader in(reinterpret_cast<const char*>(written.data()), static_cast<int>(written.size()));
  ASSERT_TRUE(other.getSamplerSession()->read(&in, 37));
  CharVectorDataWriter out(nullptr, nullptr);
  other.getSamplerSession()->write(&out, true);
  out.flush();
  EXPECT_EQ(Bytes(out.getBytes().begin(), out.getBytes().end()), written);
}

struct BadRecord {
  const char* name;
  Bytes bytes;
  // Rows the table must hold after the failed read.
  int rowsKept;
};

// Two whole rows; with `rowsCut` a third row is promised and stops after a
// few bytes, else a bookmark's text is cut.
Bytes cutRecord(bool rowsCut) {
  frontend::WireWriter w;
  // The counts of descriptions, rows and custom columns. Each row below has 8 + 12 * 4 = 56 bytes.
  w.u4(0).u4(rowsCut ? 3 : 2).u4(0);
  for (int r = 0; r < 2; ++r) {
    w.s8(10000);
    for (int c = 0; c < 12; ++c) w.s4(c);
  }
  if (rowsCut) {
    // 12 of the third row's 56 bytes. The two whole rows before it are not kept either: the case
    // expects 0, so the rows count as read only when all that were promised are there.
    w.s8(10000).s4(1);
  } else {
    // The text promises 40 bytes and has 3. The rows were complete by then, so both stay although
    // read() fails.
    w.u4(1).s8(5).u2(40).raw(reinterpret_cast<const uint8_t*>("abc"), 3);
  }
  return w.bytes();
}

Bytes countRecord(uint32_t descriptions, uint32_t rows, uint32_t columns) {
  frontend::WireWriter w;
  w.u4(descriptions);
  // With a description count the record has no further counts, as reading must already end there.
  if (descriptions == 0) w.u4(rows).u4(columns);
  w.s8(0).s4(0).s4(0);  // a few bytes that cannot hold what the counts promise
  return w.bytes();
}

class BadTelemetryRecord : public TelemetryTable, public ::testing::WithParamInterface<BadRecord> {};

TEST_P(BadTelemetryRecord, EndsAtOnceKeepingOnlyWholeRows) {
  const BadRecord& bad = GetParam();
  ByteArrayDataReader in(reinterpret_cast<const char*>(bad.bytes.data()), static_cast<int>(bad.bytes.size()));
  EXPECT_FALSE(sampler_->read(&in, 37));
  EXPECT_EQ(sampler_->getRowCount(), bad.rowsKept);
  // Checked for each column because a read that stopped halfway through a row could leave some
  // columns longer than others.
  for (int c = 0; c < SamplerSession::FIXED_COLUMNS; ++c) {
    EXPECT_EQ(static_cast<int>(sampler_->getColumn(c).size()), bad.rowsKept);
  }
}

// The counts have to be checked against the bytes left before any memory is reserved for them:
// 1000 rows would need 56000 bytes where 16 follow. The column count of 0x40000000 times 4 bytes
// is 2^32, which is 0 in 32-bit arithmetic, so a check done in that width would miss it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTelemetryRecord,
    ::testing::Values(BadRecord{"CutInsideTheRows", cutRecord(true), 0},
                      BadRecord{"CutInsideABookmark", cutRecord(false), 2},
                      BadRecord{"RowCountOfTwoToTheThirtyFirst", countRecord(0, 0x80000000u, 0), 0},
                      BadRecord{"RowCountBeyondTheBytes", countRecord(0, 1000, 0), 0},
                      BadRecord{"CustomColumnsBeyondTheBytes", countRecord(0, 0, 0x40000000u), 0},
                      BadRecord{"DescriptionCountBeyondTheBytes", countRecord(0x7FFFFFFFu, 0, 0), 0}),
    [](const ::testing::TestParamInfo<BadRecord>& info) { return std::string(info.param.name); });

// In a child of this process, which runs no other thread and started no
// session: the sampling call cannot serve a recording of this library
// instance, says so and ends the process with status 1.
TEST(SamplingWithoutASession, LogsTheFourLinesAndExitsWithStatusOne) {
  // Carries the child's standard error to the parent.
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Must come before the sampling call, whose message would otherwise go to the test's own
    // standard error.
    dup2(channel[1], STDERR_FILENO);
    close(channel[0]);
    doJavaSampling(1024, 1024, nullptr, 0, nullptr);
    // Reached only if the call returns. Status 0 then fails the check below, and _exit() keeps the
    // child from running on into the parent's remaining tests and exit handlers.
    _exit(0);
  }
  // The parent's copy of the write end has to be closed, or read() would never report the end of
  // the data and the loop would hang.
  close(channel[1]);
  std::string text;
  char chunk[256];
  // Reads to the end before waiting for the child, so the child cannot block on a full pipe while
  // the parent waits for it.
  for (ssize_t got; (got = read(channel[0], chunk, sizeof(chunk))) > 0;) text.append(chunk, static_cast<size_t>(got));
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit status exists only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The whole output is compared, so anything else the child writes to standard error fails the
  // test too.
  EXPECT_EQ(text,
            "Kelmorant> A different instance of the native library has been\n"
            "Kelmorant> loaded. Please check the appropriate environment\n"
            "Kelmorant> variable. (PATH, LD_LIBRARY_PATH, DYLD_LIBRARY_PATH)\n"
            "Kelmorant> Exiting.\n");
}

}  // namespace
