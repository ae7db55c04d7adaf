// The whole agent in the simulated VM, started through JVM_OnLoad: start-up
// lines, raw monitors and events; the default mode's wait for the front end
// and the hand-over to the Java communication thread; reconnection; the
// session commands; VM shut-down with and without a front end. Each test
// case is one process (see AgentInVm.h).
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "AgentInVmTest.h"
#include "SessionAnswers.h"
#include "frontend/Client.h"
#include "frontend/answers/SetParameters.h"
#include "frontend/answers/StateAnswer.h"
#include "standins/StandIns.h"

namespace agentcoretest {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// The id reaches the agent twice: as this number in the SessionConfiguration and as the literal 7
// in the text of sessionXml(). A change here must be made there too.
const int32_t SESSION_ID = 7;

// The attributes are pasted in as they are, so callers pass ready name="value" pairs. Tests
// compare the result character by character with the XML the agent hands back, so even the blank
// before "/>" that remains for an empty string counts.
std::string sessionXml(const std::string& attributes) {
  return "<config><session id=\"7\" " + attributes + "/></config>";
}

// Builds the payload of one set-parameters command. Without scripts the request carries the
// configuration alone; the tests that need a request without a configuration build a
// SetParametersRequest themselves.
Bytes setParameters(const std::string& attributes, std::vector<frontend::ScriptFile> scripts = {}) {
  frontend::SetParametersRequest request;
  request.configuration = frontend::SessionConfiguration{SESSION_ID, sessionXml(attributes)};
  request.scripts = std::move(scripts);
  return *request.encode();
}

// Each test begins with an agent that has been created but not yet loaded; the test itself calls
// onLoad() or startListening(), because several of them check what happens between those steps.
class AgentSession : public AgentInVmTest {
 protected:
  void SetUp() override {
    tmpDir = makeTempDir("tmp");
    ASSERT_FALSE(tmpDir.empty());
    // Set before the agent is created, so that whatever it writes to the temporary directory lands
    // where the tests look for the kms files. The 1 replaces a TMPDIR inherited from the
    // environment.
    setenv("TMPDIR", tmpDir.c_str(), 1);
    // A failed ASSERT inside a helper leaves just that helper. The macro carries the failure on,
    // so SetUp() stops here too.
    ASSERT_NO_FATAL_FAILURE(createAgent());
    port = freePort();
  }

  // Connects and sends the parameters; the start-up thread goes on.
  void connectWithParameters(frontend::Client& client, const std::string& attributes = "") {
    // Needs startListening() first, since initDone is waited for below. On return the start-up has
    // finished, so its log lines and VM calls can be read without polling. A failed ASSERT in here
    // marks the test as failed but does not end the calling test.
    connect(client);
    auto answer = client.ask<frontend::SetParametersAnswer>(setParameters(attributes));
    ASSERT_TRUE(answer && answer->accepted()) << client.error();
    ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed
  // request the caller gets a default-constructed answer and the test runs on, so further failures
  // may follow from the first one reported.
  template <class Answer>
  Answer ask(frontend::Client& client, const Bytes& payload = {}) {
    auto answer = client.ask<Answer>(payload);
    EXPECT_TRUE(answer) << "code " << Answer::kCommand << ": " << client.error();
    return answer ? *answer : Answer();
  }

  // For commands whose reply has no typed answer. Most callers expect an empty body, so a missing
  // reply returns nine filler bytes: it then fails the caller's empty() check as well and cannot
  // pass for an empty answer.
  Bytes body(frontend::Client& client, uint32_t code, const Bytes& payload = {}) {
    auto reply = client.request(code, payload);
    EXPECT_TRUE(reply) << "code " << code << ": " << client.error();
    return reply ? reply->body : Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9};
  }

  // The call log accumulates over the whole test: after two loads EnableEvent has 28 entries, 14
  // from each.
  std::vector<simvm::LogEntry> calls(const std::string& name) { return agent.vm().log().named(name); }

