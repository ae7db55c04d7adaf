// The call site a probe asks a thread for, built as the Java half's
// AnnotationHandler$CallSite in a real VM under -Xcheck:jni.
#include <gtest/gtest.h>

#include <string>

#include "CpuTestSupport.h"
#include "standins/Jvm.h"

namespace {

class CallSiteTest : public cputest::RecorderTest {
 protected:
  void SetUp() override {
    env_ = standins::attach();
    ASSERT_NE(env_, nullptr);
    standins::takeVmOutput();
  }
  void TearDown() override { standins::expectNoVmWarnings(); }

  // The (id, method) fields of the CallSite the recorder builds now.
  std::pair<int, long long> callSite() {
    jobject site = thread_->getCallSite(env_);
    EXPECT_FALSE(standins::failOnException(env_, "getCallSite"));
    EXPECT_NE(site, nullptr);
    if (site == nullptr) return {0, 0};
    jclass type = env_->GetObjectClass(site);
    const int id = env_->GetIntField(site, env_->GetFieldID(type, "id", "I"));
    const long long method = env_->GetLongField(site, env_->GetFieldID(type, "method", "J"));
    env_->DeleteLocalRef(type);
    env_->DeleteLocalRef(site);
    return {id, method};
  }
  static long long handle(const MethodDesc* method) { return reinterpret_cast<long long>(method); }

  JNIEnv* env_ = nullptr;
};

TEST_F(CallSiteTest, NamesTheNearestRecordedUnfilteredMethod) {
  methods_.filtered("java.F.f");
  enter("a");
  enter("java.F.f");
  const auto site = callSite();
  EXPECT_NE(site.first, 0);
  EXPECT_EQ(site.first, thread_->getCurrentNode()->getAnnotationId());
  EXPECT_EQ(site.second, handle(m("a")));
  // The node keeps its id.
  EXPECT_EQ(callSite().first, site.first);
}

TEST_F(CallSiteTest, AtTheRootTheMethodIsNull) {
  const auto site = callSite();
  EXPECT_NE(site.first, 0);
  EXPECT_EQ(site.second, 0);
  // Without a current node (the root frame was exited) the id is 0 as well.
  exit("");
  ASSERT_EQ(thread_->getCurrentNode(), nullptr);
  EXPECT_EQ(callSite(), std::make_pair(0, 0LL));
}

}  // namespace
