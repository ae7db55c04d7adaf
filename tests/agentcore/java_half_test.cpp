// The agent started by its Java half (JavaAgentManager.init0), without
// JVMPI, in the simulated VM's real JDK: its start-up lines, the four Java
// objects as its monitors, and front-end frames in Java-buffer mode through
// the stand-in JavaCommunication (no acknowledgement bytes). Each test case
// is one process (see AgentInVm.h).
#include <unistd.h>

#include <gtest/gtest.h>

#include "AgentInVmTest.h"
#include "SessionAnswers.h"
#include "frontend/Framing.h"
#include "frontend/answers/FramingAnswers.h"
#include "frontend/answers/StateAnswer.h"
#include "standins/StandIns.h"

namespace agentcoretest {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

class JavaHalf : public AgentInVmTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(createAgent());
    env = agent.env();
    standins::reset(env);
  }

  void TearDown() override {
    if (agent.vmOrNull() == nullptr) return;
    const std::string output = agent.vm().jvmOutput();
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
  }

  uint32_t queue(uint32_t code, const Bytes& payload = {}) {
    const uint32_t id = nextId++;
    standins::queueFrame(env, frontend::RequestFrame::make(code, id, payload).bytes());
    return id;
  }

  // The next reply of the written bytes, decoded by the answer type.
  template <class Answer>
  std::optional<Answer> next(frontend::BufferSource& source, uint32_t id) {
    std::optional<Answer> answer;
    const frontend::BodyReader body = [&answer](frontend::WireReader& in) {
      answer = Answer::read(in);
      return answer.has_value();
    };
    std::string error;
    auto reply = frontend::readReply(source, Answer::kCommand, id, &body, error);
    EXPECT_TRUE(reply) << error;
    return answer;
  }

  JNIEnv* env = nullptr;
  uint32_t nextId = 100;
};

TEST_F(JavaHalf, StartsWithoutJvmpiAndAnswersTheProcessId) {
  ASSERT_TRUE(agent.javaHalfStartup(""));
  EXPECT_EQ(log.agentLines(), (Lines{"Initializing Vedrask", "Using sampling (5 ms)", "Time measurement: elapsed time",
                                     "CPU profiling enabled"}));
  EXPECT_EQ(agent.vm().log().count("RawMonitorCreate"), 0u);
  EXPECT_EQ(agent.vm().log().count("EnableEvent"), 0u);
  jclass manager = env->FindClass("com/kelmorant/agent/java/JavaAgentManager");
  jmethodID getPid = env->GetStaticMethodID(manager, "getPid", "()I");
  EXPECT_EQ(env->CallStaticIntMethod(manager, getPid), static_cast<jint>(getpid()));
}

TEST_F(JavaHalf, FewerThanFourMonitorObjectsAreRefused) {
  ASSERT_TRUE(agent.javaHalfStartup("", -1));
  ASSERT_TRUE(agent.javaHalfStartup("", 3));
  EXPECT_EQ(log.count("ERROR: Four monitor objects are required. The agent is not started."), 2);
  EXPECT_EQ(indexOf(log.agentLines(), "Using sampling"), -1);
  // Without a started agent the Java thread returns at once.
  queue(44, {0});
  agent.enterCommunicationOnMain(0);
  EXPECT_TRUE(standins::takeWritten(env).empty());
  ASSERT_TRUE(agent.javaHalfStartup(""));
  EXPECT_TRUE(log.waitFor("Kelmorant> Using sampling (5 ms)"));
}

