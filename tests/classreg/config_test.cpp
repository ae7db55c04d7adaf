// Applying a session configuration to the live registry: the filters it
// installs, the instrumentation's invocation and exceptional methods, the
// warning for estimated CPU times, the previous dynamic-instrumentation
// settings and the reply bytes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "ConfigWire.h"
#include "LiveRegistryFixture.h"
#include "shared/AgentSwitches.h"
#include "shared/AnnotationInstrumentation.h"
#include "shared/AnnotationMethod.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/ClassData.h"
#include "shared/HashMap.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"

namespace {

using namespace classregtest;
using Helper = LiveClassProfilingHelper;
using Task = AnnotationInstrumentation::AnnotationTask;

// The unit tests compare this with a whole log line, so it has to match the agent's text exactly.
const char* const kWarning = "WARNING: Exceptional methods are only supported when recording elapsed times.";

// A configuration as the front end sends it.
SessionConfig* config(const std::string& sessionBody, const std::string& attributes = "") {
  // The attributes go into the session start tag and the body between the tags. The caller owns
  // the result; apply() takes it over, while other callers must delete it or add it to configs.
  const std::string xml = "<session id=\"1\" " + attributes + ">" + sessionBody + "</session>";
  const std::string payload = configtest::configPayload(1, xml, "");
  ByteArrayDataReader reader(payload.data(), static_cast<int>(payload.size()));
  SessionConfig* c = new SessionConfig();
  EXPECT_TRUE(c->read(&reader, nullptr)) << xml;
  return c;
}

// One method for each list: buy is an invocation method, work an exceptional one. Tests tell their
// tasks apart by id, -7 for buy and -8 for work.
const char* const kMethods =
    "<methodInvocation><method className=\"com.acme.Shop\" methodName=\"buy\" signature=\"(I)V\"/></methodInvocation>"
    "<exceptionalMethods><method className=\"com.acme.Slow\" methodName=\"work\" signature=\"()J\"/></exceptionalMethods>";

// The tasks the instrumentation keeps for a method.
std::vector<Task> tasksOf(const char* name, const char* signature) {
  // The key serves only for the lookup and is freed straight after it. The tasks are returned as a
  // copy, so a later update does not change what a test already holds; an unknown method gives an
  // empty vector.
  AnnotationInstrumentation::AnnotationMethod key(name, signature);
  std::vector<Task>* tasks = AnnotationInstrumentation::annotationMethodMap->get(&key);
  key.free();
  return tasks != nullptr ? *tasks : std::vector<Task>();
}

// Without the VM profiling interface the internal monitors lock nothing,
// which is all these steps need.
class ConfigUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    session = new RegistrySession();
    session->setSessionConfig(new SessionConfig());
    registry = session->installClassPart(nullptr);
  }
  void TearDown() override {
    // The instrumentation's method map and the two flags are static or global and outlive the
    // session, so they are put back here for the next test in the process.
    AnnotationInstrumentation::removeTriggerAndExceptionalMethods();
    g_attach = false;
    g_firstConfigUpdate = true;
    delete session;
    for (SessionConfig* c : configs) delete c;
  }
  // Applies the configuration as the set-parameters command does; returns
  // the reply bytes and the log lines.
  std::vector<uint8_t> apply(SessionConfig* previous, SessionConfig* next,
                             std::vector<std::string>* lines = nullptr) {
    // Configurations are kept until TearDown because a test may pass one as the previous
    // configuration of a later call.
    configs.push_back(next);
    CharVectorDataWriter writer(nullptr, nullptr);
    // The update runs inside the capture, so a warning ends up in lines rather than on the
    // console.
    const std::string err = configtest::captureStderr(
        [&] { registry->updateConfig(previous, next, &writer, nullptr); });
    if (lines != nullptr) *lines = configtest::logLines(err);
    return bytesOf(writer);
  }

  RegistrySession* session = nullptr;
  LiveClassProfilingSession* registry = nullptr;
  std::vector<SessionConfig*> configs;
};

TEST_F(ConfigUpdate, ReplyIsTheAcknowledgement) {
  EXPECT_EQ(apply(nullptr, config("")), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1}));
  SessionConfig* quiet = config("");
  configs.push_back(quiet);
  // Called directly to pass a null writer: the filters must be installed even when there is
  // nowhere to send a reply. The configuration is added to configs by hand, since apply() is
  // bypassed.
  registry->updateConfig(nullptr, quiet, nullptr, nullptr);
  EXPECT_TRUE(registry->areFiltersSet());
}

