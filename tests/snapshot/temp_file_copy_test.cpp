// The copy of a built stream out of its temporary file into the writer of
// a reply or a saved file: the whole stream arrives, and a file that ends
// before the length its reader was promised fails the writer instead of
// leaving that reader out of step.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "shared/DataWriter.h"
#include "shared/TempFileCopy.h"

namespace snapshottest {
namespace {

using agentcoretest::LogCapture;

typedef std::vector<unsigned char> Bytes;

// Keeps everything the copy hands on.
class KeepingWriter : public DataWriter {
 public:
  KeepingWriter() : DataWriter(nullptr, nullptr) {}
  int mdSend(const void* data, int length) override {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    kept.insert(kept.end(), bytes, bytes + length);
    return length;
  }
  Bytes kept;
};

// Bytes that differ from chunk to chunk, so a repeated or skipped chunk shows.
Bytes pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// A temporary file holding the bytes, positioned at its start.
FILE* fileOf(const Bytes& bytes) {
  FILE* file = tmpfile();
  if (file == nullptr) return nullptr;
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    fclose(file);
    return nullptr;
  }
  rewind(file);
  return file;
}

struct Case {
  const char* what;
  size_t fileSize;
  long long length;  // promised to the reader
  bool whole;
};

TEST(TempFileCopy, CopiesThePromisedLengthOrFailsTheWriter) {
  const long long chunk = TempFileCopy::CHUNK;
  const Case cases[] = {
      {"an empty stream", 0, 0, true},
      {"less than a chunk", 100, 100, true},
      {"exactly one chunk", static_cast<size_t>(chunk), chunk, true},
      {"several chunks and a part", static_cast<size_t>(3 * chunk + 17), 3 * chunk + 17, true},
      {"a file longer than the stream", static_cast<size_t>(chunk + 500), chunk + 1, true},
      {"an empty file", 0, 10, false},
      {"a file one byte short", static_cast<size_t>(2 * chunk - 1), 2 * chunk, false},
      {"a file that ends after a chunk", static_cast<size_t>(chunk), 3 * chunk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes content = pattern(c.fileSize);
    FILE* file = fileOf(content);
    ASSERT_NE(file, nullptr);
    KeepingWriter out;
    LogCapture log;
    const bool whole = TempFileCopy::toWriter(file, c.length, &out);
    out.flush();
    fclose(file);
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(out.getError(), !c.whole);
    EXPECT_EQ(log.count("ERROR: Could not read tmp file."), c.whole ? 0 : 1) << log.text();
    // What the file held of the stream went on, in order, and nothing more.
    const size_t handedOn = std::min(c.fileSize, static_cast<size_t>(c.length));
    EXPECT_EQ(out.kept, Bytes(content.begin(), content.begin() + static_cast<long>(handedOn)));
  }
}

// The copy starts where the file stands: the writer rewinds the built
// stream before handing it on.
TEST(TempFileCopy, StartsAtTheFilesPosition) {
  const Bytes content = pattern(1000);
  FILE* file = fileOf(content);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fseek(file, 600, SEEK_SET), 0);
  KeepingWriter out;
  LogCapture log;
  EXPECT_FALSE(TempFileCopy::toWriter(file, 1000, &out));
  out.flush();
  fclose(file);
  EXPECT_EQ(out.kept, Bytes(content.begin() + 600, content.end()));
  EXPECT_TRUE(out.getError());
}

}  // namespace
}  // namespace snapshottest
