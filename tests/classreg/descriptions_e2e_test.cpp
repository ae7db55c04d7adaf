// Command 60 end to end: the built library in the simulated VM, started
// through JVM_OnLoad, asked by the test front end over TCP on 127.0.0.1.
// The agent keeps process-wide state, so each test case is a process of its
// own (ctest runs each case alone).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgentInVmTest.h"
#include "frontend/Client.h"
#include "frontend/answers/Descriptions.h"
#include "frontend/answers/SetParameters.h"

namespace {

using namespace agentcoretest;
using Bytes = std::vector<uint8_t>;
using frontend::DescriptionsAnswer;

// Without the log prefix, so that it can be counted as part of a line; the wait for the full line
// adds the prefix.
const char* const kWarning = "WARNING: Exceptional methods are only supported when recording elapsed times.";

// The number 7 is given twice, in the request's own field and as the id in the XML. The encoded
// result is dereferenced unchecked, so the arguments must form a request that can be encoded.
Bytes setParameters(const std::string& attributes, const std::string& body) {
  frontend::SetParametersRequest request;
  request.configuration =
      frontend::SessionConfiguration{7, "<config><session id=\"7\" " + attributes + ">" + body + "</session></config>"};
  return *request.encode();
}

class DescriptionsEndToEnd : public AgentInVmTest {
 protected:
  // A fatal failure inside a helper only leaves that helper; the macro also ends SetUp, so the
  // loader thread is not started without an agent.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(createAgent());
    ASSERT_NO_FATAL_FAILURE(startListening());
    loader = &agent.vm().startThread({"loader"});
  }

  // A failed request is recorded and gives an empty answer instead of ending the test. With body
  // set, the caller also gets the raw reply for a byte-by-byte check.
  DescriptionsAnswer descriptions(frontend::Client& client, Bytes* body = nullptr) {
    frontend::Reply reply;
    auto answer = client.ask<DescriptionsAnswer>(DescriptionsAnswer::request(), &reply);
    EXPECT_TRUE(answer) << client.error();
    if (body != nullptr) *body = reply.body;
    return answer ? *answer : DescriptionsAnswer();
  }

  // The fields mix primitive and reference signatures, so that the type codes can be checked. The
  // empty superclass name goes with the superclass id of 0 expected later.
  simvm::SimClass* declareShop() {
    simvm::ClassSpec decl;
    decl.name = "demo/Shop";
    decl.superName = "";
    decl.methods = {{"serve", "(I)V", 10, 20}, {"<init>", "()V", 3, 4}};
    decl.staticFields = {{"count", "J"}, {"INSTANCE", "Ldemo/Shop;"}};
    decl.instanceFields = {{"price", "D"}, {"name", "Ljava/lang/String;"}, {"open", "Z"}, {"code", "C"}};
    std::string error;
    simvm::SimClass* shop = agent.vm().declareClass(decl, &error);
    EXPECT_NE(shop, nullptr) << error;
    return shop;
  }

  simvm::SimThread* loader = nullptr;
};

