// The CPU recording switch end to end with the built library loaded into the
// simulated VM: the Java controller's natives and what the Java agent hears
// of them, the natives before the agent started, and the demo workload
// recorded for seconds while the front end switches recording off and on
// and reads the invocation tree. The agent keeps process-wide state, so each
// test case is a process of its own (ctest runs each case alone).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AgentInVmTest.h"
#include "SessionAnswers.h"
#include "frontend/Client.h"
#include "frontend/Wire.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/ThreadDescriptions.h"
#include "simvm/Workload.h"
#include "standins/Jvm.h"
#include "standins/StandIns.h"

namespace {

using namespace agentcoretest;
using Lines = std::vector<std::string>;

const uint32_t kSetCpuRecording = 38;
const uint32_t kSetThreadProfiling = 61;
const uint32_t kSetMonitorRecording = 73;

class CpuSwitchEndToEnd : public AgentInVmTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(createAgent()); }
  void TearDown() override {
    if (workload) workload->stop();
    AgentInVmTest::TearDown();
  }

  // Starts the agent and sets full instrumentation from the front end.
  void startConfigured() {
    ASSERT_NO_FATAL_FAILURE(startListening());
    ASSERT_NO_FATAL_FAILURE(connect(client));
    ASSERT_NO_FATAL_FAILURE(applyConfiguration(
        client,
        "<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\" enableTriggersOnStartup=\"true\"/></config>"));
    ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
    vmState();  // served by the Java half's thread: the hand-over is done
  }

  VmStateAnswer vmState() {
    auto answer = client.ask<VmStateAnswer>({});
    EXPECT_TRUE(answer) << client.error();
    return answer.value_or(VmStateAnswer());
  }
  void command(uint32_t code, const std::vector<uint8_t>& payload) {
    auto reply = client.request(code, payload);
    ASSERT_TRUE(reply) << client.error();
  }
  // A static method of the Java controller, as the Java half calls it.
  void controller(const char* name, const char* signature, jboolean flag = JNI_FALSE) {
    JNIEnv* env = agent.env();
    jclass cls = env->FindClass("com/kelmorant/agent/ControllerImpl");
    ASSERT_NE(cls, nullptr);
    jmethodID method = env->GetStaticMethodID(cls, name, signature);
    ASSERT_NE(method, nullptr) << name;
    if (std::string(signature) == "(Z)V") {
      env->CallStaticVoidMethod(cls, method, flag);
    } else {
      env->CallStaticVoidMethod(cls, method);
    }
    standins::failOnException(env, name);
    env->DeleteLocalRef(cls);
  }
  void agentMainThreadStarted() {
    JNIEnv* env = agent.env();
    jclass cls = env->FindClass("com/kelmorant/agent/Agent");
    jmethodID method = env->GetStaticMethodID(cls, "agentMainThreadStarted", "()V");
    ASSERT_NE(method, nullptr);
    env->CallStaticVoidMethod(cls, method);
    standins::failOnException(env, "agentMainThreadStarted");
    env->DeleteLocalRef(cls);
  }
  std::optional<frontend::UpdateNode> wholeTree() {
    frontend::InvocationTreeRequest request;
    request.maxLevels = 10000;
    auto answer = client.ask<frontend::InvocationTreeAnswer>(request.encode());
    EXPECT_TRUE(answer) << client.error();
    return answer ? answer->tree : std::nullopt;
  }
  // A parent's time holds its children's; returns the nodes checked.
  size_t checkTimes(const frontend::UpdateNode& node) {
    int64_t children = 0;
    size_t checked = 1;
    for (const frontend::UpdateNode& child : node.children) {
      children += child.time;
      checked += checkTimes(child);
    }
    EXPECT_GE(node.time, children) << "method " << node.method;
    EXPECT_GE(node.time, 0);
    return checked;
  }

  frontend::Client client;
  std::unique_ptr<simvm::Workload> workload;
};

