// The id part of view updates without ids: the bytes the Java half's probe
// handler makes of a node's annotation ids, in a real VM with the Java
// stand-ins under -Xcheck:jni.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CpuTestSupport.h"
#include "ViewTestSupport.h"
#include "shared/CallStackTree.h"
#include "shared/CallTreeHelper.h"
#include "shared/CharVectorDataWriter.h"
#include "standins/Jvm.h"
#include "standins/StandIns.h"

namespace {

class AnnotationBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = standins::attachFresh();
    ASSERT_NE(env_, nullptr);
  }
  void TearDown() override {
    EXPECT_FALSE(standins::failOnException(env_, "annotation bytes"));
    standins::expectNoVmWarnings();
  }

  JNIEnv* env_ = nullptr;
};

TEST_F(AnnotationBytesTest, TheHandlersBytesFollowTheNodeAndNoneGiveFourZeros) {
  standins::setAnswerBytes(env_, "AnnotationHandler.getBytes", {0, 0, 0, 1, 9});
  CharVectorDataWriter out(env_, nullptr);
  EXPECT_TRUE(CallTreeHelper::writeAnnotations(&out, {7, 0x100000002LL}));
  EXPECT_EQ(viewtest::bytesOf(out), (std::vector<uint8_t>{0, 0, 0, 1, 9}));
  const std::vector<std::string> calls = standins::takeCalls(env_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "AnnotationHandler.getBytes(null,[7,4294967298])");

  // In an update: the handler's bytes for the node with ids, four zero
  // bytes for the node without, and nothing when the handler has none.
  InstancePool<CallStackTree> pool;
  cputest::Methods methods;
  CallStackTree* root = cputest::newRoot(&pool);
  CallStackTree* child = root->addChild(methods.get("a"), 0, &pool);
  child->setValue(1);
  CallStackTree::AnnotationIdMap ids(11, 0.75f);
  ids.put(child, new std::vector<long long>{5});
  CharVectorDataWriter update(env_, nullptr);
  root->writeUpdate(&update, 0, nullptr, 0, 0, -1, &ids, false);
  const std::vector<uint8_t> bytes = viewtest::bytesOf(update);
  ASSERT_EQ(bytes.size(), 2u + 22u + 5u + 1u + 22u + 4u + 1u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 25, bytes.begin() + 30), (std::vector<uint8_t>{0, 0, 0, 1, 9}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(standins::countCalls(env_, "AnnotationHandler.getBytes"), 1);

  standins::setAnswerBytes(env_, "AnnotationHandler.getBytes", {});
  CharVectorDataWriter empty(env_, nullptr);
  EXPECT_FALSE(CallTreeHelper::writeAnnotations(&empty, {5}));
  standins::clearAnswers(env_);
  EXPECT_FALSE(CallTreeHelper::writeAnnotations(&empty, {5}));
  EXPECT_TRUE(viewtest::bytesOf(empty).empty());
  delete ids.remove(child);
  root->freeAll(&pool);
}

}  // namespace
