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

#include <cstdio>
#include <string>
#include <vector>

#include "AllocationScope.h"
#include "SnapshotLayout.h"
#include "SnapshotMutations.h"
#include "SnapshotLoadFuzz.h"
#include "StreamBuilder.h"
#include "TestSupport.h"  // listDir

namespace snapshottest {

// A case's parameter in the test's output: the kind of damage.
void PrintTo(const Mutation& mutation, std::ostream* out) { *out << mutation.name; }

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

const std::vector<Seed>& seeds() {
  static const std::vector<Seed> all = [] {
    std::vector<Seed> list;
    for (const std::string& name : listDir(KELMORANT_SNAPSHOT_SEEDS)) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".kms") == 0) {
        list.push_back(Seed{name, readGzip(std::string(KELMORANT_SNAPSHOT_SEEDS) + "/" + name)});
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
    EXPECT_TRUE(acceptableOutcome(outcome)) << seed.name << " largest " << outcome.largest << " peak "
                                            << outcome.peak;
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
      Bytes input = mutation.onFile ? gzipped(seed.stream) : seed.stream;
      mutation.damage(dice, input);
      const LoadOutcome outcome = mutation.onFile ? loadSnapshotFile(input.data(), input.size())
                                                  : loadSnapshotStream(input.data(), input.size());
      if (!acceptableOutcome(outcome)) {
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

INSTANTIATE_TEST_SUITE_P(Corpus, SnapshotLoadFuzz, ::testing::ValuesIn(kMutations, kMutations + kMutationCount),
                         [](const ::testing::TestParamInfo<Mutation>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace snapshottest
