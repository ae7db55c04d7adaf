// kelmorant-cli's recording switches and its traces, method-stats and
// thread-dump commands: the payloads it sends and the text it prints,
// against the front end's fake agent; then the demo in the simulated VM
// with the built library, dumped and switched from the command line (the
// tracer and statistics refused under full instrumentation, so empty).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CliRun.h"
#include "FakeAgent.h"
#include "WorkerDescriptions.h"
#include "TestSupport.h"

namespace {

using fake::FakeAgent;
using Bytes = std::vector<uint8_t>;

// These ids tie the scripted answers to their descriptions. An entry carries only the number, and
// the front end prints demo.Worker.run for kRun only because putDescriptions() sends that name
// with it. The thread gets no name in the traces answer, so it is printed there as 0x7001.
const uint64_t kThread = 0x7001;
const uint64_t kClass = 0x5001;
const uint64_t kRun = 0x6001;
const uint64_t kServe = 0x6002;

using fake::CliRun;

CliRun runShell(const std::string& command) { return fake::runCommand(command); }

CliRun runCli(const std::string& arguments) { return runShell(std::string(KELMORANT_CLI_PATH) + " " + arguments); }

void putId(Bytes& out, uint64_t id) { fake::putNative8(out, id); }

// demo.Worker with run and serve, then the end of both lists.
void putDescriptions(Bytes& out) { fake::putWorkerDescriptions(out, kClass, kRun, kServe); }

// Each list is a run of entries led by a 1 byte and closed by a 0 byte, so two zeros are an empty
// class list followed by an empty method list.
void putNoDescriptions(Bytes& out) {
  fake::putU1(out, 0);
  fake::putU1(out, 0);
}

// The sign of a time tells entry from exit: 100 is an entry at 100us, and -150 is the exit of the
// same method at 150us, printed with "<".
Bytes tracesAnswer() {
  Bytes out;
  fake::putU4(out, 3);
  for (auto [method, time] : {std::pair<uint64_t, int64_t>{kRun, 100}, {kServe, 100}, {kServe, -150}}) {
    putId(out, kThread);
    putId(out, method);
    fake::putS8(out, time);
  }
  // One trace start follows, at entry index 0. Without it the printed text would have no "trace
  // starts" line.
  fake::putU4(out, 1);
  fake::putU4(out, 0);
  putDescriptions(out);
  return out;
}

Bytes methodStatsAnswer() {
  Bytes out;
  fake::putU1(out, 1);
  putId(out, kServe);
  fake::putU4(out, 50);
  // Each pair is a bucket's lower bound and its five counts, in the order runnable, waiting,
  // blocked, net I/O, total. The bucket of 100 is sent before that of 0, and the expected text
  // keeps this order.
  const std::vector<std::pair<uint32_t, Bytes>> used = {{100, {1, 0, 0, 0, 1}}, {0, {0, 1, 1, 1, 0}}};
  // The record has a fixed number of buckets, so the unused ones must be sent too. They carry key
  // 1 and zero counts, and the expected text shows no line for them. With 24 bytes a bucket this
  // makes 552 bytes; the width adds 4 and the five totals 80, which gives 636.
  for (int b = 0; b < 23; b++) {
    const bool isUsed = b < 2;
    fake::putU4(out, isUsed ? used[b].first : 1);
    for (int k = 0; k < 5; k++) fake::putU4(out, isUsed ? used[b].second[k] : 0);
  }
  for (int k = 0; k < 5; k++) {
    // Index 0 is runnable and index 4 the total. Both get the same 120us, as no other state has
    // any time.
    const bool runnable = k == 0 || k == 4;
    fake::putS8(out, runnable ? 120 : 0);
    fake::putU4(out, runnable ? 120 : 0);
    fake::putU4(out, runnable ? 120 : 0);
  }
  fake::putU1(out, 0);
  putNoDescriptions(out);
  return out;
}

// Frames travel outermost first, run:12 before serve:40, while the command line prints the
// innermost first. The expected text therefore has them the other way round.
Bytes threadDumpAnswer() {
  Bytes out;
  fake::putU1(out, 1);
  putId(out, kThread);
  fake::putU1(out, 1);
  fake::putS8(out, 5000);
  for (auto [method, line] : {std::pair<uint64_t, uint16_t>{kRun, 12}, {kServe, 40}}) {
    fake::putU1(out, 1);
    putId(out, method);
    fake::putU2(out, line);
  }
  // Three lists are open at this point and are closed from the inside out: the frames of the dump,
  // the dumps of the thread, and the threads.
  fake::putU1(out, 0);
  fake::putU1(out, 0);
  fake::putU1(out, 0);
  fake::putS8(out, 9000);
  fake::putU4(out, 0);
  // The thread descriptions: one thread, no bookmarks, no new descriptions.
  fake::putU1(out, 1);
  putId(out, kThread);
  fake::putString(out, "worker-1");
  fake::putString(out, "main");
  fake::putString(out, "");
  // The second value is the start time and the third the end time, where -1 means that the thread
  // has not ended.
  for (int64_t v : {0, 100, -1, -1}) fake::putS8(out, v);
  fake::putU4(out, 0);
  putId(out, 0);
  fake::putU4(out, 0);
  fake::putU1(out, 0);
  fake::putU4(out, 0);
  putNoDescriptions(out);
  return out;
}

// One thread description of command 11 with its status changes (status,
// microseconds).
void putThread(Bytes& out, uint64_t id, const char* name, int64_t start, int64_t end,
               const std::vector<std::pair<uint8_t, int64_t>>& changes) {
  // The leading 1 announces one more thread. This helper does not close the list, so the caller
  // has to write a 0 after its last thread.
  fake::putU1(out, 1);
  putId(out, id);
  fake::putString(out, name);
  fake::putString(out, "main");
  fake::putString(out, "");
  for (int64_t v : {int64_t{0}, start, end, int64_t{-1}}) fake::putS8(out, v);
  fake::putU4(out, static_cast<uint32_t>(changes.size()));
  for (auto [status, time] : changes) {
    fake::putU1(out, status);
    fake::putS8(out, time);
  }
  putId(out, 0);
  fake::putU4(out, 0);
}

// A state's length is the distance to the next change: blocked from 120000us to waiting at
// 150000us gives 30.000 ms. The last change has no successor and is printed without a length.
TEST(RecordingCli, ThreadHistoryPrintsEachStateChangeWithItsTimeAndLength) {
  FakeAgent::Script script;
  script.handler = [](const FakeAgent::Frame&) {
    Bytes out;
    // Every state the recorder knows, an override status it does not
    // name, and a thread with no change since the last answer.
    putThread(out, kThread, "worker-1", 100000, -1,
              {{0x3F, 100000}, {0x40, 120000}, {0x41, 150000}, {0x42, 400000}, {0x5A, 410000}, {0x3F, 420000}});
    // An end time other than -1 adds the "ended" part to the thread's line, and status 1 is
    // printed as dead.
    putThread(out, 0x7002, "worker-2", 0, 500000, {{0x3F, 0}, {1, 500000}});
    putThread(out, 0x7003, "idle", 0, -1, {});
    fake::putU1(out, 0);
    // The answer hands its bookmarks out once, so they are shown with it.
    fake::putU4(out, 1);
    fake::putS8(out, 300000);
    fake::putString(out, "checkout");
    putNoDescriptions(out);
    return out;
  };
  FakeAgent agent(script);
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " thread-history");
  // The agent is joined before its codes and frames are looked at, so that it has finished with
  // the connection by then.
  agent.join();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output,
            "thread history: 3 threads, 8 status changes\n"
            "thread \"worker-1\" (0x7001) started 100000us\n"
            "  100000us runnable, 20.000 ms\n"
            "  120000us blocked, 30.000 ms\n"
            "  150000us waiting, 250.000 ms\n"
            "  400000us net I/O, 10.000 ms\n"
            "  410000us status 0x5A, 10.000 ms\n"
            "  420000us runnable\n"
            "thread \"worker-2\" (0x7002) started 0us, ended 500000us\n"
            "  0us runnable, 500.000 ms\n"
            "  500000us dead\n"
            "thread \"idle\" (0x7003) started 0us\n"
            "bookmarks: 1\n"
            "  300000us checkout\n");
  // The history takes a single request; the 0 after it is the last code of the connection, as in
  // the other tests here.
  EXPECT_EQ(agent.codes(), (std::vector<uint32_t>{11, 0}));
}

