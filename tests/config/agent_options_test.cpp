// The agent option string: every option with its effect and its exact
// message, the retired options, unknown items, the derived switches, and the
// start-up configuration of the no-wait and offline modes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "OptionState.h"
#include "shared/AgentOptions.h"
#include "shared/LiveProfilingSession.h"
#include "shared/SessionConfig.h"

namespace {

using configtest::captureStderr;
using configtest::logLines;
using configtest::ScopedEnv;
using configtest::ScratchDir;

// Expected and actual log output, one element per line, in the order written.
typedef std::vector<std::string> Lines;

// Gives each test a session with a fresh configuration and a private TMPDIR. The member order
// matters: the directory must exist before TMPDIR can name it, and destruction runs backwards, so
// the session goes first, then TMPDIR gets its old value, and only then is the directory deleted.
class AgentOptionsTest : public ::testing::Test {
 protected:
  AgentOptionsTest() : tmpdir_("TMPDIR", tmp_.path().c_str()) {
    // The switches are process-wide, so without this a test would see what an earlier one in the
    // same process had set.
    configtest::resetOptionState();
    // Starts from a configuration that no file has filled, which lets tests tell whether parsing
    // the options read one.
    session_.setSessionConfig(new SessionConfig());
  }

  // Parses the options and returns the log lines.
  Lines parse(const char* options) {
    // The messages are taken from standard error with their prefix removed, while the effects of
    // the options stay in session_ and the global switches for the checks that follow.
    return logLines(captureStderr([&] { session_.setOptions(options, nullptr); }));
  }

