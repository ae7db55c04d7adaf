// Mutations of valid requests for every command code the agent answers, sent
// over TCP to the built library in the simulated VM (see WireRequests.h and
// WireFuzzTarget.h). Each request must be answered whole, with no line in the
// agent's log when it is still valid and exactly one when it is refused;
// after each command's batch a valid command 1 and 41 still answer. The
// mutations come from fixed seeds, so every run sends the same requests.
// The agent keeps process-wide state: each case is a process of its own.
#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "AgentInVmTest.h"
#include "WireFuzzTarget.h"
#include "WireRequests.h"

namespace wirefuzz {
namespace {

const uint32_t kSeed = 20261219;
const int kTails = 8;
const int kOverwrites = 48;

// KELMORANT_FUZZ_ROUNDS=N multiplies the random mutations for a deeper run
// by hand; CI runs the default of 1.
int rounds() {
  const char* text = getenv("KELMORANT_FUZZ_ROUNDS");
  const int n = text != nullptr ? atoi(text) : 1;
  return n > 0 ? n : 1;
}

// KELMORANT_FUZZ_CORPUS=DIR writes every input sent into DIR, one file each,
// as a seed corpus for wire_fuzzer.
void keepInCorpus(const Bytes& bytes) {
  static int written = 0;
  const char* dir = getenv("KELMORANT_FUZZ_CORPUS");
  if (dir == nullptr) return;
  const std::string path = std::string(dir) + "/input-" + std::to_string(getpid()) + "-" + std::to_string(written++);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

Bytes input(uint32_t code, const Bytes& payload) {
  Bytes bytes = {static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 8),
                 static_cast<uint8_t>(code)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

std::string linesText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text.empty() ? " none" : text;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

class WireFuzzing : public agentcoretest::AgentInVmTest {
 protected:
  void SetUp() override {
    // The temporary files the requests make (state, snapshots, scripts) stay
    // in a directory of this case, removed at its end.
    tmpDir = agentcoretest::makeTempDir("fuzz");
    ASSERT_FALSE(tmpDir.empty());
    setenv("TMPDIR", tmpDir.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(createAgent());
    ASSERT_NO_FATAL_FAILURE(startListening());
    std::string error;
    ASSERT_TRUE(target.begin(agent, log, port, initDone, &error)) << error;
    setFuzzTarget(&target);
  }
  void TearDown() override {
    setFuzzTarget(nullptr);
    AgentInVmTest::TearDown();
    if (!tmpDir.empty()) nftw(tmpDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  // One request through fuzzOneRequest, with the log lines it must leave.
  void expectOutcome(uint32_t code, const Bytes& payload, Expect expect, const std::string& what) {
    const Bytes bytes = input(code, payload);
    keepInCorpus(bytes);
    ASSERT_EQ(fuzzOneRequest(bytes.data(), bytes.size()), 0) << "code " << code << ", " << what << ": "
                                                             << lastFuzzFailure();
    const std::vector<std::string>& lines = lastFuzzOutcome().lines;
    sent++;
    refused += static_cast<int>(lines.size());
    if (expect == Expect::kAccepted) {
      EXPECT_TRUE(lines.empty()) << "code " << code << ", " << what << ": lines" << linesText(lines);
    } else if (expect == Expect::kRefused) {
      EXPECT_EQ(lines.size(), 1u) << "code " << code << ", " << what << ": lines" << linesText(lines);
    }
  }

  std::string tmpDir;
  WireFuzzTarget target;
  int sent = 0;
  int refused = 0;
};

struct CodeGroup {
  const char* name;
  std::vector<uint32_t> codes;
};

void PrintTo(const CodeGroup& group, std::ostream* out) { *out << group.name; }

class MutatedRequests : public WireFuzzing, public ::testing::WithParamInterface<CodeGroup> {};

TEST_P(MutatedRequests, AreAnsweredWholeWithOneLinePerRefusal) {
  for (uint32_t code : GetParam().codes) {
    sent = refused = 0;
    const ValidRequest valid = validRequest(code, target.ids(), kConfigXml);
    ASSERT_NO_FATAL_FAILURE(expectOutcome(code, valid.payload, Expect::kAccepted, "valid"));
    for (const Mutant& mutant : mutate(valid, kSeed, kTails * rounds(), kOverwrites * rounds())) {
      ASSERT_NO_FATAL_FAILURE(expectOutcome(mutant.code, mutant.payload, mutant.expect, mutant.what));
    }
    std::string error;
    ASSERT_TRUE(target.stillAnswers(&error)) << "after code " << code << ": " << error;
    std::cout << "code " << code << ": " << sent << " requests, " << refused << " refused\n";
  }
}

// Every code of fuzzedCodes() is in exactly one group.
const std::vector<CodeGroup> kGroups = {
    {"SessionCommands", {1, 44, 45, 59, 77, 32, 30}},
    {"CpuViews", {41, 9, 11, 34, 38, 79}},
    {"Switches", {61, 63, 66, 67, 73, 74, 78, 87, 90}},
    {"HeapCommands", {3, 7, 24, 25, 49, 51, 52}},
    {"PayloadFree", {4, 10, 13, 20, 21, 22, 35, 36, 37, 42, 50, 53, 57, 60, 62, 64, 65,
                     71, 72, 75, 85, 86, 5, 91, 1000, 0x7fffffff, 0x80000000, 0xffffffff}},
};

INSTANTIATE_TEST_SUITE_P(Commands, MutatedRequests, ::testing::ValuesIn(kGroups),
                         [](const ::testing::TestParamInfo<CodeGroup>& info) { return std::string(info.param.name); });

// The mutations of every code in one shuffled sequence, so that each request
// meets the state others left: a tree expanded after the filters, the
// recording or the configuration changed, and so on.
TEST_F(WireFuzzing, MutationsOfAllCodesInterleavedAreAnsweredWholeWithOneLinePerRefusal) {
  std::vector<Mutant> all;
  for (uint32_t code : fuzzedCodes()) {
    const ValidRequest valid = validRequest(code, target.ids(), kConfigXml);
    all.push_back(Mutant{code, valid.payload, Expect::kAccepted, "valid"});
    for (Mutant& mutant : mutate(valid, kSeed + 1, kTails * rounds(), kOverwrites * rounds())) {
      all.push_back(std::move(mutant));
    }
  }
  std::mt19937 random(kSeed);
  std::shuffle(all.begin(), all.end(), random);
  for (const Mutant& mutant : all) {
    ASSERT_NO_FATAL_FAILURE(expectOutcome(mutant.code, mutant.payload, mutant.expect, mutant.what));
  }
  std::string error;
  ASSERT_TRUE(target.stillAnswers(&error)) << error;
  std::cout << "interleaved: " << sent << " requests, " << refused << " refused\n";
}

// The faults the mutations found, each as the request that showed it (after
// the valid request that set the state it needs, if any) and the one line it
// must now leave.
struct Regression {
  const char* name;
  uint32_t code;
  Bytes payload;
  const char* line;
  uint32_t beforeCode = 0;  // 0: none
  Bytes beforePayload = {};
};

class FoundFaults : public WireFuzzing, public ::testing::WithParamInterface<Regression> {};

void PrintTo(const Regression& regression, std::ostream* out) { *out << regression.name; }

TEST_P(FoundFaults, LeaveTheirOneRefusalLine) {
  const Regression& r = GetParam();
  if (r.beforeCode != 0) {
    ASSERT_NO_FATAL_FAILURE(expectOutcome(r.beforeCode, r.beforePayload, Expect::kAccepted, "before"));
  }
  ASSERT_NO_FATAL_FAILURE(expectOutcome(r.code, r.payload, Expect::kRefused, r.name));
  ASSERT_EQ(lastFuzzOutcome().lines.size(), 1u);
  EXPECT_EQ(lastFuzzOutcome().lines[0], r.line);
  std::string error;
  EXPECT_TRUE(target.stillAnswers(&error)) << error;
}

Bytes u4(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes configurationWithScripts(const Bytes& scriptPart) {
  const std::string xml = kConfigXml;
  return cat({{1}, u4(7), u4(static_cast<uint32_t>(xml.size())), Bytes(xml.begin(), xml.end()), {0, 0}, scriptPart});
}

// Command 41 for a thread nobody knows: the agent keeps no tree to expand.
Bytes treeOfAnUnknownThread() {
  return cat({{1}, u4(0), {0, 1}, Bytes(8, 0x7f), {0}, {0, 0}, u4(0), u4(1), u4(3), u4(0)});
}

const Regression kRegressions[] = {
    {"ASwitchWithoutItsByte", 61, {}, "comm error: command 61 needs more than its 0 bytes"},
    {"AThreadListCutShort", 41, {1, 0, 0, 0, 0, 0, 2, 1, 2, 3}, "comm error: command 41 needs more than its 10 bytes"},
    {"ATrackingCountOfMinusOne", 38, cat({{1}, u4(0xffffffff)}), "Tracking value count -1 is not valid, ignored."},
    {"AScriptCountOfMinusOne", 1, configurationWithScripts(u4(0xffffffff)),
     "Script file count -1 is not valid, ignored."},
    {"ATriggerGroupCountOfMinusOne", 67, cat({{1}, u4(0xffffffff)}), "Trigger group count -1 is not valid, ignored."},
    {"AViewFilterCountBeyondThePayload", 34, cat({u4(0x7fffffff), {0, 1, 'a'}}),
     "View filter count 2147483647 does not fit the request, ignored."},
    {"TwoTriggerGroupNamesThatAreNotText", 67, cat({{1}, u4(2), {0, 1, 0xff, 0, 1, 0xfe}}),
     "Trigger group name is not valid text, ignored."},
    {"AnExpandPathCutShortWithoutATreeToExpand", 9, cat({u4(3), u4(0), {0, 1, 1, 2, 3}}),
     "comm error: command 9 needs more than its 13 bytes", 41, treeOfAnUnknownThread()},
    {"AConfigurationLengthBeyondThePayload", 1, cat({{1}, u4(7), u4(1000), {'<', 'c'}}),
     "Ignoring a configuration of invalid length 1000."},
};

INSTANTIATE_TEST_SUITE_P(Table, FoundFaults, ::testing::ValuesIn(kRegressions),
                         [](const ::testing::TestParamInfo<Regression>& info) { return std::string(info.param.name); });

TEST(WireFuzzGroups, CoverEveryFuzzedCodeOnce) {
  for (uint32_t code : fuzzedCodes()) {
    int found = 0;
    for (const CodeGroup& group : kGroups) {
      for (uint32_t c : group.codes) found += c == code ? 1 : 0;
    }
    EXPECT_EQ(found, 1) << "code " << code;
  }
}

}  // namespace
}  // namespace wirefuzz
