// The snapshot reader fuzzed over a fixed corpus: snapshot files the agent
// wrote (fuzz-seeds/, renewed by regenerate-fuzz-seeds.sh) and streams of
// older format versions built from the format tables, damaged with fixed
// random seeds by bit flips, cuts at any offset and counts and lengths made
// extreme, with every section's CRC-32 recomputed so the damage gets past
// the checks to the section readers. Each load must end with a version or
// the reader's error code, within the heap its file size allows
// (SnapshotLoadFuzz.h); the sanitizer build adds that nothing overruns.
// An input that fails is kept in the test's temporary directory; one that
// ends the process stays where it was loaded from (named on the output).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "AllocationBudget.h"
#include "SnapshotLayout.h"
#include "SnapshotLoadFuzz.h"
#include "StreamBuilder.h"
#include "TestSupport.h"  // listDir

namespace snapshottest {
namespace {

using agentcoretest::listDir;

// Standard error into a file of the test's temporary directory while a
// case runs: the agent logs every refused load. The file is named on
// standard output first, with the file a load that ends the process leaves,
// and removed once the case passed, so a process the sanitizers end leaves
// their report in a file the output names. The allocation budget still
// reports to standard error as it was.
class StandardErrorToFile {
 public:
  explicit StandardErrorToFile(const std::string& tag)
      : path_(::testing::TempDir() + "snapshot-fuzz-" + tag + "-" + std::to_string(getpid()) + ".log") {
    originalStandardError();
    printf("standard error goes to %s; a load that ends the process leaves its input in %s\n", path_.c_str(),
           loadFilePath().c_str());
    fflush(stdout);
    fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 2);
      close(fd);
    }
  }
  ~StandardErrorToFile() {
    fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
    if (!::testing::Test::HasFailure()) unlink(path_.c_str());
  }
  StandardErrorToFile(const StandardErrorToFile&) = delete;
  StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;

 private:
  std::string path_;
  int saved_ = -1;
};

struct Seed {
  std::string name;
  Bytes stream;
};

Bytes inflateFile(const std::string& path) {
  Bytes stream;
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return stream;
  char chunk[65536];
  int got;
  while ((got = gzread(in, chunk, sizeof chunk)) > 0) stream.insert(stream.end(), chunk, chunk + got);
  gzclose(in);
  return stream;
}

const std::vector<Seed>& seeds() {
  static const std::vector<Seed> all = [] {
    std::vector<Seed> list;
    for (const std::string& name : listDir(KELMORANT_SNAPSHOT_SEEDS)) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".kms") == 0) {
        list.push_back(Seed{name, inflateFile(std::string(KELMORANT_SNAPSHOT_SEEDS) + "/" + name)});
      }
    }
    // The class section of the agent's largest file, for the streams of
    // versions whose class section has the same form (from 23 on).
    Bytes classes;
    for (const Seed& seed : list) {
      const Bytes body = sectionBody(seed.stream, 0);
      if (body.size() > classes.size()) classes = body;
    }
    for (uint32_t version : {13u, 18u, 35u, 36u}) {
      StreamBuilder b = StreamBuilder::emptySnapshot(version);
      if (version >= 23 && !classes.empty()) b.body(0) = classes;
      b.body(3) = Bytes(24, 0);
      b.body(4) = {'J', 'A', 'V', 'A', ' ', 'P', 'R', 'O', 'F', 'I', 'L', 'E'};
      list.push_back(Seed{"version" + std::to_string(version), b.build()});
    }
    return list;
  }();
  return all;
}

// Fixed-seed random numbers; only the engine's output is used, which the
// standard fixes, so every library draws the same damage.
class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(engine_()) % n; }

 private:
  std::mt19937 engine_;
};

uint64_t readField(const Bytes& bytes, const FieldSpot& spot) {
  uint64_t value = 0;
  for (int i = 0; i < spot.width; ++i) value = (value << 8) | bytes[spot.at + static_cast<size_t>(i)];
  return value;
}

void writeField(Bytes& bytes, const FieldSpot& spot, uint64_t value) {
  for (int i = spot.width - 1; i >= 0; --i, value >>= 8) bytes[spot.at + static_cast<size_t>(i)] = static_cast<uint8_t>(value);
}

// A value a count or length of that width must survive.
uint64_t extremeValue(Dice& dice, int width, uint64_t old) {
  const uint64_t two[] = {0, 0xFFFF, 0x8000, 0x7FFF, old + 1};
  const uint64_t four[] = {0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x00FFFFFF, old + 1, old + 0x10000};
  const uint64_t eight[] = {0, UINT64_MAX, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, (uint64_t{1} << 32) | old,
                            uint64_t{1} << 62, old + 1, 0xFFFFFFFF};
  if (width == 2) return two[dice.below(sizeof two / sizeof two[0])];
  if (width == 4) return four[dice.below(sizeof four / sizeof four[0])];
  return eight[dice.below(sizeof eight / sizeof eight[0])];
}

