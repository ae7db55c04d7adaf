// Component registrations end to end: the built library in the simulated
// VM, the stand-in Agent's natives called from Java, and the class
// descriptions the test front end receives over TCP (command 60). Each test
// case is a process of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgentInVmTest.h"
#include "frontend/Client.h"
#include "frontend/answers/Descriptions.h"

namespace {

using namespace agentcoretest;
using frontend::DescriptionsAnswer;

class RegistrationEndToEnd : public AgentInVmTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(createAgent());
    ASSERT_NO_FATAL_FAILURE(startListening());
  }

  DescriptionsAnswer descriptions(frontend::Client& client) {
    auto answer = client.ask<DescriptionsAnswer>(DescriptionsAnswer::request());
    EXPECT_TRUE(answer) << client.error();
    return answer ? *answer : DescriptionsAnswer();
  }

  // The stand-in Agent's native, called from Java.
  void callAgent(const char* method, const char* signature, const std::vector<std::string>& texts, int type) {
    JNIEnv* env = agent.env();
    jclass cls = env->FindClass("com/kelmorant/agent/Agent");
    ASSERT_NE(cls, nullptr);
    jmethodID id = env->GetStaticMethodID(cls, method, signature);
    ASSERT_NE(id, nullptr);
    if (texts.size() == 1) {
      env->CallStaticVoidMethod(cls, id, env->NewStringUTF(texts[0].c_str()), static_cast<jint>(type));
    } else {
      env->CallStaticVoidMethod(cls, id, env->NewStringUTF(texts[0].c_str()), env->NewStringUTF(texts[1].c_str()),
                                static_cast<jint>(type));
    }
    EXPECT_FALSE(env->ExceptionCheck());
  }
};

TEST_F(RegistrationEndToEnd, ComponentTypesAndTheFirstDisplayNameReachTheFrontEnd) {
  frontend::Client client;
  connect(client);
  descriptions(client);
  simvm::ClassSpec decl;
  decl.name = "demo/Shop";
  decl.superName = "";
  decl.methods = {{"serve", "()V", 1, 2}};
  std::string error;
  simvm::SimClass* shop = agent.vm().declareClass(decl, &error);
  ASSERT_NE(shop, nullptr) << error;
  agent.vm().startThread({"loader"}).run([shop](simvm::SimThread& self) { self.loadClass(*shop); });
  DescriptionsAnswer loaded = descriptions(client);
  ASSERT_EQ(loaded.classes.size(), 1u);
  EXPECT_EQ(loaded.classes[0].kind, 0u);

  callAgent("registerComponentType", "(Ljava/lang/String;I)V", {"demo.Shop"}, 6);
  DescriptionsAnswer typed = descriptions(client);
  ASSERT_EQ(typed.classes.size(), 1u);
  EXPECT_EQ(typed.classes[0].name, "demo.Shop");
  EXPECT_EQ(typed.classes[0].kind, 6u);
  EXPECT_FALSE(typed.classes[0].displayName);

  callAgent("registerDisplayName", "(Ljava/lang/String;Ljava/lang/String;I)V", {"demo.Shop", "Shop bean"}, 8);
  DescriptionsAnswer named = descriptions(client);
  ASSERT_EQ(named.classes.size(), 1u);
  ASSERT_TRUE(named.classes[0].displayName);
  EXPECT_EQ(*named.classes[0].displayName, "Shop bean");
  EXPECT_EQ(named.classes[0].kind, 8u);

  // A second display name changes nothing: nothing is described again.
  callAgent("registerDisplayName", "(Ljava/lang/String;Ljava/lang/String;I)V", {"demo.Shop", "Other"}, 9);
  EXPECT_TRUE(descriptions(client).classes.empty());
  // Nor does a type for a class the agent does not know.
  callAgent("registerComponentType", "(Ljava/lang/String;I)V", {"demo.Unknown"}, 7);
  EXPECT_TRUE(descriptions(client).classes.empty());
}

}  // namespace