TEST(RecordingCli, TheSwitchesSendTheirPayloads) {
  FakeAgent agent(FakeAgent::Script{});
  // Several commands share one call and are sent in their order. Options belong to the command
  // before them: the cap of 5 and the filter switch must not carry over to the second
  // record-traces.
  const CliRun run = runCli("--port " + std::to_string(agent.port()) +
                            " record-traces on --filtered --cap 5 record-traces off record-method-stats on"
                            " thread-profiling off");
  agent.join();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output,
            "call tracer on, filtered classes too, cap 5\n"
            "call tracer off\n"
            "method statistics on\n"
            "thread profiling off\n");
  ASSERT_EQ(agent.codes(), (std::vector<uint32_t>{64, 64, 71, 61, 0}));
  // The payload is the on byte, the filtered byte and the cap as four bytes, highest first.
  EXPECT_EQ(agent.frames().at(0).payload, (Bytes{1, 1, 0, 0, 0, 5}));
  EXPECT_EQ(agent.frames().at(1).payload, (Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));  // no cap given: none
  EXPECT_EQ(agent.frames().at(2).payload, (Bytes{1}));
  EXPECT_EQ(agent.frames().at(3).payload, (Bytes{0}));
  // No fake agent is started for these. They cover an unknown switch word, a cap without a number,
  // a negative cap, an unknown option, a missing switch word and a digit in place of on or off.
  for (const char* wrong : {"record-traces maybe", "record-traces on --cap", "record-traces on --cap -3",
                            "record-traces on --deep", "record-method-stats", "thread-profiling 1"}) {
    EXPECT_EQ(runCli(std::string("--port 1 ") + wrong).status, 2) << wrong;
  }
}