// The agent sends a client only what is new or changed since its last request. The steps are: the
// start, a load, no change, an unload, and a reconnect, after which everything is sent again.
TEST_F(DescriptionsEndToEnd, ClassesArriveOnceAgainAfterAChangeAndAllAfterAReconnect) {
  frontend::Client client;
  connect(client);
  DescriptionsAnswer first = descriptions(client);
  EXPECT_TRUE(first.methods.empty());
  // Before any class is loaded, the agent already describes two classes of its own. The id of the
  // second is kept because the class and package records below belong to it.
  ASSERT_EQ(first.classes.size(), 2u);
  EXPECT_EQ(first.classes[0].name, "_kelmorant_annotation_class");
  EXPECT_EQ(first.classes[0].kind, 50u);
  EXPECT_EQ(first.classes[1].name, "_kelmorant_cumul_class");
  EXPECT_EQ(first.classes[1].kind, 80u);
  const uint64_t cumulation = first.classes[1].id;

  simvm::SimClass* shop = declareShop();
  ASSERT_NE(shop, nullptr);
  loader->run([shop](simvm::SimThread& self) { self.loadClass(*shop); });
  DescriptionsAnswer loaded = descriptions(client);
  // These two records stand for the class and its package. The declared methods serve and <init>
  // are not among them.
  ASSERT_EQ(loaded.methods.size(), 2u);
  EXPECT_EQ(loaded.methods[0].name, "demo.Shop");
  EXPECT_EQ(loaded.methods[0].signature, "()V");
  EXPECT_EQ(loaded.methods[0].classId, cumulation);
  EXPECT_EQ(loaded.methods[1].name, "demo");
  EXPECT_EQ(loaded.methods[1].classId, cumulation);
  ASSERT_EQ(loaded.classes.size(), 1u);
  const frontend::ClassDescription& c = loaded.classes[0];
  EXPECT_EQ(c.name, "demo.Shop");
  EXPECT_EQ(c.kind, 0u);
  EXPECT_FALSE(c.displayName);
  EXPECT_EQ(c.classMethodId, loaded.methods[0].id);
  EXPECT_EQ(c.packageMethodId, loaded.methods[1].id);
  EXPECT_EQ(c.displayMethodId, 0u);
  ASSERT_TRUE(c.hasLoadInformation);
  ASSERT_EQ(c.staticFields.size(), 2u);
  EXPECT_EQ(c.staticFields[0].name, "count");
  EXPECT_EQ(c.staticFields[0].signature, "J");
  EXPECT_EQ(c.staticFields[0].type, 11);
  EXPECT_EQ(c.staticFields[1].type, 2);
  ASSERT_EQ(c.instanceFields.size(), 4u);
  // In declaration order: D gives 7, the String reference 2, Z 4 and C 5. Among the static fields
  // above, J gives 11 and the reference 2.
  const uint8_t types[] = {7, 2, 4, 5};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.instanceFields[i].type, types[i]) << i;
    EXPECT_EQ(c.instanceFields[i].index, 0u);
  }
  EXPECT_EQ(c.superClassId, 0u);
  EXPECT_FALSE(c.unloaded);

  Bytes body;
  EXPECT_TRUE(descriptions(client, &body).empty());
  // With nothing new, the reply is two zero bytes, which decode to two empty lists.
  EXPECT_EQ(body, (Bytes{0, 0}));

  // Unloading sends the class once more under the same id, now marked as unloaded, and no method
  // records with it.
  loader->run([shop](simvm::SimThread& self) { self.unloadClass(*shop); });
  DescriptionsAnswer unloaded = descriptions(client);
  EXPECT_TRUE(unloaded.methods.empty());
  ASSERT_EQ(unloaded.classes.size(), 1u);
  EXPECT_EQ(unloaded.classes[0].id, c.id);
  EXPECT_TRUE(unloaded.classes[0].unloaded);

  client.close();
  ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
  // The second client connects only after the agent has logged that it waits for one, so it cannot
  // meet the connection just closed.
  ASSERT_TRUE(log.waitFor("Kelmorant> Disconnected. Waiting for reconnection."));
  frontend::Client again;
  connect(again);
  DescriptionsAnswer all = descriptions(again);
  EXPECT_EQ(all.methods.size(), 2u);
  // The two built-in classes and demo.Shop, which is sent to the new client even though it is
  // unloaded.
  ASSERT_EQ(all.classes.size(), 3u);
  EXPECT_EQ(all.classes[2].name, "demo.Shop");
  EXPECT_TRUE(all.classes[2].unloaded);
  EXPECT_TRUE(descriptions(again).empty());
}

TEST_F(DescriptionsEndToEnd, ExceptionalMethodsWithEstimatedCpuTimesAreRefusedWithAWarning) {
  const std::string body =
      "<filter name=\"demo.\"/>"
      "<exceptionalMethods><method className=\"demo.Shop\" methodName=\"serve\" signature=\"(I)V\"/></exceptionalMethods>";
  frontend::Client client;
  connect(client);
  frontend::Reply reply;
  auto answer = client.ask<frontend::SetParametersAnswer>(setParameters("timeType=\"2\"", body), &reply);
  ASSERT_TRUE(answer && answer->accepted()) << client.error();
  // The request as a whole is accepted; the refusal of the exceptional method shows only in the
  // log.
  EXPECT_EQ(reply.body, (Bytes{0, 0, 0, 0, 0, 1, 1}));
  // The wait comes before the count, since the line may reach the log after the reply has arrived.
  EXPECT_TRUE(log.waitFor(std::string("Kelmorant> ") + kWarning));
  EXPECT_EQ(log.count(kWarning), 1);
  // Elapsed times (and an absent time type) take them without a word.
  answer = client.ask<frontend::SetParametersAnswer>(setParameters("timeType=\"1\"", body));
  ASSERT_TRUE(answer && answer->accepted()) << client.error();
  answer = client.ask<frontend::SetParametersAnswer>(setParameters("", body + "<filter name=\"x.\"/>"));
  ASSERT_TRUE(answer && answer->accepted()) << client.error();
  // Estimated times again, but the exceptional methods are gone from the list, so there is nothing
  // to warn about.
  answer = client.ask<frontend::SetParametersAnswer>(setParameters("timeType=\"2\"", ""));
  ASSERT_TRUE(answer && answer->accepted()) << client.error();
  // Classes loaded after the changes are described as before.
  simvm::SimClass* shop = declareShop();
  ASSERT_NE(shop, nullptr);
  loader->run([shop](simvm::SimThread& self) { self.loadClass(*shop); });
  // This is the client's first request for descriptions, so it gets the two built-in classes as
  // well as demo.Shop.
  EXPECT_EQ(descriptions(client).classes.size(), 3u);
  EXPECT_EQ(log.count(kWarning), 1);
}

}  // namespace
