// The telemetry natives end to end: the built library loaded into the
// simulated VM (-Xcheck:jni), the Java half's sampler calls made through
// JNI on the stand-in class, and command 22 read by the test front end over
// TCP. One agent per process: ctest runs each case alone.
#include <gtest/gtest.h>

#include <jni.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AgentInVmTest.h"
#include "JavaSamplerCalls.h"
#include "frontend/Client.h"
#include "frontend/Wire.h"
#include "frontend/answers/StateAnswer.h"
#include "frontend/answers/Telemetry.h"
#include "standins/StandIns.h"

namespace {

using namespace agentcoretest;
using telemetrytest::JavaSampler;

// Shared by startConfigured and by the cases that must ask or register something before they apply
// a configuration themselves.
const char* const kConfiguration =
    "<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\" enableTriggersOnStartup=\"true\"/></config>";

// SetUp only creates the agent. Each case decides how much further to go: no further, listening,
// or listening and configured. The natives answer differently in each of these stages, so a case
// must not take a later stage for granted.
class TelemetryInVm : public AgentInVmTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(createAgent()); }

  // The order matters: the client can connect only once the agent listens, and the configuration
  // travels over that connection. Waiting for initDone keeps a case from sampling while the
  // configuration is still being applied. Callers wrap the call in ASSERT_NO_FATAL_FAILURE because
  // a failed ASSERT in a helper leaves only the helper.
  void startConfigured() {
    ASSERT_NO_FATAL_FAILURE(startListening());
    ASSERT_NO_FATAL_FAILURE(connect(client));
    ASSERT_NO_FATAL_FAILURE(applyConfiguration(client, kConfiguration));
    ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
  }
  // Asking is not a neutral read: the answer takes the pending rows and descriptions with it, so a
  // case keeps the record when it has several things to check. A failed request is noted as a
  // non-fatal failure and gives an empty record, which is why cases assert the sizes before they
  // index.
  frontend::TelemetryRecord telemetry() {
    auto answer = client.ask<frontend::TelemetryAnswer>(frontend::TelemetryAnswer::request());
    EXPECT_TRUE(answer) << client.error();
    return answer ? answer->record : frontend::TelemetryRecord();
  }
  // Calls a static ()V native of the Java controller by name, as Java code would. An exception it
  // leaves pending is reported under that name.
  void controller(const char* name) {
    JNIEnv* env = agent.env();
    jclass cls = env->FindClass("com/kelmorant/agent/ControllerImpl");
    jmethodID method = env->GetStaticMethodID(cls, name, "()V");
    ASSERT_NE(method, nullptr) << name;
    env->CallStaticVoidMethod(cls, method);
    standins::failOnException(env, name);
    env->DeleteLocalRef(cls);
  }

  frontend::Client client;
};

TEST_F(TelemetryInVm, BeforeAConfigurationTheAnswerIsFourZeros) {
  ASSERT_NO_FATAL_FAILURE(startListening());
  ASSERT_NO_FATAL_FAILURE(connect(client));
  // Sent as a raw request so that the bytes themselves are compared: four 4-byte zeros make the 16
  // bytes expected below.
  auto reply = client.request(22, {});
  ASSERT_TRUE(reply) << client.error();
  EXPECT_EQ(reply->body, std::vector<uint8_t>(16, 0));
  ASSERT_NO_FATAL_FAILURE(applyConfiguration(client, kConfiguration));
  ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
}

