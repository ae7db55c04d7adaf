/*
 * Runs the round-trip check over a directory tree and reports the totals. Each file is loaded and
 * passed to roundTrip, whose outcome goes into one of three per-class counters, while a single
 * CodeTally collects code results across all classes. Problem classes are printed as they are
 * found, and a file that cannot be loaded ends the run with 2 before any totals appear.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "ClassCorpus.h"
#include "Commands.h"
#include "RoundTrip.h"

// roundtrip DIR: every class below DIR read in two stages, written back and
// compared, and every method's code decoded into instructions, encoded and
// compared. Exits 1 when any class or code array came back different.
int runRoundTrip(int argc, char** argv) {
  if (argc != 1) return usageError();
  std::vector<std::string> paths;
  if (!classcorpus::listClassFiles(argv[0], &paths)) {
    std::fprintf(stderr, "cannot read directory %s\n", argv[0]);
    return 2;
  }
  int read = 0;
  int identical = 0;
  int unreadable = 0;
  int different = 0;
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> written;
  roundtrip::CodeTally code;
  for (const std::string& path : paths) {
    if (!classcorpus::readFile(path, &bytes)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    read++;
    // The tally is cumulative, so a class is judged by its growth: with 3 different and 1
    // undecodable before the call, a sum of 5 afterwards names this path, once however many of its
    // arrays failed.
    int differentCode = code.different + code.undecodable;
    roundtrip::Outcome outcome = roundtrip::roundTrip(bytes, &written, &code);
    if (code.different + code.undecodable != differentCode) {
      std::printf("code different: %s\n", path.c_str());
    }
    switch (outcome) {
      case roundtrip::Outcome::IDENTICAL:
        identical++;
        break;
      case roundtrip::Outcome::UNREADABLE:
        unreadable++;
        std::printf("unreadable: %s\n", path.c_str());
        break;
      case roundtrip::Outcome::DIFFERENT:
        different++;
        std::printf("different: %s\n", path.c_str());
        break;
    }
  }
  std::printf("%d code arrays, %d identical, %d undecodable, %d different\n", code.arrays,
              code.identical, code.undecodable, code.different);
  std::printf("%d read, %d identical, %d unreadable, %d different\n", read, identical, unreadable,
              different);
  std::fflush(stdout);
  // Unreadable classes are reported but do not affect the exit status; undecodable code does.
  return different == 0 && code.different == 0 && code.undecodable == 0 ? 0 : 1;
}
