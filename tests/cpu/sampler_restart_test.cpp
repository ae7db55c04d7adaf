// Stack sampling starts afresh when CPU times or allocation stacks are
// switched on while neither was recorded: the next pass drops its samplers
// and enters every thread's whole stack again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/LiveSamplerHelper.h"
#include "shared/LiveSamplerSession.h"

namespace {

// Runs a table of switch sequences against a sampler session built without a profiling session,
// and checks the process-wide restart flag after the last switch. Each case first replays its
// earlier switches to reach a starting state, then clears the flag, so that only the final switch
// is judged.
enum class Flag { kTimes, kAllocStacks };

struct Switch {
  Flag flag;
  bool on;
};

struct RestartCase {
  const char* name;
  std::vector<Switch> before;  // switched, then the restart flag cleared
  Switch last;
  bool restarts;
};

void apply(LiveSamplerSession& sampler, const Switch& s) {
  if (s.flag == Flag::kTimes) {
    sampler.setRecordTimes(s.on);
  } else {
    sampler.setRecordAllocStacks(s.on);
  }
}

class SamplerRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(SamplerRestart, IsSetOnlyWhenSamplingStartsFromFullyOff) {
  LiveSamplerSession sampler(nullptr, 10);
  for (const Switch& s : GetParam().before) apply(sampler, s);
  // Needed because the earlier switches may raise the flag themselves: in TimesAgain the first
  // switch starts from off and sets it, and the expected false would otherwise fail.
  LiveSamplerHelper::restarted = false;
  apply(sampler, GetParam().last);
  EXPECT_EQ(LiveSamplerHelper::restarted.load(), GetParam().restarts);
}

// TimesAfterBothWentOff shows that the current state decides, not the past: once both are off
// again, switching times on restarts. The names become part of the test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Switches, SamplerRestart,
    ::testing::Values(RestartCase{"TimesFromOff", {}, {Flag::kTimes, true}, true},
                      RestartCase{"AllocStacksFromOff", {}, {Flag::kAllocStacks, true}, true},
                      RestartCase{"AllocStacksWhileTimesRun", {{Flag::kTimes, true}}, {Flag::kAllocStacks, true}, false},
                      RestartCase{"TimesWhileAllocStacksRun", {{Flag::kAllocStacks, true}}, {Flag::kTimes, true}, false},
                      RestartCase{"TimesAgain", {{Flag::kTimes, true}}, {Flag::kTimes, true}, false},
                      RestartCase{"TimesAfterBothWentOff",
                                  {{Flag::kTimes, true}, {Flag::kAllocStacks, true}, {Flag::kTimes, false},
                                   {Flag::kAllocStacks, false}},
                                  {Flag::kTimes, true},
                                  true},
                      RestartCase{"SwitchingOff", {{Flag::kTimes, true}}, {Flag::kTimes, false}, false}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

}  // namespace