TEST(RecordingCli, TracesStatisticsAndDumpsPrintAsReadableText) {
  FakeAgent::Script script;
  script.handler = [](const FakeAgent::Frame& frame) {
    if (frame.code == 65) return tracesAnswer();
    if (frame.code == 72) return methodStatsAnswer();
    if (frame.code == 74) return threadDumpAnswer();
    return Bytes{};
  };
  FakeAgent agent(script);
  // Only the first answer describes the methods: the later ones are named
  // from what the connection learnt.
  const CliRun run = runCli("--port " + std::to_string(agent.port()) + " traces method-stats thread-dump --now");
  agent.join();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output,
            "trace entries: 3\n"
            "thread 0x7001\n"
            "  --- trace starts\n"
            "  > demo.Worker.run 100us\n"
            "    > demo.Worker.serve 100us\n"
            "    < demo.Worker.serve 150us\n"
            "methods with statistics: 1\n"
            "  demo.Worker.serve: 1 invocations, bucket width 50us\n"
            "    runnable: sum 120us, min 120us, max 120us\n"
            "    waiting: sum 0us, min 0us, max 0us\n"
            "    blocked: sum 0us, min 0us, max 0us\n"
            "    net I/O: sum 0us, min 0us, max 0us\n"
            "    total: sum 120us, min 120us, max 120us\n"
            "    from 100us: 1 0 0 0 1\n"
            "    from 0us: 0 1 1 1 0\n"
            "thread dumps: 1 threads, agent time 9000us\n"
            "thread \"worker-1\" (0x7001)\n"
            "  at 5000us\n"
            "    demo.Worker.serve:40\n"
            "    demo.Worker.run:12\n");
  ASSERT_EQ(agent.codes(), (std::vector<uint32_t>{65, 72, 74, 0}));
  // The --now option travels as a payload byte of 1.
  EXPECT_EQ(agent.frames().at(2).payload, (Bytes{1}));
}

TEST(RecordingCli, TheDemoIsDumpedAndSwitchedFromTheCommandLine) {
  const std::string dir = agentcoretest::makeTempDir("reccli");
  const std::string config = dir + "/config.xml";
  FILE* f = fopen(config.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("<config><session id=\"1\" instrumentationType=\"2\" timeType=\"1\"/></config>\n", f);
  fclose(f);
  const std::string port = std::to_string(agentcoretest::freePort());
  // The VM runs in the background with its output in a log, and --retry lets the command line wait
  // until the agent listens. The status is echoed straight after the command, before wait replaces
  // $?. The log is printed last, so that the agent's ERROR lines can be searched in the same
  // output. The whole script is wrapped in single quotes and so must not contain one itself.
  const std::string script =
      "log=" + dir + "/vm.log; " SIMVM_HOST_PATH " --agent " KELMORANT_LIBRARY_PATH " --options port=" + port +
      " --workload demo --seconds 3 >$log 2>&1 & vm=$!; " KELMORANT_CLI_PATH " --port " + port +
      " --retry 20 set-parameters " + config +
      " thread-profiling on record-traces on record-method-stats on sleep 1 thread-dump --now thread-dump"
      " traces method-stats;"
      " echo \"cli status $?\"; wait $vm; echo \"vm status $?\"; cat $log";
  const CliRun run = runShell("bash -c '" + script + "'");
  EXPECT_NE(run.output.find("cli status 0\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("vm status 0\n"), std::string::npos) << run.output;
  for (const char* text : {"thread profiling on\n", "call tracer on, no cap\n", "method statistics on\n",
                           "ERROR: Tracing can only be used with dynamic instrumentation\n",
                           "ERROR: Method statistics can only be recorded with dynamic instrumentation\n",
                           "trace entries: 0\n", "methods with statistics: 0\n"}) {
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
  }
  // The first dump holds the workers in their run methods, innermost frame
  // first; the second answer has nothing new.
  const size_t first = run.output.find("thread dumps: ");
  const size_t second = run.output.find("thread dumps: 0 threads", first + 1);
  // Both positions must be valid before the cut below, since substr() throws when it starts beyond
  // the end of the text.
  ASSERT_NE(first, std::string::npos) << run.output;
  ASSERT_NE(second, std::string::npos) << run.output;
  const std::string dump = run.output.substr(first, second - first);
  EXPECT_NE(dump.find("thread \"main\""), std::string::npos) << dump;
  const size_t worker = dump.find("    demo.Worker.run:");
  ASSERT_NE(worker, std::string::npos) << dump;
  const size_t at = dump.rfind("  at ", worker);
  ASSERT_NE(at, std::string::npos) << dump;
  // Worker.run is the outermost frame of its thread: the last of its dump.
  const size_t next = dump.find('\n', worker) + 1;
  EXPECT_TRUE(next >= dump.size() || dump.compare(next, 4, "    ") != 0) << dump;
  std::remove(config.c_str());
  std::remove((dir + "/vm.log").c_str());
  // rmdir() removes only an empty directory, so the two files have to go first.
  rmdir(dir.c_str());
}

}  // namespace
