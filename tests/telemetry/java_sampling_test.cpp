// The Java half's sampling call on the live sampler part, driven directly:
// the row it appends from the class, heap and thread counters, telemetry
// switched off, and the auto-tuning of dynamic instrumentation it paces,
// whose choice command 59 reports (writeNewAutoTuneMethods). The call-tree
// hooks of dynamic instrumentation are not wired to its callbacks yet, so
// the tests build the threads' trees themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CpuPartFixture.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/ClassProfilingSession.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveHeapProfilingHelper.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/LiveSamplerSession.h"
#include "shared/MethodDesc.h"

namespace {

using namespace cputest;

class JavaSampling : public CpuPartTest {
 protected:
  void SetUp() override { startWith(1); }
  void TearDown() override {
    // The methods belong to the test's Methods, not to the class part.
    if (classes_ != nullptr) classes_->getMethodDescList().clear();
    LiveSamplerHelper::vmTelemetryRecording = false;
    LiveSamplerHelper::liveSamplerSession = nullptr;
  }

  void startWith(int instrumentationType) {
    if (classes_ != nullptr) classes_->getMethodDescList().clear();
    restart([&](SessionConfig* config) { config->instrumentationType = instrumentationType; });
    session_->addSampler();
    sampler_ = static_cast<LiveSamplerSession*>(session_->getSamplerSession());
    classes_ = new ClassProfilingSession(session_.get());
    session_->setClassPart(classes_);
    LiveSamplerHelper::javaSamplingCount = 0;
    LiveSamplerHelper::vmTelemetryRecording = true;
    thread_ = thread("worker");
  }

  // A call site under the root of the worker's tree with that many
  // invocations and time; the method joins the class part's list.
  CallStackTree* site(const std::string& name, unsigned int count, long long time) {
    MethodDesc* method = m(name);
    std::vector<MethodDesc*>& list = classes_->getMethodDescList();
    bool listed = false;
    for (MethodDesc* each : list) listed = listed || each == method;
    if (!listed) list.push_back(method);
    CallStackTree* root = thread_->getCallStackTree(false, false);
    CallStackTree* node = root->getOrAddChild(method, 1, thread_->getNodePool());
    node->setSecondValue(count);
    node->setValue(time);
    return node;
  }
  // What command 59 names: the methods chosen since the last report.
  std::vector<MethodDesc*> reported() {
    CharVectorDataWriter out(nullptr, nullptr);
    cpu_->writeNewAutoTuneMethods(&out);
    out.flush();
    const std::vector<char>& bytes = out.getBytes();
    std::vector<MethodDesc*> methods;
    size_t at = 0;
    while (at < bytes.size() && bytes[at] == 1) {
      MethodDesc* method = nullptr;
      std::memcpy(&method, bytes.data() + at + 1, sizeof(method));
      methods.push_back(method);
      at += 1 + sizeof(method);
    }
    EXPECT_EQ(at + 1, bytes.size()) << "the list ends with u1 0";
    return methods;
  }
  bool sample(std::vector<int> custom = {}) {
    return sampler_->doJavaSampling(4096 * 1024LL, 1024 * 1024LL, custom.data(), static_cast<int>(custom.size()),
                                    nullptr);
  }

