/*
 * Puts the input into a file in a per-process temporary directory, loads it under an
 * AllocationScope and reports the result with the heap it took. loadSnapshotStream() and
 * loadSnapshotFile() differ in how they write the file and in the byte count the budget rests on;
 * both then go through loadFile(). acceptableOutcome() judges what comes back, and
 * fuzzSnapshotLoad() turns that into 0 or 1. Every load uses the same file path, so loads in one
 * process must not overlap.
 */
#include "SnapshotLoadFuzz.h"

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "AllocationScope.h"
#include "StreamBuilder.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/ClassProfilingSession.h"
#include "shared/InflatedFileDataReader.h"
#include "shared/SnapshotProfilingSession.h"

namespace snapshottest {

namespace {

const int kAllSections = 31;
const int kNewestVersion = 37;
const int kOldestVersion = 11;
const int kTooNew = -1002;
const int kDamaged = -1003;
const size_t kFixedLargest = size_t{128} << 10;
const size_t kFixedPeak = size_t{512} << 10;
const size_t kBytesPerInputByte = 64;

const std::string& workDirectory() {
  // Runs once per process. If mkdtemp fails the path stays empty, which the loaders check before
  // they write.
  static const std::string directory = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kmfuzzXXXXXX";
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
  }();
  return directory;
}

bool writeGzipFile(const std::string& path, const uint8_t* data, size_t size) {
  gzFile out = gzopen(path.c_str(), "wb1");
  if (out == nullptr) return false;
  // gzwrite returns 0 both for an error and for no bytes, so empty input is not passed to it.
  const bool written = size == 0 || gzwrite(out, data, static_cast<unsigned>(size)) == static_cast<int>(size);
  // gzclose stands first so that the file is closed even after a failed write; it also reports
  // errors from the final flush.
  return gzclose(out) == Z_OK && written;
}

}  // namespace

// For 1000 bytes this allows a single request of 131072 + 64000 = 195072 bytes, and peakHeapFor()
// allows 588288 live.
size_t largestAllocationFor(size_t size) { return kFixedLargest + kBytesPerInputByte * size; }

size_t peakHeapFor(size_t size) { return kFixedPeak + kBytesPerInputByte * size; }

std::string loadFilePath() { return workDirectory() + "/load.kms"; }

void removeLoadDirectory() {
  if (!workDirectory().empty()) rmdir(workDirectory().c_str());
}

namespace {

// Loads the file; the heap allowed follows from `budgetBase` bytes.
LoadOutcome loadFile(const std::string& file, size_t budgetBase) {
  LoadOutcome outcome;
  outcome.budgetBase = budgetBase;
  const std::string dump = workDirectory() + "/load.hprof";
  {
    // Declared before the session, so the session's whole life is counted. Just the single-request
    // limit is enforced while loading; the peak is compared later, in acceptableOutcome().
    AllocationScope scope(largestAllocationFor(budgetBase), "loading a snapshot");
    SnapshotProfilingSession session;
    {
      // The inner block destroys the reader before the descriptions are written.
      InflatedFileDataReader reader(file.c_str());
      outcome.result = session.read(&reader, kAllSections, dump.c_str());
    }
    ClassProfilingSession* classes = session.getClassProfilingSession();
    CharVectorDataWriter writer(nullptr, nullptr);
    classes->writeMethodDescriptions(&writer, true, false);
    classes->writeClassDescriptions(&writer, true);
    outcome.classes = classes->getClassDataList().size();
    outcome.methods = classes->getMethodDescList().size();
    // Taken while the session is still alive and before the scope ends.
    outcome.largest = scope.largest();
    outcome.peak = scope.peak();
  }
  // Both files must go, or removeLoadDirectory() finds the directory not empty and rmdir fails.
  remove(file.c_str());
  remove(dump.c_str());
  return outcome;
}

// Ends the process, so a file that cannot be written is never taken for the outcome of a load.
[[noreturn]] void cannotWrite(const std::string& file) {
  fprintf(stderr, "could not write %s\n", file.c_str());
  abort();
}

}  // namespace

LoadOutcome loadSnapshotStream(const uint8_t* data, size_t size) {
  const std::string file = loadFilePath();
  if (workDirectory().empty() || !writeGzipFile(file, data, size)) cannotWrite(file);
  return loadFile(file, size);
}

LoadOutcome loadSnapshotFile(const uint8_t* data, size_t size) {
  const std::string file = loadFilePath();
  if (workDirectory().empty() || !writePlain(file, Bytes(data, data + size))) cannotWrite(file);
  // What the reader will see: as much as inflates before any damage.
  const size_t inflated = readGzip(file).size();
  // A file of 1000 bytes that inflates to 5000 gets a budget for 5000; one that breaks off after
  // 10 still gets one for 1000. The trial inflation ran before the scope, so its heap is not
  // counted.
  return loadFile(file, inflated > size ? inflated : size);
}

bool acceptableOutcome(const LoadOutcome& outcome) {
  const int r = outcome.result;
  // Results from 1 to 10, above 37, or negative other than the two codes count as failures.
  const bool known = (r >= kOldestVersion && r <= kNewestVersion) || r == 0 || r == kTooNew || r == kDamaged;
  return known && outcome.largest <= largestAllocationFor(outcome.budgetBase) &&
         outcome.peak <= peakHeapFor(outcome.budgetBase);
}

int fuzzSnapshotLoad(const uint8_t* data, size_t size) {
  const LoadOutcome outcome = loadSnapshotStream(data, size);
  if (acceptableOutcome(outcome)) return 0;
  fprintf(stderr, "load of %zu bytes: result %d, largest allocation %zu, peak heap %zu\n", size, outcome.result,
          outcome.largest, outcome.peak);
  return 1;
}

}  // namespace snapshottest