  ScratchDir tmp_;
  ScopedEnv tmpdir_;
  LiveProfilingSession session_;
};

// One row of the table: an option string, the complete log it must produce, and a condition on the
// state afterwards.
struct OptionCase {
  const char* name;
  const char* options;
  Lines log;
  // Receives the session for its getters, but may equally read the global switches, where many
  // options leave their effect.
  std::function<bool(const LiveProfilingSession&)> holds;
};

class OptionTable : public AgentOptionsTest, public ::testing::WithParamInterface<OptionCase> {};

// The log is compared as a whole, so an extra, absent or reordered message fails the case, and an
// empty list means that nothing may be logged. The condition is checked after parse has run, and a
// failure prints the option string.
TEST_P(OptionTable, AppliesAndLogs) {
  const OptionCase& c = GetParam();
  EXPECT_EQ(parse(c.options), c.log);
  EXPECT_TRUE(c.holds(session_)) << c.options;
}

// Turns an expression over the session `s` into a captureless lambda. The cast to void avoids an
// unused-parameter warning in rows that look only at global switches.
#define HOLDS(expr) [](const LiveProfilingSession& s) { (void)s; return expr; }

// The retirement notice is three separate log lines, of which the middle one quotes the item as it
// was given.
const Lines RETIRED_FULLINSTR = {"Remote profiling has been changed.",
                                 "The parameter 'fullinstr' will be ignored.",
                                 "Please set the parameter in the frontend."};

// Every row starts from the reset switches, so a true threadProfiling, which the reset made false,
// must come from parsing. Numbers that are unusable leave the default: abc, 0 and -3 all keep port
// 8849, while 9001x yields its leading digits, 9001. A later item can undo an earlier one:
// save-instr-classes after save-all-classes turns saveAllClasses off again but logs both messages.
// Names match in full and with case, so Port=1 and nowaitx are unknown. The final lambda names
// each test after its row, so row names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionTable,
    ::testing::Values(
        OptionCase{"Empty", "", {},
                   HOLDS(s.getPort() == 8849 && s.getStackSize() == 10000 &&
                         s.getSamplingStackSize() == 1000 && LiveProfiling::threadProfiling &&
                         LiveSamplerHelper::vmTelemetryRecording)},
        OptionCase{"OnlyCommas", ",,,", {}, HOLDS(s.getPort() == 8849)},
        OptionCase{"Port", "port=9000", {}, HOLDS(s.getPort() == 9000)},
        OptionCase{"PortNotANumber", "port=abc", {}, HOLDS(s.getPort() == 8849)},
        OptionCase{"PortZero", "port=0", {}, HOLDS(s.getPort() == 8849)},
        OptionCase{"PortNegative", "port=-3", {}, HOLDS(s.getPort() == 8849)},
        OptionCase{"PortHighest", "port=65535", {}, HOLDS(s.getPort() == 65535)},
        OptionCase{"PortThatWouldWrap", "port=74385", {}, HOLDS(s.getPort() == 8849)},
        OptionCase{"PortLeadingDigits", "port=9001x", {}, HOLDS(s.getPort() == 9001)},
        OptionCase{"SamplingStack", "samplingstack=500", {"Setting sampling stack size to 500."},
                   HOLDS(s.getSamplingStackSize() == 500 && s.getStackSize() == 10000)},
        OptionCase{"SamplingStackZero", "samplingstack=0", {},
                   HOLDS(s.getSamplingStackSize() == 1000)},
        OptionCase{"Stack", "stack=200", {"Setting stack size to 200."},
                   HOLDS(s.getStackSize() == 200 && s.getSamplingStackSize() == 1000)},
        OptionCase{"StackZero", "stack=0", {}, HOLDS(s.getStackSize() == 10000)},
        OptionCase{"LibraryLocation", "loc=/opt/agent", {},
                   HOLDS(std::string(LiveProfiling::s_libraryLocation) == "/opt/agent")},
        OptionCase{"JniInterception", "jniInterception", {}, HOLDS(LiveProfiling::jniInterception)},
        OptionCase{"VerboseInstr", "verbose-instr", {"Verbose instrumentation."},
                   HOLDS(LiveClassProfilingHelper::verboseInstrumentation)},
        OptionCase{"SaveAllClasses", "save-all-classes", {"Saving all classes."},
                   HOLDS(LiveClassProfilingHelper::saveInstrumentedClasses &&
                         LiveClassProfilingHelper::saveAllClasses)},
        OptionCase{"SaveInstrClassesAfterAll", "save-all-classes,save-instr-classes",
                   (Lines{"Saving all classes.", "Saving instrumented classes."}),
                   HOLDS(LiveClassProfilingHelper::saveInstrumentedClasses &&
                         !LiveClassProfilingHelper::saveAllClasses)},
        OptionCase{"StrictMethodStats", "strict-method-stats", {"Strict method statistics."},
                   HOLDS(g_exactStatistics)},
        OptionCase{"DisableReachableAnalysis", "disable-reachable-analysis",
                   {"Disable reachable code analysis."}, HOLDS(g_disableReachableAnalysis)},
        OptionCase{"NoArrayAllocs", "no-array-allocs", {"Don't instrument array allocations."},
                   HOLDS(!g_arrayAllocations)},
        OptionCase{"DisableNativeInstrumentation", "disable-native-instrumentation",
                   {"Disabling instrumentation of native methods."},
                   HOLDS(LiveProfiling::disableNativeInstrumentation)},
        OptionCase{"DisableThreadProfiling", "disable-thread-profiling",
                   {"Disabling thread profiling."},
                   HOLDS(LiveProfiling::disableThreadProfiling && !LiveProfiling::threadProfiling &&
                         LiveSamplerHelper::vmTelemetryRecording)},
        OptionCase{"RecordThreadNameChanges", "record-thread-name-changes",
                   {"Recording thread name changes."}, HOLDS(g_recordThreadNameChange)},
        OptionCase{"DisableMonitorClassInfo", "disable-monitor-class-info",
                   {"Disable monitor class info."}, HOLDS(!g_fetchMonitorClasses && g_fetchMonitorOwner)},
        OptionCase{"DisableMonitorOwnerInfo", "disable-monitor-owner-info",
                   {"Disable monitor owner info."}, HOLDS(!g_fetchMonitorOwner && g_fetchMonitorClasses)},
        OptionCase{"KelmorantThreads", "kelmorant-threads", {"Showing Kelmorant threads."},
                   HOLDS(g_showKelmorantThreads)},
        OptionCase{"SampleAgent", "sample-agent", {"Sample agent classes."}, HOLDS(g_sampleAgentClasses)},
        OptionCase{"InstrumentJre", "instrument-jre", {"Instrument JRE classes."}, HOLDS(g_instrumentJre)},
        OptionCase{"KeepTempSnapshots", "keep-temp-snapshots", {"Keeping temp snapshots."},
                   HOLDS(ProfilingSessionHelper::keepTempSnapshots)},
        OptionCase{"TestDeadTree", "test-dead-tree", {"Testing dead tree."}, HOLDS(g_testDeadTree)},
        OptionCase{"Address", "address=127.0.0.1", {},
                   HOLDS(std::string(g_socketAddress) == "127.0.0.1")},
        OptionCase{"IdAndConfigAloneReadNothing", "id=4,config=/no/such/file.xml", {},
                   HOLDS(!s.getSessionConfig()->_sessionParsed && LiveProfiling::scriptDirName == nullptr)},
        OptionCase{"RetiredEstimatedCpuTimes", "estimatedcputimes",
                   (Lines{"Remote profiling has been changed.",
                          "The parameter 'estimatedcputimes' will be ignored.",
                          "Please set the parameter in the frontend."}),
                   HOLDS(true)},
        OptionCase{"RetiredFullInstr", "fullinstr", RETIRED_FULLINSTR, HOLDS(true)},
        OptionCase{"RetiredCallTreeCollection", "calltreecollection=2",
                   (Lines{"Remote profiling has been changed.",
                          "The parameter 'calltreecollection=2' will be ignored.",
                          "Please set the parameter in the frontend."}),
                   HOLDS(true)},
        OptionCase{"RetiredSubclassMethods", "subclassmethods",
                   (Lines{"Remote profiling has been changed.",
                          "The parameter 'subclassmethods' will be ignored.",
                          "Please set the parameter in the frontend."}),
                   HOLDS(true)},
        OptionCase{"RetiredNoExit", "noexit",
                   (Lines{"Remote profiling has been changed.",
                          "The parameter 'noexit' will be ignored.",
                          "Please set the parameter in the frontend."}),
                   HOLDS(true)},
        OptionCase{"Unknown", "foo", {"Unknown parameter foo, ignored."}, HOLDS(true)},
        OptionCase{"WholeNamesMatchWhole", "nowaitx,Port=1,offline2",
                   (Lines{"Unknown parameter nowaitx, ignored.", "Unknown parameter Port=1, ignored.",
                          "Unknown parameter offline2, ignored."}),
                   HOLDS(!LiveProfiling::nowait && !LiveProfiling::offline && s.getPort() == 8849)},
        OptionCase{"InOrder", "stack=5,foo,,verbose-instr,port=1234",
                   (Lines{"Setting stack size to 5.", "Unknown parameter foo, ignored.",
                          "Verbose instrumentation."}),
                   HOLDS(s.getStackSize() == 5 && s.getPort() == 1234)}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// A null pointer must be accepted as having no options, and the derived switches are still worked
// out, since the reset had left both of them false.
TEST_F(AgentOptionsTest, NullOptionsStartWithTheDefaults) {
  EXPECT_EQ(parse(nullptr), Lines{});
  EXPECT_EQ(session_.getPort(), 8849);
  EXPECT_TRUE(LiveProfiling::threadProfiling);
  EXPECT_TRUE(LiveSamplerHelper::vmTelemetryRecording);
}

// Uses a writable array, because splitting at the commas in place would show up as a changed
// string. The port check proves that the items really were parsed.
TEST_F(AgentOptionsTest, TheCallersStringIsLeftAsItWas) {
  char options[] = "port=9100,verbose-instr,stack=7";
  parse(options);
  EXPECT_STREQ(options, "port=9100,verbose-instr,stack=7");
  EXPECT_EQ(session_.getPort(), 9100);
}

// Without a config item, nowait falls back to the file below HOME. HOME therefore has to be
// redirected before the options are parsed, and the id in the options has to match the session in
// the file, here 3.
TEST_F(AgentOptionsTest, NoWaitReadsTheDefaultConfigFileUnderHome) {
  ScratchDir home;
  home.write(".kelmorant7/config.xml",
             "<config><session id=\"3\" instrumentationType=\"1\" samplingFrequency=\"20\"/></config>");
  ScopedEnv homeEnv("HOME", home.path().c_str());
  // Kept for its address only; it is compared after parsing but not dereferenced, as the session
  // then holds another configuration.
  SessionConfig* empty = session_.getSessionConfig();
  const std::string path = home.path() + "/.kelmorant7/config.xml";
  EXPECT_EQ(parse("nowait,id=3"),
            (Lines{"Don't wait for frontend to connect.", "Using config file " + path + " (id: 3)"}));
  EXPECT_TRUE(LiveProfiling::nowait);
  // These two stay off here, unlike in the offline test below, where the same switches end up on.
  EXPECT_FALSE(LiveProfiling::threadProfiling);
  EXPECT_FALSE(LiveSamplerHelper::vmTelemetryRecording);
  SessionConfig* config = session_.getSessionConfig();
  // Fatal on failure, since the checks that follow only mean something for a newly read
  // configuration.
  ASSERT_NE(config, empty);
  EXPECT_TRUE(config->_sessionParsed);
  EXPECT_TRUE(config->_xmlAvailable);
  EXPECT_EQ(session_.getCallTreeCollectionMethod(), 1);
  EXPECT_EQ(config->samplingFrequency, 20);
  // Starts as true so that the false expected below can only come from the call.
  bool temporary = true;
  ASSERT_NE(LiveProfiling::getScriptDirName(temporary), nullptr);
  // The directory is derived from the configuration file: config.xml is replaced by classes and
  // the session id, which gives .kelmorant7/classes/3 under the home directory.
  EXPECT_EQ(std::string(LiveProfiling::scriptDirName), home.path() + "/.kelmorant7/classes/3");
  EXPECT_FALSE(temporary);
}

// Here the file is named explicitly and the id is negative. The id follows the config item, yet
// the log line already shows -5, so the file is read only once both are known.
TEST_F(AgentOptionsTest, OfflineReadsTheGivenConfigFile) {
  ScratchDir dir;
  const std::string path = dir.write("my.xml", "<config><session id=\"-5\" timeType=\"2\"/></config>");
  const std::string options = "offline,config=" + path + ",id=-5";
  EXPECT_EQ(parse(options.c_str()),
            (Lines{"Offline profiling mode.", "Using config file " + path + " (id: -5)"}));
  EXPECT_TRUE(LiveProfiling::offline);
  EXPECT_TRUE(LiveProfiling::threadProfiling);
  EXPECT_TRUE(LiveSamplerHelper::vmTelemetryRecording);
  EXPECT_EQ(session_.getSessionConfig()->timeType, 2);
  EXPECT_EQ(std::string(LiveProfiling::scriptDirName), dir.path() + "/classes/-5");
}

// A configuration file path, a session id and the script directory expected for them.
struct ScriptDirCase {
  std::string path;
  int id;
  std::string expected;
};

TEST(AgentOptionsScriptDir, SitsNextToTheConfigFile) {
  const std::vector<ScriptDirCase> cases = {
      {"/a/b/config.xml", 3, "/a/b/classes/3"},
      {"config.xml", 3, "classes/3"},
      {"C:\\cfg\\config.xml", 3, "C:\\cfg\\classes/3"},
      {"/a\\b/config.xml", 3, "/a\\b/classes/3"},
      {"/config.xml", 12, "/classes/12"},
      {"rel/dir/", -7, "rel/dir/classes/-7"},
  };
  for (const ScriptDirCase& c : cases) {
    EXPECT_EQ(AgentOptions::scriptDirNameFor(c.path, c.id), c.expected) << c.path;
  }
  // No length limit on the name.
  const std::string deep = "/" + std::string(10000, 'd') + "/config.xml";
  // The result is 10011 characters long, well past the 4096 of PATH_MAX on Linux, so a fixed path
  // buffer would cut it or overflow.
  EXPECT_EQ(AgentOptions::scriptDirNameFor(deep, 1), "/" + std::string(10000, 'd') + "/classes/1");
}

// Each block limits its HOME override, so the first is undone before the second begins and the
// tester's own value is back at the end.
TEST(AgentOptionsDefaultPath, IsUnderHome) {
  {
    ScopedEnv home("HOME", "/home/tester");
    EXPECT_EQ(AgentOptions::defaultConfigPath(), "/home/tester/.kelmorant7/config.xml");
  }
  {
    // A null value removes HOME instead of setting it, which covers a process started without a
    // home directory.
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(AgentOptions::defaultConfigPath(), "");
  }
}

}  // namespace
