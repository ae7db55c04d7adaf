// The recording-control entries before any session exists in the process:
// the controller's tracer and statistics switches say once that nothing
// happens; thread-state switching, the thread dump and switching monitors
// off do nothing at all; the entries that act for the calling thread, and
// the monitor switch that sets thresholds, end the process with status 1.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "shared/LiveProfiling.h"
#include "shared/RecordingControlNatives.h"

namespace {

struct ExitingEntry {
  const char* name;
  std::function<void()> call;
};

const ExitingEntry kExitingEntries[] = {
    {"SetOverrideThreadStatus", [] { setOverrideThreadStatus(nullptr, 5); }},
    {"ResetOverrideThreadStatus", [] { resetOverrideThreadStatus(nullptr); }},
    {"StartMonitorRecordingWithThresholds", [] { setMonitorProfiling(true, 10, 20, nullptr); }},
};

class WithoutSessionExiting : public ::testing::TestWithParam<ExitingEntry> {};

TEST_P(WithoutSessionExiting, LogsTheFourLinesAndExitsWithStatusOne) {
  EXPECT_EXIT(GetParam().call(), ::testing::ExitedWithCode(1),
              "Kelmorant> A different instance of the native library has been\n"
              "Kelmorant> loaded. Please check the appropriate environment\n"
              "Kelmorant> variable. \\(PATH, LD_LIBRARY_PATH, DYLD_LIBRARY_PATH\\)\n"
              "Kelmorant> Exiting.\n");
}

INSTANTIATE_TEST_SUITE_P(Entries, WithoutSessionExiting, ::testing::ValuesIn(kExitingEntries),
                         [](const ::testing::TestParamInfo<ExitingEntry>& info) { return info.param.name; });

TEST(WithoutSession, SwitchesSayOnceThatNothingHappensAndTheRestStaysQuiet) {
  agentcoretest::LogCapture log;
  setMonitorProfiling(false, -1, -1, nullptr);
  triggerThreadDump(nullptr);
  Java_com_kelmorant_agent_ControllerImpl_startThreadProfiling0(nullptr, nullptr);
  Java_com_kelmorant_agent_ControllerImpl_stopMonitorRecording0(nullptr, nullptr);
  EXPECT_TRUE(log.agentLines().empty());
  EXPECT_FALSE(LiveProfiling::threadProfiling);
  startCallTracer(-1, true, true, nullptr);
  stopCallTracer(nullptr);
  startMethodStatsRecording(nullptr);
  stopMethodStatsRecording(nullptr);
  EXPECT_EQ(log.agentLines(), (std::vector<std::string>{"The native library has not been initialized.",
                                                        "Profiling commands will be ignored.",
                                                        "Did you forget the -agentpath parameter?"}));
}

}  // namespace