TEST_F(ConfigUpdate, FiltersOfTheConfigurationApplyToEveryRecord) {
  // The class and its method are registered before any filter exists, so the update has to go over
  // records already present. The class is looked up by its slashed name, while the filter is
  // written with dots.
  ClassData* shop = Helper::getLoadedClassData("com/acme/Shop", true, nullptr);
  MethodDesc* buy = new MethodDesc(shop, "buy", 3, "(I)V", 4, registry, shop->className);
  registry->addMethodDesc(buy, nullptr);
  EXPECT_FALSE(buy->isFiltered);
  apply(nullptr, config("<filter name=\"com.acme.\"/>"));
  EXPECT_TRUE(buy->isFiltered);
  EXPECT_TRUE(shop->classMethodDesc->isFiltered);
  EXPECT_EQ(Helper::numFilteredClasses, 1);
  // configs.back() is still the earlier configuration here, because arguments are evaluated before
  // apply() adds the new one. The same prefix turned inclusive now lets the class through, so the
  // filtered count falls from 1 to 0 and the unfiltered count is 1.
  apply(configs.back(), config("<filter type=\"inclusive\" name=\"com.acme.\"/>"));
  EXPECT_TRUE(registry->getIsInclusiveFilter());
  EXPECT_FALSE(buy->isFiltered);
  EXPECT_EQ(Helper::numFilteredClasses, 0);
  EXPECT_EQ(Helper::numUnfilteredClasses, 1);
}