  LiveSamplerSession* sampler_ = nullptr;
  ClassProfilingSession* classes_ = nullptr;
  LiveThreadManager* thread_ = nullptr;
};

TEST_F(JavaSampling, ARowTakesTheClockTheCountersAndTheHeapFiguresInKilobytes) {
  clocks_.set(123456789);
  LiveClassProfilingHelper::numUnfilteredClasses = 17;
  LiveClassProfilingHelper::numFilteredClasses = 4;
  LiveHeapProfilingHelper::numNonArrays = 300;
  LiveHeapProfilingHelper::numArrays = 20;
  LiveHeapProfilingHelper::numFreedObjects = 9;
  LiveHeapProfilingHelper::numCreatedObjects = 11;
  EXPECT_TRUE(sample({5, -6}));
  EXPECT_TRUE(sample({7, 8}));
  ASSERT_EQ(sampler_->getRowCount(), 2);
  const int expected[] = {12345, 17, 4, 300, 20, 4096, 1024, 0, 0, 0, 0, 9, 11};
  for (int c = 0; c < SamplerSession::FIXED_COLUMNS; ++c) EXPECT_EQ(sampler_->getColumn(c)[0], expected[c]) << c;
  // Freed and created objects count since the previous row.
  EXPECT_EQ(sampler_->getColumn(SamplerSession::FREED_OBJECTS)[1], 0);
  EXPECT_EQ(sampler_->getColumn(SamplerSession::CREATED_OBJECTS)[1], 0);
  EXPECT_EQ(sampler_->getCustomColumns()[1], (std::vector<int>{-6, 8}));
  LiveHeapProfilingHelper::numNonArrays = 0;
  LiveHeapProfilingHelper::numArrays = 0;
}

TEST_F(JavaSampling, WithTelemetryOffACallCountsButAppendsNoRow) {
  LiveSamplerHelper::vmTelemetryRecording = false;
  EXPECT_FALSE(sample({1}));
  EXPECT_EQ(sampler_->getRowCount(), 0);
  EXPECT_EQ(LiveSamplerHelper::javaSamplingCount.load(), 1);
}

TEST_F(JavaSampling, TheSwitchClearsTheRowsWhenItTurnsTelemetryOn) {
  LiveSamplerHelper::liveSamplerSession = sampler_;
  sample();
  LiveSamplerHelper::setVMTelemetryRecording(false, nullptr);
  EXPECT_EQ(sampler_->getRowCount(), 1);
  LiveSamplerHelper::setVMTelemetryRecording(true, nullptr);
  EXPECT_EQ(sampler_->getRowCount(), 0);
}

TEST_F(JavaSampling, AutoTuningRunsAtCallsThirtyOneHundredTwentyAndEveryThreeHundredth) {
  std::vector<int> runs;
  std::vector<std::vector<std::string>> chosen;
  for (int call = 1; call <= 600; ++call) {
    if (call == 30 || call == 120 || call == 150 || call == 300 || call == 600) {
      // A method that qualifies from now on: 1001 calls at 50 us each.
      site("Hot.m" + std::to_string(call), 1001, 1001 * 50);
    }
    sample();
    std::vector<MethodDesc*> methods = reported();
    if (methods.empty()) continue;
    runs.push_back(call);
    std::vector<std::string> names;
    for (MethodDesc* method : methods) names.push_back(method->getMethodName());
    chosen.push_back(names);
  }
  EXPECT_EQ(runs, (std::vector<int>{30, 120, 300, 600}));
  EXPECT_EQ(chosen, (std::vector<std::vector<std::string>>{{"m30"}, {"m120"}, {"m150", "m300"}, {"m600"}}));
}

struct Candidate {
  const char* name;
  unsigned int count;
  long long time;
  long long blockedTime;  // on the node's monitor record; 0: none
  bool chosen;
};

class AutoTuneChoice : public JavaSampling, public ::testing::WithParamInterface<Candidate> {};

TEST_P(AutoTuneChoice, ChoosesMethodsCalledMoreThanAThousandTimesAtASmallAverageAndShare) {
  const Candidate& candidate = GetParam();
  // The rest of the recorded time: 9,900 us in a method called rarely.
  site("Other.rare", 3, 9900);
  CallStackTree* node = site("Cand.method", candidate.count, candidate.time);
  if (candidate.blockedTime > 0) node->addBlockingTime(candidate.blockedTime, 1);
  cpu_->autoTuneInstrumentation(nullptr);
  std::vector<MethodDesc*> methods = reported();
  EXPECT_EQ(!methods.empty(), candidate.chosen);
  if (!methods.empty()) {
    EXPECT_EQ(methods, (std::vector<MethodDesc*>{m("Cand.method")}));
  }
  // Chosen once: a later run does not name it again.
  cpu_->autoTuneInstrumentation(nullptr);
  EXPECT_TRUE(reported().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoTuneChoice,
    ::testing::Values(Candidate{"AThousandCallsNeverQualify", 1000, 50000, 0, false},
                      Candidate{"AThousandAndOneCallsQualify", 1001, 50050, 0, true},
                      // 100 us of 10,000 is exactly 1%: not above the share.
                      Candidate{"AShareOfExactlyTheMinimumDoesNotQualify", 1001, 100, 0, false},
                      Candidate{"AShareJustAboveTheMinimumQualifies", 1001, 101, 0, true},
                      Candidate{"AnAverageOfTheMaximumDoesNotQualify", 1001, 100100, 0, false},
                      // Self time below the node's blocked time adds no time.
                      Candidate{"TimeSpentBlockedIsNotTheMethodsCost", 1001, 50050, 60000, false}),
    [](const ::testing::TestParamInfo<Candidate>& info) { return std::string(info.param.name); });

TEST_F(JavaSampling, AutoTuningIsForDynamicInstrumentationOnly) {
  startWith(3);
  site("Hot.m", 1001, 1001 * 50);
  cpu_->autoTuneInstrumentation(nullptr);
  EXPECT_TRUE(reported().empty());
}

}  // namespace