TEST_F(CpuSwitchEndToEnd, TheControllersNativesSwitchCpuRecordingAndTellTheJavaAgent) {
  startConfigured();
  JNIEnv* env = agent.env();
  standins::clearCalls(env);
  controller("startCPURecording0", "(Z)V", JNI_TRUE);
  EXPECT_EQ(standins::takeCalls(env), (Lines{"Agent.isCallTreeRecording()", "Agent.setCpuRecording(true,false)"}));
  VmStateAnswer state = vmState();
  EXPECT_TRUE(state.cpuRecording);
  EXPECT_TRUE(state.newCpuData);
  EXPECT_TRUE(state.cpuDataReset);

  controller("stopCPURecording0", "()V");
  EXPECT_EQ(standins::takeCalls(env), (Lines{"Agent.isCallTreeRecording()", "Agent.setCpuRecording(false,false)"}));
  state = vmState();
  EXPECT_FALSE(state.cpuRecording);
  EXPECT_FALSE(state.newCpuData);

  controller("startCPURecording0", "(Z)V", JNI_FALSE);  // without a reset
  state = vmState();
  EXPECT_TRUE(state.cpuRecording);
  EXPECT_TRUE(state.newCpuData);
  EXPECT_FALSE(state.cpuDataReset);
  standins::clearCalls(env);

  // The lock manager's reports record nothing and call nothing.
  jclass lockManager = env->FindClass("com/kelmorant/agent/LockManager");
  ASSERT_NE(lockManager, nullptr);
  jmethodID sleep = env->GetStaticMethodID(lockManager, "handleSleep", "(Z)V");
  jmethodID enter = env->GetStaticMethodID(lockManager, "registerContendedEnter", "(Ljava/lang/Object;Ljava/lang/Object;)V");
  env->CallStaticVoidMethod(lockManager, sleep, JNI_TRUE);
  standins::failOnException(env, "LockManager.handleSleep");
  env->CallStaticVoidMethod(lockManager, enter, lockManager, nullptr);
  standins::failOnException(env, "LockManager.registerContendedEnter");
  EXPECT_TRUE(standins::takeCalls(env).empty());
  env->DeleteLocalRef(lockManager);
}

TEST_F(CpuSwitchEndToEnd, BeforeTheAgentStartsTheNativesSayOnceThatNothingHappens) {
  controller("startCPURecording0", "(Z)V", JNI_TRUE);
  controller("stopCPURecording0", "()V");
  agentMainThreadStarted();
  EXPECT_EQ(log.count("The native library has not been initialized."), 1);
  EXPECT_EQ(log.count("Profiling commands will be ignored."), 1);
  EXPECT_EQ(log.count("Did you forget the -agentpath parameter?"), 1);
  EXPECT_TRUE(standins::takeCalls(agent.env()).empty());
}

TEST_F(CpuSwitchEndToEnd, TheDemoRecordedForSecondsWhileRecordingIsSwitchedOffAndOn) {
  startConfigured();
  command(kSetThreadProfiling, frontend::WireWriter().u1(1).bytes());
  command(kSetMonitorRecording, frontend::WireWriter().u1(1).u4(0).u4(0).bytes());
  command(kSetCpuRecording, frontend::WireWriter().u1(1).u4(0).bytes());
  workload = simvm::makeWorkload("demo");
  ASSERT_TRUE(workload);
  workload->start(agent.vm());
  size_t checked = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; std::chrono::steady_clock::now() < start + std::chrono::seconds(3); ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::optional<frontend::UpdateNode> tree = wholeTree();
    if (tree) checked += checkTimes(*tree);
    // Off and on again, for the first two seconds: the threads' trees are
    // cleared while they record.
    if (round % 4 == 3 && std::chrono::steady_clock::now() < start + std::chrono::seconds(2)) {
      command(kSetCpuRecording, frontend::WireWriter().u1(0).u4(0).bytes());
      command(kSetCpuRecording, frontend::WireWriter().u1(1).u4(0).bytes());
    }
  }
  workload->stop();
  workload.reset();
  std::optional<frontend::UpdateNode> last = wholeTree();
  ASSERT_TRUE(last);
  checked += checkTimes(*last);
  EXPECT_GT(last->size(), 5u);
  EXPECT_GT(checked, 50u);
  auto threads = client.ask<frontend::ThreadDescriptionsAnswer>(frontend::ThreadDescriptionsAnswer::request());
  ASSERT_TRUE(threads) << client.error();
  EXPECT_FALSE(threads->named("main").empty());
  for (const frontend::ThreadDescription& thread : threads->threads) {
    EXPECT_NE(thread.name.rfind("_kelmorant", 0), 0u) << thread.name;  // the agent's threads stay hidden
  }
}

}  // namespace