TEST_F(TelemetryInVm, DescriptionsRegisteredBeforeTheConfigurationWaitForTheSamplerPart) {
  ASSERT_NO_FATAL_FAILURE(startListening());
  std::atomic<bool> registered{false};
  // The registration blocks until a configuration arrives, so it needs a thread of its own while
  // this one goes on to connect. The JNIEnv is fetched inside the thread because a JNIEnv is valid
  // only on the thread it belongs to.
  std::thread javaSampler([&] {
    JNIEnv* env = agent.env();
    JavaSampler(env).initDescriptions({"Queue", "Sessions"}, {3, 7}, {100, -5});
    registered = true;
  });
  // Gives the thread time to reach the wait. A slow start cannot make the next check fail, since
  // the flag is then still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(registered.load()) << "no sampler part yet";
  ASSERT_NO_FATAL_FAILURE(connect(client));
  ASSERT_NO_FATAL_FAILURE(applyConfiguration(client, kConfiguration));
  ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
  // Polled before the join, so that a registration that never returns is reported before join
  // blocks on it.
  EXPECT_TRUE(eventually([&] { return registered.load(); }));
  javaSampler.join();
  frontend::TelemetryRecord record = telemetry();
  ASSERT_EQ(record.descriptions.size(), 2u);
  EXPECT_EQ(record.descriptions[0].name, "Queue");
  EXPECT_EQ(record.descriptions[0].type, 3u);
  EXPECT_EQ(record.descriptions[0].value, 100);
  EXPECT_EQ(record.descriptions[1].name, "Sessions");
  EXPECT_EQ(record.descriptions[1].value, -5);
  EXPECT_EQ(record.customColumns, 2u);
}

