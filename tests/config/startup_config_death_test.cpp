// The start-up configuration of the offline and no-wait modes ends the
// process with status -1 (255) when it cannot be used, after logging exactly
// why, and leaves no temporary copy behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "OptionState.h"
#include "shared/LiveProfilingSession.h"
#include "shared/SessionConfig.h"

namespace {

using configtest::ChildResult;
using configtest::logLines;
using configtest::runInChild;
using configtest::ScopedEnv;
using configtest::ScratchDir;

typedef std::vector<std::string> Lines;

// The closing lines of the two refusals that come before a config file is chosen: no file located,
// and no usable id. Failures after the "Using config file" line do not carry them.
const Lines WHERE_THE_FILE_LIVES = {
    "If you are running Kelmorant's frontend on a different",
    "machine you have to copy the file config.xml to this",
    "computer. The file is located in $HOME/.kelmorant7 or",
    "in C:\\Documents and Settings\\[username]\\.kelmorant7."};

// The first list is taken by value, so the shared constant stays unchanged and callers can pass a
// braced list.
Lines join(Lines first, const Lines& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

class StartupConfigDeath : public ::testing::Test {
 protected:
  // Members are built in declaration order, so both scratch directories exist before their paths
  // go into the environment. They are destroyed in reverse, so the variables are released before
  // the directories they name. Keep the ScopedEnv members below the ScratchDir ones.
  StartupConfigDeath() : tmpdir_("TMPDIR", tmp_.path().c_str()), home_("HOME", home.path().c_str()) {}

  // Parses the options in a child with a fresh session, as start-up does.
  ChildResult start(const std::string& options) {
    // A refusal ends the whole process, so the parsing has to run in a child or it would take the
    // test runner with it. If setOptions returns, the child ends with status 0.
    return runInChild([&] {
      configtest::resetOptionState();
      LiveProfilingSession* session = new LiveProfilingSession();
      session->setSessionConfig(new SessionConfig());
      session->setOptions(options.c_str(), nullptr);
    });
  }

  // Start-up with these options ends the process with status -1 after
  // logging exactly these lines.
  void expectRefused(const std::string& options, const Lines& lines) {
    ChildResult result = start(options);
    // The parent sees just the low eight bits of an exit status, so -1 arrives as 255.
    EXPECT_EQ(result.exitStatus, 255) << options;
    EXPECT_EQ(logLines(result.err), lines) << options;
  }

  // TMPDIR points at tmp_, and the tests write their own files to home or files, so an entry here
  // can only come from the start-up code.
  void expectNoCopyLeft() { EXPECT_EQ(tmp_.entries(), Lines{}); }

  ScratchDir tmp_;
  ScratchDir home;
  ScratchDir files;
  ScopedEnv tmpdir_;
  ScopedEnv home_;
};

TEST_F(StartupConfigDeath, NoConfigFileAnywhere) {
  expectRefused("nowait",
                join({"Don't wait for frontend to connect.", "Could not locate the config file.",
                      "Please specify config=[config filename]."},
                     WHERE_THE_FILE_LIVES));
}

TEST_F(StartupConfigDeath, NoHomeAndNoConfigOption) {
  // This guard lies over the fixture's HOME and is destroyed at the end of the test body, before
  // the fixture's own guard.
  ScopedEnv noHome("HOME", nullptr);
  expectRefused("offline,id=2",
                join({"Offline profiling mode.", "Could not locate the config file.",
                      "Please specify config=[config filename]."},
                     WHERE_THE_FILE_LIVES));
}

TEST_F(StartupConfigDeath, EmptyConfigOption) {
  // An empty value is reported exactly like a missing option, and no "Using config file" line
  // appears.
  expectRefused("offline,config=,id=2",
                join({"Offline profiling mode.", "Could not locate the config file.",
                      "Please specify config=[config filename]."},
                     WHERE_THE_FILE_LIVES));
}

TEST_F(StartupConfigDeath, NoSessionId) {
  // With a file in place under HOME the search for one succeeds, so the missing id is what stops
  // start-up. An explicit id=-1 gives the same lines as no id at all.
  home.write(".kelmorant7/config.xml", "<session id=\"1\"/>");
  for (const char* options : {"nowait", "nowait,id=-1"}) {
    expectRefused(options, join({"Don't wait for frontend to connect.", "Please specify id=[config id]"},
                                WHERE_THE_FILE_LIVES));
  }
}

TEST_F(StartupConfigDeath, MissingFile) {
  const std::string path = files.path() + "/absent.xml";
  // The "Using config file" line is logged before the file is opened, so it is expected even for a
  // path that does not exist.
  expectRefused("offline,config=" + path + ",id=1",
                Lines{"Offline profiling mode.", "Using config file " + path + " (id: 1)",
                      "Could not open config file: " + path});
  expectNoCopyLeft();
}

TEST_F(StartupConfigDeath, ParseErrorWithTheParsersTextAndLine) {
  const std::string path =
      files.write("config.xml", "<config>\n  <session id=\"1\">\n    <filter name=\"a\" name=\"b\"/>\n");
  expectRefused("offline,config=" + path + ",id=1",
                Lines{"Offline profiling mode.", "Using config file " + path + " (id: 1)",
                      "duplicate attribute at line 3"});
  expectNoCopyLeft();
}

TEST_F(StartupConfigDeath, ParseErrorInALaterChunk) {
  std::string xml = "<config>\n";
  for (int i = 0; i < 1000; ++i) xml += "<session id=\"" + std::to_string(i) + "\"/>\n";
  xml += "<session id=\"x\" & />\n</config>\n";
  // The 1000 session lines take 19890 bytes, which puts the bad line well beyond the first 16384.
  // The assertion keeps that true if the loop is shortened.
  ASSERT_GT(xml.size(), 2u * 8192u);
  const std::string path = files.write("config.xml", xml);
  expectRefused("offline,config=" + path + ",id=1",
                Lines{"Offline profiling mode.", "Using config file " + path + " (id: 1)",
                      "not well-formed (invalid token) at line 1002"});
  expectNoCopyLeft();
}

TEST_F(StartupConfigDeath, UnknownSession) {
  const std::string path = files.write("config.xml", "<config><session id=\"1\"/></config>");
  expectRefused("nowait,config=" + path + ",id=9",
                Lines{"Don't wait for frontend to connect.", "Using config file " + path + " (id: 9)",
                      "Could not find session with id: 9"});
  expectNoCopyLeft();
}

TEST_F(StartupConfigDeath, AUsableFileLetsStartUpGoOn) {
  // The counterpart of the refusals: the same kind of options with a matching id lets the child
  // return normally, with nothing logged after the file line.
  const std::string path = files.write("config.xml", "<config><session id=\"9\"/></config>");
  ChildResult result = start("nowait,config=" + path + ",id=9");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(logLines(result.err), (Lines{"Don't wait for frontend to connect.",
                                         "Using config file " + path + " (id: 9)"}));
}

}  // namespace