void flipBits(Dice& dice, Bytes& stream, size_t flips) {
  for (size_t i = 0; i < flips && !stream.empty(); ++i) {
    stream[dice.below(stream.size())] ^= static_cast<uint8_t>(1u << dice.below(8));
  }
}

void makeExtreme(Dice& dice, Bytes& stream, size_t fields) {
  StreamLayout layout;
  walkLayout(stream, &layout);
  for (size_t i = 0; i < fields && !layout.spots.empty(); ++i) {
    const FieldSpot& spot = layout.spots[dice.below(layout.spots.size())];
    writeField(stream, spot, extremeValue(dice, spot.width, readField(stream, spot)));
  }
}

void cut(Dice& dice, Bytes& stream) { stream.resize(dice.below(stream.size())); }

struct Mutation {
  const char* name;
  uint32_t seed;
  int rounds;  // per corpus stream
  void (*damage)(Dice&, Bytes&);
};

const Mutation kMutations[] = {
    {"BitFlips", 1, 600,
     [](Dice& d, Bytes& s) {
       flipBits(d, s, 1 + d.below(8));
       recomputeCrcs(s);
     }},
    {"Cuts", 2, 200,
     [](Dice& d, Bytes& s) {
       cut(d, s);
       recomputeCrcs(s);
     }},
    {"ExtremeCounts", 3, 800,
     [](Dice& d, Bytes& s) {
       makeExtreme(d, s, 1 + d.below(3));
       recomputeCrcs(s);
     }},
    {"ExtremeCountsFlipsAndCuts", 4, 500,
     [](Dice& d, Bytes& s) {
       makeExtreme(d, s, 1 + d.below(2));
       flipBits(d, s, d.below(4));
       if (d.below(3) == 0) cut(d, s);
       recomputeCrcs(s);
     }},
    // The checks themselves: damage the CRC-32 must catch.
    {"FlipsWithTheirOldChecksums", 5, 150, [](Dice& d, Bytes& s) { flipBits(d, s, 1 + d.below(4)); }},
};

void PrintTo(const Mutation& mutation, std::ostream* out) { *out << mutation.name; }

class SnapshotLoadFuzz : public ::testing::TestWithParam<Mutation> {
 protected:
  // Keeps an input that failed and names it.
  std::string keep(const Bytes& input, const std::string& tag) {
    const std::string path = ::testing::TempDir() + "snapshot-fuzz-" + tag + ".bin";
    writePlain(path, input);
    return path;
  }
};

TEST(SnapshotLoadFuzzCorpus, EveryAgentWrittenSeedLoadsWholeWithItsRecords) {
  size_t agentSeeds = 0, withMethods = 0;
  for (const Seed& seed : seeds()) {
    const LoadOutcome outcome = loadSnapshotStream(seed.stream.data(), seed.stream.size());
    EXPECT_TRUE(acceptableOutcome(outcome, seed.stream.size())) << seed.name << " largest " << outcome.largest << " peak " << outcome.peak;
    if (seed.name.rfind("version", 0) == 0) {
      // From version 23 on they carry the agent's class section.
      if (outcome.result >= 23) {
        EXPECT_GT(outcome.classes, 0u) << seed.name;
      }
      continue;
    }
    ++agentSeeds;
    EXPECT_EQ(outcome.result, 37) << seed.name;
    EXPECT_GT(outcome.classes, 0u) << seed.name;
    if (outcome.methods > 0) ++withMethods;
  }
  EXPECT_GE(agentSeeds, 2u) << "the corpus in " << KELMORANT_SNAPSHOT_SEEDS << " is missing";
  EXPECT_GE(withMethods, 1u);
}

TEST_P(SnapshotLoadFuzz, EveryDamagedStreamLoadsOrFailsWithTheReadersCode) {
  const Mutation& mutation = GetParam();
  StandardErrorToFile log(mutation.name);
  int seedIndex = 0;
  for (const Seed& seed : seeds()) {
    Dice dice(mutation.seed * 1000003u + static_cast<uint32_t>(seedIndex++));
    for (int round = 0; round < mutation.rounds; ++round) {
      Bytes input = seed.stream;
      mutation.damage(dice, input);
      const LoadOutcome outcome = loadSnapshotStream(input.data(), input.size());
      if (!acceptableOutcome(outcome, input.size())) {
        ADD_FAILURE() << seed.name << " round " << round << ": result " << outcome.result << ", largest allocation "
                      << outcome.largest << ", peak heap " << outcome.peak << "; input kept in "
                      << keep(input, std::string(mutation.name) + "-" + seed.name + "-" + std::to_string(round));
      }
    }
  }
}

// The directory of the load files goes once every case ran.
class LoadDirectoryRemoval : public ::testing::Environment {
 public:
  void TearDown() override { removeLoadDirectory(); }
};
const ::testing::Environment* const kLoadDirectoryRemoval =
    ::testing::AddGlobalTestEnvironment(new LoadDirectoryRemoval());

INSTANTIATE_TEST_SUITE_P(Corpus, SnapshotLoadFuzz, ::testing::ValuesIn(kMutations),
                         [](const ::testing::TestParamInfo<Mutation>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace snapshottest