TEST_F(TelemetryInVm, ARegistrationWaitingForTheSamplerPartEndsWhenTheVmShutsDown) {
  ASSERT_NO_FATAL_FAILURE(startListening());
  std::atomic<bool> returned{false};
  std::thread javaSampler([&] {
    JavaSampler(agent.env()).initDescriptions({"Queue"}, {3}, {100});
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(returned.load());
  // No configuration is ever applied in this case, so the shutdown event is what has to release
  // the waiting thread.
  agent.vm().postEvent(JVMPI_EVENT_JVM_SHUT_DOWN);
  EXPECT_TRUE(eventually([&] { return returned.load(); }));
  javaSampler.join();
}

TEST_F(TelemetryInVm, SamplingCallsAppendRowsThatCommandTwentyTwoSendsOnce) {
  ASSERT_NO_FATAL_FAILURE(startConfigured());
  JavaSampler sampler(agent.env());
  EXPECT_TRUE(sampler.initNative());
  EXPECT_TRUE(sampler.shouldSample());
  sampler.initDescriptions({"Queue", "Sessions"}, {3, 7}, {100, -5});
  // Sizes go in as bytes and come out in units of 1024, rounded down: 64 * 1024 * 1024 gives
  // 65536, and 10 * 1024 * 1024 + 1023 gives 10240, the odd 1023 bytes being dropped.
  sampler.doSampling(64 * 1024 * 1024, 10 * 1024 * 1024 + 1023, {5, 6});
  sampler.doSampling(64 * 1024 * 1024, 11 * 1024 * 1024, {7, 8});

  frontend::TelemetryRecord record = telemetry();
  ASSERT_EQ(record.descriptions.size(), 2u);
  EXPECT_EQ(record.descriptions[1].type, 7u);
  EXPECT_EQ(record.customColumns, 2u);
  ASSERT_EQ(record.rows.size(), 2u);
  const frontend::TelemetryRow& first = record.rows[0];
  EXPECT_EQ(first.time % 10000, 0);
  // Times are multiples of 10000, so two samples taken in quick succession may carry the same
  // time; hence not strictly less.
  EXPECT_LE(first.time, record.rows[1].time);
  EXPECT_EQ(first.values[2], 0) << "no allocation recording";
  EXPECT_EQ(first.values[4], 65536);
  EXPECT_EQ(first.values[5], 10240);
  EXPECT_EQ(record.rows[1].values[5], 11264);
  EXPECT_EQ(first.custom, (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(record.rows[1].custom, (std::vector<int32_t>{7, 8}));

  // Sent once: no rows, and no descriptions while none were registered.
  frontend::TelemetryRecord second = telemetry();
  EXPECT_TRUE(second.descriptions.empty());
  EXPECT_TRUE(second.rows.empty());
  // The column count outlives the descriptions and rows that were sent.
  EXPECT_EQ(second.customColumns, 2u);

  // Fewer, then more custom values than columns.
  sampler.doSampling(0, 0, {1});
  // The widest row sets the column count, here raising it from 2 to 3. The shorter row taken
  // before it is filled up with zeros to the same width, so {1} arrives as {1, 0, 0}.
  sampler.doSampling(0, 0, {2, 3, 4});
  frontend::TelemetryRecord third = telemetry();
  ASSERT_EQ(third.rows.size(), 2u);
  EXPECT_EQ(third.customColumns, 3u);
  EXPECT_EQ(third.rows[0].custom, (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(third.rows[1].custom, (std::vector<int32_t>{2, 3, 4}));
}

TEST_F(TelemetryInVm, DescriptionsTakeTheShortestArrayAndNameANullNameUnknown) {
  ASSERT_NO_FATAL_FAILURE(startConfigured());
  JavaSampler sampler(agent.env());
  // The lengths are 3, 2 and 4, so two descriptions result; "c", 30 and 40 are dropped. The null
  // name falls inside the two and keeps its place, with value 20.
  sampler.initDescriptions({"a", nullptr, "c"}, {1, 2}, {10, 20, 30, 40});
  frontend::TelemetryRecord record = telemetry();
  ASSERT_EQ(record.descriptions.size(), 2u);
  EXPECT_EQ(record.descriptions[0].name, "a");
  EXPECT_EQ(record.descriptions[1].name, "[unknown]");
  EXPECT_EQ(record.descriptions[1].value, 20);
  // A null array ignores the call: nothing new to send.
  sampler.initDescriptions({"x"}, {}, {1}, true);
  EXPECT_TRUE(telemetry().descriptions.empty());
}

TEST_F(TelemetryInVm, TheControllersSwitchStopsRowsAndClearsThemWhenSwitchedOn) {
  ASSERT_NO_FATAL_FAILURE(startConfigured());
  JavaSampler sampler(agent.env());
  sampler.doSampling(0, 0, {});
  controller("stopVMTelemetryRecording0");
  EXPECT_FALSE(sampler.shouldSample());
  sampler.doSampling(0, 0, {});
  // The one row is from the call before the stop; the call made while recording was off added
  // none.
  EXPECT_EQ(telemetry().rows.size(), 1u);
  sampler.doSampling(0, 0, {});
  controller("startVMTelemetryRecording0");
  EXPECT_TRUE(sampler.shouldSample());
  EXPECT_TRUE(telemetry().rows.empty());
  // The state command switches telemetry on and clears the rows as well.
  controller("stopVMTelemetryRecording0");
  auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false));
  ASSERT_TRUE(state) << client.error();
  EXPECT_TRUE(sampler.shouldSample());
}

TEST_F(TelemetryInVm, BeforeTheAgentStartsTheTelemetryNativesDoNothing) {
  JavaSampler sampler(agent.env());
  EXPECT_FALSE(sampler.shouldSample());
  EXPECT_TRUE(sampler.initNative());
  // Switching on has no effect at this stage, as the next check shows.
  controller("startVMTelemetryRecording0");
  EXPECT_FALSE(sampler.shouldSample());
  controller("stopVMTelemetryRecording0");
  // Here the registration returns at once instead of waiting as it does after startListening. It
  // runs on the test's own thread, so a wait would hang the case.
  sampler.initDescriptions({"a"}, {1}, {2});
  sampler.initDescriptions({"b"}, {1}, {2});
  // Several natives have been called by now, two of them the same one, yet each line of the notice
  // is logged once.
  EXPECT_EQ(log.count("The native library has not been initialized."), 1);
  EXPECT_EQ(log.count("Profiling commands will be ignored."), 1);
  EXPECT_EQ(log.count("Did you forget the -agentpath parameter?"), 1);
}

}  // namespace