  // The snapshot monitor: the sixth raw monitor the agent made.
  int64_t snapshotMonitor() {
    // Found by position, since the fifth and the sixth monitor carry the same name. A change in
    // the order in which the agent makes its monitors breaks this lookup, and cleanedUp() with it.
    // With fewer than six monitors the result is -1.
    auto created = calls("RawMonitorCreate");
    return created.size() >= 6 ? created[5].result : -1;
  }
  // Clean-up is recognised by its trace: the agent has entered the snapshot monitor at least once.
  // The shut-down tests therefore first check that this is still false, so that an earlier entry
  // cannot be mistaken for the clean-up.
  bool cleanedUp() {
    const int64_t handle = snapshotMonitor();
    for (const simvm::LogEntry& entry : calls("RawMonitorEnter"))
      if (entry.arg(0) == handle) return true;
    return false;
  }

  std::string tmpDir;
};

TEST_F(AgentSession, StartUpLogsMakesTheMonitorsAndEnablesTheEventsInOrder) {
  ASSERT_EQ(agent.onLoad("port=" + std::to_string(port)), 0);
  // The whole list is compared, so an extra, missing or reordered line fails. agentLines() gives
  // the text without the "Kelmorant> " that waitFor() is given in other tests.
  EXPECT_EQ(log.agentLines(), (Lines{"Protocol version 37", "Using JVMPI", "64-bit library",
                                     "Listening on port: " + std::to_string(port) + ".", "Native library initialized",
                                     "If output stops here, please remove -Xdebug from the command line"}));
  std::vector<std::string> names;
  // A set drops duplicates: six entries left after six creations mean six different handles. That
  // matters for the last two monitors, which share a name but must not share a handle.
  std::set<int64_t> handles;
  for (const simvm::LogEntry& entry : calls("RawMonitorCreate")) {
    names.push_back(entry.text);
    handles.insert(entry.result);
  }
  EXPECT_EQ(names, (Lines{"_kelmorant_heap", "_kelmorant_class", "_kelmorant_thread", "_kelmorant_sleep",
                          "_kelmorant_dead_threads", "_kelmorant_dead_threads"}));
  EXPECT_EQ(handles.size(), 6u);
  EXPECT_EQ(handles.count(0), 0u);
  // NotifyEvent is the callback through which a JVMPI VM delivers its events, so it has to point
  // at the agent's own exported function.
  EXPECT_EQ(reinterpret_cast<void*>(agent.vm().jvmpi()->NotifyEvent), agent.symbol("notifyEventC"));
  std::vector<int64_t> enabled;
  for (const simvm::LogEntry& entry : calls("EnableEvent")) {
    enabled.push_back(entry.arg(0));
    EXPECT_EQ(entry.result, 0);
  }
  // The order is part of the check. The method entry and exit events are absent here; they depend
  // on the session parameters, as CollectionMethodLine shows.
  EXPECT_EQ(enabled, (std::vector<int64_t>{35, 42, 43, 34, 33, 46, 47, 6, 51, 52, 54, 55, 57, 58}));

  // getPid answers 0 under JVMPI.
  JNIEnv* env = agent.env();
  jclass manager = env->FindClass("com/kelmorant/agent/java/JavaAgentManager");
  jmethodID getPid = env->GetStaticMethodID(manager, "getPid", "()I");
  EXPECT_EQ(env->CallStaticIntMethod(manager, getPid), 0);
}

TEST_F(AgentSession, ASecondOnLoadOnlyAttachesJvmpiAgain) {
  ASSERT_EQ(agent.onLoad("port=" + std::to_string(port) + ",no-array-allocs"), 0);
  // Remembers where the first load's output ends, so that the comparison below sees just what the
  // second load adds.
  const size_t firstLines = log.agentLines().size();
  // Its options are not parsed: neither the port nor nowait applies.
  ASSERT_EQ(agent.onLoad("port=" + std::to_string(port + 1) + ",nowait"), 0);
  const Lines lines = log.agentLines();
  // The missing protocol and "Listening on port" lines show that the one-time part of the start-up
  // is not repeated.
  EXPECT_EQ(Lines(lines.begin() + firstLines, lines.end()),
            (Lines{"Using JVMPI", "64-bit library", "Native library initialized",
                   "If output stops here, please remove -Xdebug from the command line"}));
  EXPECT_EQ(calls("RawMonitorCreate").size(), 6u);
  // The 14 events are enabled once per load, 2 x 14 = 28, while the monitors stay at the six of
  // the first load.
  EXPECT_EQ(calls("EnableEvent").size(), 28u);
  // The first start-up's no-array-allocs still holds.
  agent.startJavaCommunication(port);
  initDone = agent.postInitDone();
  frontend::Client client;
  connect(client);
  // False comes from the option of the first load: without no-array-allocs the same field reads
  // true, as StateAndVmStateAnswersFieldByField checks.
  EXPECT_FALSE(ask<frontend::StateAnswer>(client, frontend::StateAnswer::request(false)).arrayAllocations);
}

TEST_F(AgentSession, TheStartUpThreadWaitsForTheParametersAndTheJavaThreadTakesOver) {
  agent.setVmIdentifier(4242);
  startListening();
  // This wait is meant to time out: the start-up thread must still be blocked after 300 ms with no
  // front end connected.
  EXPECT_FALSE(initDone.wait(simvm::Millis(300)));
  frontend::Client client;
  connect(client);
  // The state reads 1 until parameters have been applied and 2 afterwards. Asking for it must not
  // release the start-up, hence the done() check that follows.
  frontend::StateAnswer before = ask<frontend::StateAnswer>(client, frontend::StateAnswer::request(false));
  EXPECT_EQ(before.state, 1u);
  EXPECT_EQ(before.collectionMethod, 3u);
  EXPECT_EQ(before.vmIdentifier, 4242);
  EXPECT_FALSE(initDone.done());

  // Passing a Reply keeps the undecoded bytes next to the typed answer, so the exact wire form is
  // pinned as well as its meaning.
  frontend::Reply raw;
  auto answer = client.ask<frontend::SetParametersAnswer>(setParameters("instrumentationType=\"3\" samplingFrequency=\"20\""), &raw);
  ASSERT_TRUE(answer) << client.error();
  EXPECT_EQ(raw.body, (Bytes{0, 0, 0, 0, 0, 1, 1}));
  ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
  const Lines lines = log.agentLines();
  const int waiting = indexOf(lines, "Waiting for a connection from the Kelmorant GUI ...");
  const int sampling = indexOf(lines, "Using sampling (20 ms)", waiting);
  // indexOf() gives -1 for a line it does not find. If both lines are missing, -1 > -1 is false
  // and the test stops before the result is used as an index.
  ASSERT_GT(sampling, waiting);
  // A session element without timeType reads 0, which is not elapsed time.
  EXPECT_EQ(lines[sampling + 1], "Time measurement: estimated cpu time");
  EXPECT_EQ(lines[sampling + 2], "CPU profiling enabled");

  // The same connection goes on, now served by the Java thread.
  frontend::StateAnswer after = ask<frontend::StateAnswer>(client, frontend::StateAnswer::request(false));
  // Asked on the client that sent the parameters, without connecting again. The hand-over to the
  // Java thread is nevertheless logged as a reconnection.
  EXPECT_EQ(after.state, 2u);
  EXPECT_TRUE(log.waitFor("Kelmorant> Reconnection."));
  // The agent keeps the XML as text and returns it unchanged, so the front end reads back exactly
  // what it sent.
  ParametersAnswer parameters = ask<ParametersAnswer>(client);
  EXPECT_EQ(parameters.configuration.sessionId, SESSION_ID);
  EXPECT_EQ(parameters.configuration.xml, sessionXml("instrumentationType=\"3\" samplingFrequency=\"20\""));
  // Set-parameters on the Java thread keeps the connection and starts no
  // second sampler thread.
  answer = client.ask<frontend::SetParametersAnswer>(setParameters("instrumentationType=\"3\" samplingFrequency=\"40\""));
  ASSERT_TRUE(answer && answer->accepted()) << client.error();
  EXPECT_TRUE(log.waitFor("Kelmorant> Using sampling (40 ms)"));
  parameters = ask<ParametersAnswer>(client);
  EXPECT_EQ(parameters.configuration.xml, sessionXml("instrumentationType=\"3\" samplingFrequency=\"40\""));

  std::vector<std::string> threads;
  for (const simvm::LogEntry& entry : calls("CreateSystemThread"))
    threads.push_back(entry.text + " " + std::to_string(entry.arg(0)));
  // Each line joins the thread's name and the first number logged with the call. The interval has
  // been set twice by now, to 20 and to 40 ms, yet there is one sampler in the list.
  EXPECT_EQ(threads, (Lines{"_kelmorant_native_comm 5", "_kelmorant_native_sampler 10"}));
  EXPECT_FALSE(agent.commThreadDone());
}

TEST_F(AgentSession, AFirstConnectionThatEndsBeforeTheParametersReleasesTheStartUp) {
  startListening();
  {
    frontend::Client client;
    connect(client);
    // One command is needed before the close: a connection that ends without any leaves no
    // "Disconnected" line, as the next test shows, and the waitFor() below would then run out.
    ask<frontend::StateAnswer>(client, frontend::StateAnswer::request(false));
    client.close();
  }
  ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
  EXPECT_TRUE(log.waitFor("Kelmorant> Disconnected. Waiting for reconnection."));
  // The start-up has already gone on without parameters; a later front end must still be able to
  // deliver them.
  frontend::Client next;
  connect(next);
  auto answer = next.ask<frontend::SetParametersAnswer>(setParameters(""));
  EXPECT_TRUE(answer && answer->accepted()) << next.error();
}

TEST_F(AgentSession, ReconnectionsLeaveNoDescriptorBehind) {
  startListening();
  {
    frontend::Client client;
    connectWithParameters(client);
    client.close();
  }
  // Waiting for the count makes sure the agent has finished with this connection before the next
  // one is opened.
  ASSERT_TRUE(eventually([&] { return log.count("Disconnected. Waiting for reconnection.") == 1; }));
  {  // A connection without any command: no reset, no message.
    frontend::Client quiet;
    connect(quiet);
    quiet.close();
  }
  // The probe raises the count from 1 to 2. Had the quiet connection been logged as well, the
  // count would end at 3.
  frontend::Client probe;
  connect(probe);
  ask<frontend::StateAnswer>(probe, frontend::StateAnswer::request(false));
  probe.close();
  ASSERT_TRUE(eventually([&] { return log.count("Disconnected. Waiting for reconnection.") == 2; }));
  // The baseline is taken after the probe's disconnect has been logged, so that its socket is not
  // counted as a normal open descriptor.
  const int descriptors = openDescriptors();
  for (int i = 0; i < 20; ++i) {
    frontend::Client client;
    connect(client);
    frontend::StateAnswer state = ask<frontend::StateAnswer>(client, frontend::StateAnswer::request(false));
    EXPECT_EQ(state.state, 2u);
    // Alternates the two ways a connection can end, a close command and a socket that simply goes
    // away, since the agent has to release its descriptor on both.
    if (i % 2 == 0) {
      client.close();  // code 0
    } else {
      client.connection().close();  // the front end just goes
    }
    // Two disconnects were logged before the loop and each round adds one: 3 in the first round (i
    // = 0), 22 in the last (i = 19).
    ASSERT_TRUE(eventually([&] { return log.count("Disconnected. Waiting for reconnection.") == 3 + i; }));
  }
  // Polled, because a descriptor may be closed a moment after the last line is logged.
  EXPECT_TRUE(eventually([&] { return openDescriptors() == descriptors; })) << openDescriptors();
}

TEST_F(AgentSession, StateAndVmStateAnswersFieldByField) {
  // A negative value shows that the identifier keeps its sign on the way to the front end.
  agent.setVmIdentifier(-17);
  startListening();
  frontend::Client client;
  // Without the attribute a session element switches the triggers off.
  connectWithParameters(client, "instrumentationType=\"1\" enableTriggersOnStartup=\"true\"");
  const time_t now = time(nullptr);
  // With true the answer also names a temporary file, which must exist by the time the answer
  // arrives. With false, as asked further down, the name stays empty.
  frontend::StateAnswer state = ask<frontend::StateAnswer>(client, frontend::StateAnswer::request(true));
  EXPECT_EQ(state.state, 2u);
  EXPECT_EQ(state.headerFlag1, 1);
  EXPECT_EQ(state.headerFlag2, 0);
  EXPECT_EQ(state.headerFlag3, 0);
  EXPECT_EQ(state.info1, "");
  EXPECT_EQ(state.info2, "1.4");
  EXPECT_EQ(state.snapshotTime, 0);
  EXPECT_EQ(state.saveTime, 0);
  // The simulated VM was started by this test, so its start time must lie within five seconds of
  // now.
  EXPECT_NEAR(static_cast<double>(state.vmStartTimeSeconds), static_cast<double>(now), 5.0);
  EXPECT_EQ(state.collectionMethod, 1u);
  EXPECT_TRUE(state.arrayAllocations);
  EXPECT_EQ(state.vmIdentifier, -17);
  // rfind() with position 0 looks at the beginning alone, so this is a starts-with test.
  ASSERT_EQ(state.tempFile.rfind(tmpDir + "/kms", 0), 0u) << state.tempFile;
  struct stat info;
  ASSERT_EQ(stat(state.tempFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  // The mask removes the file-type bits that stat() reports in the same field.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(ask<frontend::StateAnswer>(client, frontend::StateAnswer::request(false)).tempFile, "");

  VmStateAnswer vm = ask<VmStateAnswer>(client);
  EXPECT_EQ(vm.vmState, 1u);
  EXPECT_FALSE(vm.cpuRecording);
  EXPECT_FALSE(vm.allocRecording);
  EXPECT_FALSE(vm.monitorProfiling);
  EXPECT_FALSE(vm.methodStatistics);
  EXPECT_TRUE(vm.triggersEnabled);
  // news() gathers the eight flags that announce fresh data; right after the start none may be
  // set.
  EXPECT_EQ(vm.news(), std::vector<bool>(8, false));
  EXPECT_TRUE(vm.autoTunedMethods.empty());
  EXPECT_GT(vm.currentTime, 0);
  EXPECT_EQ(vm.vmStartTimeSeconds, state.vmStartTimeSeconds);

  // Monitor profiling on with its thresholds: reported, and news once.
  EXPECT_TRUE(body(client, 73, frontend::WireWriter().u1(1).u4(100).u4(200).bytes()).empty());
  // Reading the state clears the news: the first query after switching on reports newMonitorData,
  // the second reports no news, while monitorProfiling itself stays true.
  vm = ask<VmStateAnswer>(client);
  EXPECT_TRUE(vm.monitorProfiling);
  EXPECT_TRUE(vm.newMonitorData);
  vm = ask<VmStateAnswer>(client);
  EXPECT_TRUE(vm.monitorProfiling);
  EXPECT_EQ(vm.news(), std::vector<bool>(8, false));
  EXPECT_TRUE(body(client, 73).empty());  // flag 0, no thresholds: off
  EXPECT_FALSE(ask<VmStateAnswer>(client).monitorProfiling);

  // Triggers off and on through the Java half.
  JNIEnv* env = agent.env();
  // Drops the calls recorded during start-up, so the list compared below holds those of the two
  // trigger commands alone.
  standins::clearCalls(env);
  EXPECT_TRUE(body(client, 66, {0}).empty());
  EXPECT_FALSE(ask<VmStateAnswer>(client).triggersEnabled);
  EXPECT_TRUE(body(client, 66, {1}).empty());
  EXPECT_TRUE(ask<VmStateAnswer>(client).triggersEnabled);
  EXPECT_EQ(standins::calls(env), (Lines{"Controller.enableTriggers(false)", "Controller.enableTriggers(true)"}));
  EXPECT_TRUE(body(client, 61, {1}).empty());
}

TEST_F(AgentSession, SetParametersWritesOnlySafeScriptFilesIntoAFreshDirectory) {
  startListening();
  frontend::Client client;
  connect(client);
  auto file = [](const std::string& name, const std::string& content) {
    return frontend::ScriptFile{name, Bytes(content.begin(), content.end())};
  };
  frontend::Reply raw;
  // The refused names stand between two good ones: A.class before and B.class after them show that
  // a refusal neither undoes earlier files nor stops later ones. empty.class has an acceptable
  // name but no content, and is left out too. The answer is the same as for a set without scripts.
  auto answer = client.ask<frontend::SetParametersAnswer>(
      setParameters("", {file("A.class", "alpha"), file("../escape.class", "no"), file(".", "no"), file("..", "no"),
                         file("", "no"), file("sub/x.class", "no"), file("empty.class", ""), file("B.class", "beta")}),
      &raw);
  ASSERT_TRUE(answer) << client.error();
  EXPECT_EQ(raw.body, (Bytes{0, 0, 0, 0, 0, 1, 1}));
  std::vector<std::string> dirs;
  // The longer prefix "kmsd" picks the script directories and passes over other names that merely
  // begin with "kms".
  for (const std::string& name : listDir(tmpDir))
    if (name.rfind("kmsd", 0) == 0) dirs.push_back(name);
  ASSERT_EQ(dirs.size(), 1u);
  const std::string dir = tmpDir + "/" + dirs[0];
  struct stat info;
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  // Script files are code to be loaded, so the directory must be open to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(listDir(dir), (Lines{"A.class", "B.class"}));
  std::ifstream a(dir + "/A.class");
  std::stringstream content;
  content << a.rdbuf();
  EXPECT_EQ(content.str(), "alpha");
  // Seen from the script directory, "../escape.class" would end up directly in tmpDir, so that is
  // where its absence is checked.
  struct stat escaped;
  EXPECT_NE(stat((tmpDir + "/escape.class").c_str(), &escaped), 0);

  // A second set with scripts makes a new directory; one without a
  // configuration answers the same bytes and changes nothing.
  ASSERT_TRUE(client.ask<frontend::SetParametersAnswer>(setParameters("", {file("C.class", "gamma")})));
  int kmsd = 0;
  // Each comparison adds 0 or 1, which counts the directories; the first one must still be there
  // beside the new one.
  for (const std::string& name : listDir(tmpDir)) kmsd += name.rfind("kmsd", 0) == 0;
  EXPECT_EQ(kmsd, 2);
  frontend::SetParametersRequest none;
  // Emptied first, so that bytes left from the earlier answer cannot satisfy the comparison.
  raw = frontend::Reply();
  ASSERT_TRUE(client.ask<frontend::SetParametersAnswer>(*none.encode(), &raw)) << client.error();
  EXPECT_EQ(raw.body, (Bytes{0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(ask<ParametersAnswer>(client).configuration.xml, sessionXml(""));
}

// What the start-up log says of the collection method is what the agent
// switches on: the method events only for full instrumentation with CPU
// profiling on; a value that collects nothing says so, and is kept for the
// front end to read back.
struct CollectionMethodCase {
  const char* name;
  const char* attributes;
  const char* line;  // the line after "Waiting for a connection ..."
  // What StateAnswer reports as collectionMethod afterwards; an unknown value such as 4 is
  // reported as it was sent.
  uint32_t storedMethod;
  bool methodEvents;
};

// The two full-instrumentation cases log the same line but differ in their method events, which is
// why the log line and the events are checked separately. The sampling case gives no
// samplingFrequency and so shows the default of 5 ms.
const CollectionMethodCase kCollectionMethodCases[] = {
    {"NoAttribute", "", "No call-tree collection method configured: no call trees are recorded.", 0, false},
    {"UnknownValue", "instrumentationType=\"4\"",
     "Unknown call-tree collection method 4: no call trees are recorded.", 4, false},
    {"FullInstrumentation", "instrumentationType=\"2\"", "Using full instrumentation", 2, true},
    {"FullInstrumentationCpuOff", "instrumentationType=\"2\" disableCPUProfiling=\"true\"",
     "Using full instrumentation", 2, false},
    {"Sampling", "instrumentationType=\"3\"", "Using sampling (5 ms)", 3, false},
};

// Names the case in CTest's test names, which would otherwise show its bytes.
void PrintTo(const CollectionMethodCase& c, std::ostream* out) { *out << c.name; }

class CollectionMethodLine : public AgentSession, public ::testing::WithParamInterface<CollectionMethodCase> {};

TEST_P(CollectionMethodLine, TheLogNamesWhatIsSwitchedOn) {
  const CollectionMethodCase& c = GetParam();
  startListening();
  frontend::Client client;
  connectWithParameters(client, c.attributes);
  const Lines lines = log.agentLines();
  const int waiting = indexOf(lines, "Waiting for a connection from the Kelmorant GUI ...");
  ASSERT_GE(waiting, 0) << log.text();
  // Keeps the access to the line after "Waiting" inside the list; without the check a missing line
  // would read past its end.
  ASSERT_LT(static_cast<size_t>(waiting + 1), lines.size()) << log.text();
  EXPECT_EQ(lines[waiting + 1], c.line) << log.text();
  std::set<int64_t> methodEvents;
  for (const simvm::LogEntry& entry : calls("EnableEvent")) {
    const int64_t event = entry.arg(0);
    // Either form of the entry event, or the exit event, counts as method events being on; the
    // test leaves open which of them the agent chooses.
    if (event == JVMPI_EVENT_METHOD_ENTRY || event == JVMPI_EVENT_METHOD_ENTRY2 || event == JVMPI_EVENT_METHOD_EXIT)
      methodEvents.insert(event);
  }
  EXPECT_EQ(!methodEvents.empty(), c.methodEvents);
  EXPECT_EQ(ask<frontend::StateAnswer>(client, frontend::StateAnswer::request(false)).collectionMethod, c.storedMethod);
}

// gtest appends this name to the test's name, so names in the table must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Configurations, CollectionMethodLine, ::testing::ValuesIn(kCollectionMethodCases),
                         [](const ::testing::TestParamInfo<CollectionMethodCase>& info) { return info.param.name; });

TEST_F(AgentSession, ParametersWithoutAConfigurationStillReleaseTheStartUp) {
  startListening();
  frontend::Client client;
  connect(client);
  frontend::SetParametersRequest none;
  frontend::Reply raw;
  ASSERT_TRUE(client.ask<frontend::SetParametersAnswer>(*none.encode(), &raw)) << client.error();
  EXPECT_EQ(raw.body, (Bytes{0, 0, 0, 0, 0, 1, 1}));
  EXPECT_TRUE(initDone.wait(simvm::Millis(10000)));
  // Applying nothing logs nothing and starts no sampler.
  EXPECT_EQ(indexOf(log.agentLines(), "Using sampling"), -1);
  // Still 1, although the start-up has been released: a request without a configuration ends the
  // wait but does not count as parameters applied.
  EXPECT_EQ(ask<frontend::StateAnswer>(client, frontend::StateAnswer::request(false)).state, 1u);
}

TEST_F(AgentSession, CommandsThroughTheJavaHalf) {
  startListening();
  frontend::Client client;
  connectWithParameters(client);
  JNIEnv* env = agent.env();
  standins::clearCalls(env);

  // Counted from here, because the start-up may have run collections of its own. Command 30 must
  // add exactly one.
  const int gcBefore = agent.vm().runGcCount();
  EXPECT_TRUE(body(client, 30).empty());
  EXPECT_EQ(agent.vm().runGcCount(), gcBefore + 1);

  standins::setAnswerString(env, "Agent.triggerHprofDump", "/dumps/heap.hprof");
  HprofDumpAnswer dump = ask<HprofDumpAnswer>(client, HprofDumpAnswer::request("heap", true));
  EXPECT_TRUE(dump.success);
  EXPECT_EQ(dump.path, "/dumps/heap.hprof");
  // A null answer from the Java half means that no dump was written; the reply then reports
  // failure with an empty path.
  standins::setAnswerString(env, "Agent.triggerHprofDump", nullptr);
  dump = ask<HprofDumpAnswer>(client, {});  // a request without name passes ""
  EXPECT_FALSE(dump.success);
  EXPECT_EQ(dump.path, "");
  // Malformed text never reaches the Java half.
  dump = ask<HprofDumpAnswer>(client, frontend::WireWriter().u2(2).u1(0xC3).u1(0x28).u1(0).bytes());
  EXPECT_FALSE(dump.success);

  EXPECT_TRUE(body(client, 67, frontend::WireWriter().u1(1).u4(3).string("g1").string("g2").string("g3").bytes())
                  .empty());
  // Announces a million names but sends one. The agent must stop where the data ends: the one name
  // present is handled and the reply is still empty.
  EXPECT_TRUE(body(client, 67, frontend::WireWriter().u1(0).u4(1000000).string("only").bytes()).empty());

  LoadInfoAnswer info = ask<LoadInfoAnswer>(client);
  EXPECT_EQ(info.info, "1.4");
  EXPECT_EQ(info.last, 0);

  EXPECT_EQ(standins::calls(env),
            (Lines{"Agent.triggerHprofDump(\"heap\",true,false)", "Agent.triggerHprofDump(\"\",false,false)",
                   "Controller.enableTriggerGroup(true,\"g1\")", "Controller.enableTriggerGroup(true,\"g2\")",
                   "Controller.enableTriggerGroup(true,\"g3\")", "Controller.enableTriggerGroup(false,\"only\")"}));
}

TEST_F(AgentSession, ShutDownWithoutAFrontEndCleansUpAtOnce) {
  startListening();
  {
    frontend::Client client;
    connectWithParameters(client);
    client.close();
  }
  // Without this wait the shut-down could still find the front end connected and take the path of
  // the next test.
  ASSERT_TRUE(log.waitFor("Kelmorant> Disconnected. Waiting for reconnection."));
  const size_t threads = agent.vm().runningSystemThreads();
  EXPECT_EQ(threads, 1u);  // the sampler; the native communication thread has ended
  EXPECT_FALSE(cleanedUp());
  agent.vm().postEvent(JVMPI_EVENT_JVM_SHUT_DOWN);
  // Not polled: the clean-up must be complete when postEvent() returns, since a real VM may exit
  // right after the event. The sampler ends on its own thread, so the following check polls.
  EXPECT_TRUE(cleanedUp());
  EXPECT_TRUE(eventually([&] { return agent.vm().runningSystemThreads() == 0; }));  // the sampler stopped
}

TEST_F(AgentSession, ShutDownWithAConnectedFrontEndWaitsForItsNextQuery) {
  startListening();
  frontend::Client client;
  connectWithParameters(client);
  agent.vm().postEvent(JVMPI_EVENT_JVM_SHUT_DOWN);
  EXPECT_FALSE(cleanedUp());
  // This query learns of the shut-down through vmState 2 and also releases the clean-up, which
  // must have happened by the time the answer is here.
  VmStateAnswer vm = ask<VmStateAnswer>(client);
  EXPECT_EQ(vm.vmState, 2u);
  EXPECT_TRUE(cleanedUp());
  EXPECT_TRUE(eventually([&] { return agent.vm().runningSystemThreads() == 0; }));
  client.close();
  EXPECT_TRUE(eventually([&] { return agent.commThreadDone(); }));
}

TEST_F(AgentSession, AVmThatCannotExitWaitsForTheDisconnect) {
  startListening();
  frontend::Client client;
  connectWithParameters(client, "vmCannotExit=\"true\"");
  agent.vm().postEvent(JVMPI_EVENT_JVM_SHUT_DOWN);
  // Asked twice, because with vmCannotExit a query must not release the clean-up as it does in the
  // test above. The "Keeping VM alive" line still appears once.
  EXPECT_EQ(ask<VmStateAnswer>(client).vmState, 2u);
  EXPECT_EQ(ask<VmStateAnswer>(client).vmState, 2u);
  EXPECT_EQ(log.count("Keeping VM alive until frontend disconnects."), 1);
  EXPECT_FALSE(cleanedUp());
  client.close();
  EXPECT_TRUE(eventually([&] { return cleanedUp(); }));
  EXPECT_TRUE(eventually([&] { return agent.commThreadDone(); }));
  // After the shut-down the disconnect is final, so the agent must not announce that it waits for
  // another front end.
  EXPECT_EQ(log.count("Disconnected. Waiting for reconnection."), 0);
}

}  // namespace
}  // namespace agentcoretest
