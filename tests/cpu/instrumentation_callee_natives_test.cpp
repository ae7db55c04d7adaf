// The callbacks of instrumented code and the probe handler's natives before
// any session exists in the process: those that act for the calling thread
// (or register probe methods) end the process with
// status 1 after saying why; handing out, resetting, sleeping and naming
// threads need no session and stay quiet.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TestSupport.h"
#include "shared/InstrumentationCalleeNatives.h"
#include "shared/ProbeHandlerNatives.h"

namespace {

// Pairs a label with a call that takes no arguments, so that callbacks of differing signatures can
// share one parameterized death test. Each row of the table runs in a child process, where ending
// the process is the expected result. The calls that must return instead run in the test process
// itself, under one log capture checked after the last of them.
struct ExitingEntry {
  const char* name;
  std::function<void()> call;
};

// Every row passes null as its first argument, so the session check has to come before any use of
// it: a crash on a null pointer ends by signal, not with status 1, and fails the row. Labels
// become test names, so keep them unique and limited to letters, digits and underscores.
const ExitingEntry kExitingEntries[] = {
    {"AgentMethodEntry", [] { agentMethodEntry(nullptr, 1000, 0, false, false, 0, true); }},
    {"AgentMethodExit", [] { agentMethodExit(nullptr, 1000, false, 0); }},
    {"AgentMethodExceptionHandler", [] { agentMethodExceptionHandler(nullptr, 1000, 0); }},
    {"ExitAnnotationMethod", [] { exitAnnotationMethod(nullptr, 0, 0); }},
    {"EnterExceptionalMethod", [] { enterExceptionalMethod(nullptr); }},
    {"EnterMethodWithIdZero",
     [] { Java_com_kelmorant_agent_InstrumentationCallee_enterMethod(nullptr, nullptr, 0, 0, false, 0, true); }},
    {"EnterFilteredMethod",
     [] { Java_com_kelmorant_agent_InstrumentationCallee_enterFilteredMethod(nullptr, nullptr, 1000, 0, 0); }},
    {"ExitFilteredMethod",
     [] { Java_com_kelmorant_agent_InstrumentationCallee_exitFilteredMethod(nullptr, nullptr, 1000, 0); }},
    {"LineNumberHint", [] { Java_com_kelmorant_agent_InstrumentationCallee_lineNumberHint(nullptr, nullptr, 7, 0); }},
    {"NetIoMethod", [] { Java_com_kelmorant_agent_InstrumentationCallee_netIOMethod(nullptr, nullptr, 1, 0); }},
    {"EnterAnnotationMethod", [] { enterAnnotationMethod(nullptr, "jdbc", 0, 0); }},
    {"EnterAnnotationMethodWithNullName", [] {
       Java_com_kelmorant_agent_probe_AnnotationHandler_enterAnnotationMethod(nullptr, nullptr, nullptr, 0, 0);
     }},
    {"FillAnnotationInfo", [] {
       // The contents stay unset because only the exit status and the error output are examined.
       long long values[7];
       fillAnnotationInfo(nullptr, values, 0, true, 0, 0, nullptr);
     }},
    {"FillAnnotationInfoWithoutArray", [] {
       Java_com_kelmorant_agent_probe_AnnotationHandler_fillAnnotationInfo(nullptr, nullptr, nullptr, 0, 1, 0, 0,
                                                                           nullptr);
     }},
    {"GetCallSite", [] { getCallSite(nullptr, 0); }},
    {"RegisterAnnotationMethods", [] {
       Java_com_kelmorant_agent_Agent_registerAnnotationMethods(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
     }},
};

class CalleeWithoutSessionExiting : public ::testing::TestWithParam<ExitingEntry> {};

TEST_P(CalleeWithoutSessionExiting, LogsTheFourLinesAndExitsWithStatusOne) {
  // The pattern is searched for within the child's stderr, so other output may surround the four
  // lines, but they must be consecutive. The parentheses are escaped to match literally.
  EXPECT_EXIT(GetParam().call(), ::testing::ExitedWithCode(1),
              "Kelmorant> A different instance of the native library has been\n"
              "Kelmorant> loaded. Please check the appropriate environment\n"
              "Kelmorant> variable. \\(PATH, LD_LIBRARY_PATH, DYLD_LIBRARY_PATH\\)\n"
              "Kelmorant> Exiting.\n");
}

INSTANTIATE_TEST_SUITE_P(Entries, CalleeWithoutSessionExiting, ::testing::ValuesIn(kExitingEntries),
                         [](const ::testing::TestParamInfo<ExitingEntry>& info) { return info.param.name; });

TEST(CalleeWithoutSession, HandlesSleepsAndNamesNeedNoSession) {
  // Must be constructed before the calls, or lines they log would escape the final check.
  agentcoretest::LogCapture log;
  EXPECT_EQ(Java_com_kelmorant_agent_InstrumentationCallee_createThreadManager(nullptr, nullptr, 0, nullptr), 0);
  // This handle did not come from the call above, which returned 0.
  Java_com_kelmorant_agent_InstrumentationCallee_resetThreadManager(nullptr, nullptr, 0x1230);
  Java_com_kelmorant_agent_Agent_runnableSleep(nullptr, nullptr, 0);
  Java_com_kelmorant_agent_Agent_setThreadName(nullptr, nullptr, nullptr, nullptr);
  setThreadName(nullptr, nullptr, "worker");
  EXPECT_TRUE(log.agentLines().empty());
}

}  // namespace