TEST_F(JavaHalf, FramesPassThroughTheJavaHalfWithoutAcknowledgements) {
  ASSERT_TRUE(agent.javaHalfStartup(""));
  const uint32_t state = queue(44, {0});
  const uint32_t order = queue(2);
  const uint32_t version = queue(76);
  const uint32_t info = queue(77);
  const uint32_t vmState = queue(59);
  const uint32_t unknown = queue(5, {9, 9});
  frontend::RequestFrame bad = frontend::RequestFrame::make(44, nextId++, {1});
  bad.crc ^= 1;  // refused without a byte: the next frame is served all the same
  standins::queueFrame(env, bad.bytes());
  const uint32_t after = queue(44, {0});
  agent.enterCommunicationOnMain(8849);  // returns once the Java half has no more frames

  const Bytes written = standins::takeWritten(env);
  frontend::BufferSource source(written);
  auto stateAnswer = next<frontend::StateAnswer>(source, state);
  ASSERT_TRUE(stateAnswer);
  EXPECT_EQ(stateAnswer->state, 1u);
  EXPECT_EQ(stateAnswer->info2, "");
  EXPECT_EQ(stateAnswer->collectionMethod, 3u);
  frontend::WireReader in(source);
  frontend::ReplyHeader header = frontend::ReplyHeader::read(in);
  EXPECT_EQ(header.code, 2u);
  EXPECT_EQ(header.requestId, order);
  auto probe = frontend::ByteOrderAnswer::read(in);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->idWidth, 8u);
  header = frontend::ReplyHeader::read(in);
  EXPECT_EQ(header.requestId, version);
  auto text = frontend::VersionAnswer::read(in);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->info, "");
  auto load = next<LoadInfoAnswer>(source, info);
  ASSERT_TRUE(load);
  EXPECT_EQ(load->info, "");
  EXPECT_EQ(load->last, 0);
  auto vm = next<VmStateAnswer>(source, vmState);
  ASSERT_TRUE(vm);
  EXPECT_EQ(vm->vmState, 1u);
  EXPECT_TRUE(vm->triggersEnabled);
  std::string error;
  auto nothing = frontend::readReply(source, 5, unknown, nullptr, error);
  ASSERT_TRUE(nothing) << error;
  EXPECT_TRUE(nothing->body.empty());
  EXPECT_TRUE(next<frontend::StateAnswer>(source, after));
  EXPECT_EQ(source.remaining(), 0u);
  EXPECT_TRUE(log.waitFor("comm error: crcs don't match"));
}

TEST_F(JavaHalf, TheFourJavaObjectsAreTheMonitors) {
  ASSERT_TRUE(agent.javaHalfStartup(""));
  ASSERT_EQ(agent.monitorObjects().size(), 4u);
  jobject threadMonitor = agent.monitorObjects()[2];  // heap, class, thread, dead threads
  ASSERT_EQ(env->MonitorEnter(threadMonitor), JNI_OK);
  const uint32_t vmState = queue(59);
  agent.startJavaCommunication(0);
  // The header goes out before the handler runs; the handler waits for the
  // thread monitor, which this thread holds.
  ASSERT_TRUE(eventually([&] { return standins::takeWritten(env).size() == 24u; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(standins::takeWritten(env).empty());
  ASSERT_EQ(env->MonitorExit(threadMonitor), JNI_OK);
  Bytes rest;
  ASSERT_TRUE(eventually([&] {
    Bytes more = standins::takeWritten(env);
    rest.insert(rest.end(), more.begin(), more.end());
    return agent.commThreadDone();
  }));
  Bytes more = standins::takeWritten(env);
  rest.insert(rest.end(), more.begin(), more.end());
  EXPECT_GT(rest.size(), 8u);
  (void)vmState;
}

TEST_F(JavaHalf, RunGcAndTheJavaHalfsCommands) {
  ASSERT_TRUE(agent.javaHalfStartup(""));
  standins::clearCalls(env);
  standins::setAnswerString(env, "Agent.triggerHprofDump", "/tmp/java-half.hprof");
  const uint32_t gc = queue(30);
  const uint32_t dump = queue(63, HprofDumpAnswer::request("x", false));
  const uint32_t groups = queue(67, frontend::WireWriter().u1(1).u4(2).string("a").string("b").bytes());
  agent.enterCommunicationOnMain(0);
  const Bytes written = standins::takeWritten(env);
  frontend::BufferSource source(written);
  std::string error;
  auto gcReply = frontend::readReply(source, 30, gc, nullptr, error);
  ASSERT_TRUE(gcReply) << error;
  EXPECT_TRUE(gcReply->body.empty());
  EXPECT_EQ(agent.vm().runGcCount(), 0);  // without JVMPI the Java System.gc() runs
  auto dumpAnswer = next<HprofDumpAnswer>(source, dump);
  ASSERT_TRUE(dumpAnswer);
  EXPECT_TRUE(dumpAnswer->success);
  EXPECT_EQ(dumpAnswer->path, "/tmp/java-half.hprof");
  auto groupsReply = frontend::readReply(source, 67, groups, nullptr, error);
  ASSERT_TRUE(groupsReply) << error;
  // The end of the connection switches CPU recording off, which the Java agent hears of,
  // and the payload hot spots start their differential transfer anew.
  EXPECT_EQ(standins::calls(env),
            (Lines{"Agent.triggerHprofDump(\"x\",false,false)", "Controller.enableTriggerGroup(true,\"a\")",
                   "Controller.enableTriggerGroup(true,\"b\")", "Agent.isCallTreeRecording()",
                   "Agent.setCpuRecording(false,false)", "PayloadHotspots.getPayloadHotspots()",
                   "PayloadHotspots.reset(JavaCollector,true)"}));
}

}  // namespace
}  // namespace agentcoretest
