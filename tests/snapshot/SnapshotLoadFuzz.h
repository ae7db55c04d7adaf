// One snapshot load as a function of its input, for the fuzz test's fixed
// corpus and for clang's libFuzzer alike (snapshot_load_fuzzer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace snapshottest {

// What a load may take on the heap for a stream of `size` bytes: fixed
// buffers (the reader's chunks, hash tables) and records in proportion to
// the bytes that describe them. One request beyond largestAllocationFor()
// ends the process with a report (AllocationScope.h).
size_t largestAllocationFor(size_t size);
size_t peakHeapFor(size_t size);

struct LoadOutcome {
  int result = 0;        // what the reader answered
  size_t largest = 0;    // the biggest single allocation
  size_t peak = 0;       // the most bytes live at once
  size_t classes = 0;    // records rebuilt
  size_t methods = 0;
  size_t budgetBase = 0; // the bytes the heap allowed follows from
};

// Writes the stream as a gzip snapshot file and loads it in-process through
// the agent's reader (every section asked for, the heap dump into a file of
// its own), then writes the loaded class and method descriptions as a
// front end is sent them. Files go to loadFilePath(), removed again after
// each load: a load that ends the process leaves its file there.
LoadOutcome loadSnapshotStream(const uint8_t* data, size_t size);
// The same with the bytes as the file itself, which may be a damaged gzip
// file; the heap allowed follows from what the file inflates to, or from
// its size when that is more.
LoadOutcome loadSnapshotFile(const uint8_t* data, size_t size);
// The gzip file of the load under way, in a directory of its own under
// $TMPDIR (or /tmp) made once per process.
std::string loadFilePath();
// Removes that directory when it is empty (every load cleaned up after
// itself).
void removeLoadDirectory();

// Whether an outcome is one a reader may end with: a format version it
// read (11 to 37), 0 for an older one, or its error codes -1002 (too new)
// and -1003 (damaged), within the heap allowed.
bool acceptableOutcome(const LoadOutcome& outcome);

// 0 when the load of the stream ended acceptably; otherwise prints why and
// answers 1.
int fuzzSnapshotLoad(const uint8_t* data, size_t size);

}  // namespace snapshottest