TEST_F(ConfigUpdate, ExceptionalMethodsNeedElapsedTimes) {
  // Both passes start from a null previous configuration, which forces a rebuild. A size of 1 in
  // the second pass shows that the old tasks were replaced and not added to.
  for (const char* timeType : {"0", "1"}) {
    std::vector<std::string> lines;
    apply(nullptr, config(kMethods, std::string("timeType=\"") + timeType + "\""), &lines);
    EXPECT_TRUE(lines.empty()) << timeType;
    std::vector<Task> slow = tasksOf("work", "()J");
    ASSERT_EQ(slow.size(), 1u) << timeType;
    EXPECT_EQ(slow[0].id, -8);
    EXPECT_EQ(slow[0].flags, 2);
    EXPECT_EQ(slow[0].type, -2);
    // The configuration says com.acme.Slow; the task keeps the slashed form.
    EXPECT_STREQ(slow[0].className, "com/acme/Slow");
    std::vector<Task> buy = tasksOf("buy", "(I)V");
    ASSERT_EQ(buy.size(), 1u);
    EXPECT_EQ(buy[0].id, -7);
    EXPECT_EQ(buy[0].flags, 0);
    EXPECT_EQ(buy[0].type, -2);
    EXPECT_STREQ(buy[0].className, "com/acme/Shop");
  }
  std::vector<std::string> lines;
  // The same configuration with time type 2 is still acknowledged with the same bytes. Only the
  // exceptional method is left out, with a warning; the invocation method stays.
  EXPECT_EQ(apply(nullptr, config(kMethods, "timeType=\"2\""), &lines),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(lines, std::vector<std::string>{kWarning});
  EXPECT_TRUE(tasksOf("work", "()J").empty());
  EXPECT_EQ(tasksOf("buy", "(I)V").size(), 1u);
  // Estimated CPU times without exceptional methods warn of nothing.
  apply(nullptr, config("", "timeType=\"2\""), &lines);
  EXPECT_TRUE(lines.empty());
}

TEST_F(ConfigUpdate, UnchangedMethodListsLeaveTheInstrumentationAlone) {
  SessionConfig* first = config(kMethods);
  apply(nullptr, first);
  // Another registrant's task and a stray one of the configuration's own.
  AnnotationInstrumentation::addAnnotationMethod("com.acme.Shop", "buy", "(I)V", 12, 1, 3);
  // It carries id -7 like the configuration's own tasks, so a rebuild would remove it. Its
  // survival below shows that none took place.
  AnnotationInstrumentation::addAnnotationMethod(nullptr, "stray", "()V", -7, 0, -2);
  SessionConfig* same = config(std::string(kMethods) + "<filter name=\"com.\"/>", "timeType=\"2\"");
  std::vector<std::string> lines;
  EXPECT_EQ(apply(first, same, &lines), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(lines.empty());  // nothing was rebuilt, so nothing to warn about
  EXPECT_EQ(tasksOf("stray", "()V").size(), 1u);
  // One task from the configuration and the one added with id 12.
  EXPECT_EQ(tasksOf("buy", "(I)V").size(), 2u);
  EXPECT_EQ(registry->getNumFilteredPackages(), 1);  // the filters are installed all the same
  // Attached, the first update rebuilds them regardless.
  g_attach = true;
  g_firstConfigUpdate = true;
  apply(same, config(kMethods));
  EXPECT_TRUE(tasksOf("stray", "()V").empty());
  std::vector<Task> buy = tasksOf("buy", "(I)V");
  // The rebuild removes the -7 tasks and adds buy again at the end, while the task with id 12
  // stays. Hence the order 12, then -7.
  ASSERT_EQ(buy.size(), 2u);
  EXPECT_EQ(buy[0].id, 12);
  EXPECT_EQ(buy[1].id, -7);
}

TEST_F(ConfigUpdate, ComparisonLooksAtBothMethodListsOnly) {
  std::unique_ptr<SessionConfig> a(config(kMethods));
  std::unique_ptr<SessionConfig> b(config(std::string(kMethods) + "<filter name=\"x.\"/>", "timeType=\"2\""));
  std::unique_ptr<SessionConfig> fewer(config(
      "<methodInvocation><method className=\"com.acme.Shop\" methodName=\"buy\" signature=\"(I)V\"/></methodInvocation>"));
  std::unique_ptr<SessionConfig> other(config(
      "<methodInvocation><method className=\"com.acme.Shop\" methodName=\"sell\" signature=\"(I)V\"/></methodInvocation>"
      "<exceptionalMethods><method className=\"com.acme.Slow\" methodName=\"work\" signature=\"()J\"/></exceptionalMethods>"));
  std::unique_ptr<SessionConfig> slashed(config(
      "<methodInvocation><method className=\"com/acme/Shop\" methodName=\"buy\" signature=\"(I)V\"/></methodInvocation>"
      "<exceptionalMethods><method className=\"com/acme/Slow\" methodName=\"work\" signature=\"()J\"/></exceptionalMethods>"));
  // A missing previous configuration counts as different, so a first update builds the tasks.
  EXPECT_FALSE(Helper::areAnnotationAndExceptionalMethodsIdentical(nullptr, a.get()));
  EXPECT_TRUE(Helper::areAnnotationAndExceptionalMethodsIdentical(a.get(), b.get()));
  // Dotted and slashed class names compare as equal.
  EXPECT_TRUE(Helper::areAnnotationAndExceptionalMethodsIdentical(a.get(), slashed.get()));
  // The invocation lists agree here, but the exceptional list is missing, and that alone makes the
  // two differ.
  EXPECT_FALSE(Helper::areAnnotationAndExceptionalMethodsIdentical(a.get(), fewer.get()));
  EXPECT_FALSE(Helper::areAnnotationAndExceptionalMethodsIdentical(a.get(), other.get()));
}

TEST_F(ConfigUpdate, DynamicInstrumentationSettingsAreKeptForLater) {
  SessionConfig* dynamic = config(
      "<filter name=\"com.acme.\"/>"
      "<ignoredMethods><method className=\"a.A\" methodName=\"m\" signature=\"()V\"/></ignoredMethods>",
      "instrumentationType=\"1\" lineNumbers=\"true\"");
  // Nothing is kept yet: settings are saved when a dynamic configuration is the previous one of an
  // update, not when it arrives.
  apply(nullptr, dynamic);
  EXPECT_FALSE(Helper::prevInstrSet);
  apply(dynamic, config("<filter name=\"org.\"/>"));
  ASSERT_TRUE(Helper::prevInstrSet);
  EXPECT_TRUE(Helper::prevInstrLineNumbers);
  ASSERT_EQ(Helper::prevInstrNumFilteredPackages, 1);
  EXPECT_STREQ(Helper::prevInstrFilteredPackages[0], "com.acme.");
  EXPECT_STREQ(Helper::prevInstrFilteredPackagesSlash[0], "com/acme/");
  EXPECT_EQ(Helper::prevInstrIgnoredMethods->size(), 1);
  // The registry already works with the new filter, while the kept settings still hold com.acme.
  EXPECT_STREQ(registry->getFilteredPackages()[0], "org.");
  // Kept settings are replaced, not leaked, by the next dynamic configuration.
  SessionConfig* again = config("<filter name=\"net.\"/>", "instrumentationType=\"1\"");
  // This makes the second dynamic configuration current. The next call passes it as the previous
  // one, so net. takes the place of com.acme. and, as it lists no ignored methods, their number
  // goes from 1 to 0.
  apply(configs.back(), again);
  apply(again, config(""));
  EXPECT_STREQ(Helper::prevInstrFilteredPackages[0], "net.");
  EXPECT_EQ(Helper::prevInstrIgnoredMethods->size(), 0);
}

}  // namespace
