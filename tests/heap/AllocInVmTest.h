// The fixture of the heap recording's end-to-end tests: the built library
// in the simulated VM with full instrumentation, a worker thread that
// allocates inside demo.Point.make (and demo.Shop.pack), and the test front
// end's heap commands.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "AgentInVmTest.h"
#include "SessionAnswers.h"
#include "frontend/Client.h"
#include "frontend/Wire.h"
#include "frontend/answers/HeapUsage.h"
#include "simvm/SimThread.h"
#include "standins/Jvm.h"
#include "standins/StandIns.h"

namespace heaptest {

using namespace agentcoretest;

// A test first gets only a created agent from SetUp, then calls startConfigured, which connects,
// applies the session configuration, declares the classes and starts the worker. The allocation
// helpers run on that worker and return object identities for later moves and frees, while client
// fetches what the agent recorded. Class descriptions from the answers gather in known, which rows
// needs to name its entries.
const uint32_t kSetAllocRecording = 49;

// name -> (count, bytes) of one heap list, named as the front end shows them.
using Rows = std::map<std::string, std::pair<int64_t, int64_t>>;

class AllocInVmTest : public AgentInVmTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(createAgent()); }

  // The attributes are spliced into the session element as they are, so they must be whole
  // name="value" pairs. Until this has run, worker and the class pointers are null.
  void startConfigured(const std::string& sessionAttributes = "", const std::string& agentOptions = "") {
    ASSERT_NO_FATAL_FAILURE(startListening(agentOptions));
    ASSERT_NO_FATAL_FAILURE(connect(client));
    ASSERT_NO_FATAL_FAILURE(applyConfiguration(
        client, "<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\" " + sessionAttributes +
                    "/></config>"));
    // The bound of ten seconds makes a start that hangs fail the test.
    ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
    vmState();  // served by the Java half's thread: the hand-over is done
    simvm::ClassSpec point;
    point.name = "demo/Point";
    point.methods = {{"make", "()V", 10, 20}};
    pointClass = agent.vm().declareClass(point);
    simvm::ClassSpec shop;
    shop.name = "demo/Shop";
    shop.methods = {{"serve", "()V", 30, 40}, {"pack", "()V", 50, 60}};
    shopClass = agent.vm().declareClass(shop);
    simvm::ClassSpec line;
    line.name = "demo/Line";
    lineClass = agent.vm().declareClass(line);
    // Declared but left out of the worker's loadClass calls below, so that its objects have a
    // class the agent was not told of.
    simvm::ClassSpec unknown;
    unknown.name = "demo/NeverLoaded";
    unknownClass = agent.vm().declareClass(unknown);
    ASSERT_TRUE(pointClass && lineClass && unknownClass && shopClass);
    worker = &agent.vm().startThread({"worker"});
    worker->run([&](simvm::SimThread& self) {
      self.loadClass(*pointClass);
      self.loadClass(*lineClass);
      self.loadClass(*shopClass);
    });
  }

  // Asking has an effect: newAllocData is reported once, so a further call no longer shows it.
  VmStateAnswer vmState() {
    auto answer = client.ask<VmStateAnswer>({});
    EXPECT_TRUE(answer) << client.error();
    if (answer) {
      known.insert(known.end(), answer->classes.begin(), answer->classes.end());
      knownMethods.insert(knownMethods.end(), answer->methods.begin(), answer->methods.end());
    }
    // ASSERT macros need a void method; helpers with a result note the failure and return an empty
    // answer.
    return answer.value_or(VmStateAnswer());
  }
  void recordAlloc(bool on) {
    auto reply = client.request(kSetAllocRecording, frontend::WireWriter().u1(on ? 1 : 0).u4(0).bytes());
    ASSERT_TRUE(reply) << client.error();
  }
  // Each answer holds only the rows changed since the previous one. After three points of 24 bytes
  // the first call gives {3, 72}, the next no row, so a call made just for the descriptions uses
  // up the changes.
  frontend::HeapUsageAnswer heapUsage(bool resetCollected = false) {
    auto answer = client.ask<frontend::HeapUsageAnswer>(frontend::HeapUsageAnswer::request(resetCollected));
    EXPECT_TRUE(answer) << client.error();
    if (answer) {
      known.insert(known.end(), answer->classes.begin(), answer->classes.end());
    }
    return answer.value_or(frontend::HeapUsageAnswer());
  }
  // Entries that fall to zero stay as {0, 0}; of two entries with the same name the later one
  // wins, without summing.
  Rows rows(const std::vector<frontend::HeapEntry>& entries) {
    Rows result;
    for (const frontend::HeapEntry& entry : entries) {
      result[frontend::heapEntryName(entry, known)] = {entry.count, entry.bytes};
    }
    return result;
  }
  // A static or instance method of the Java controller, as the Java half calls it.
  void controller(const char* name, const char* signature, jboolean flag = JNI_FALSE) {
    JNIEnv* env = agent.env();
    jclass cls = env->FindClass("com/kelmorant/agent/ControllerImpl");
    ASSERT_NE(cls, nullptr);
    jobject object = env->NewObject(cls, env->GetMethodID(cls, "<init>", "()V"));
    ASSERT_NE(object, nullptr);
    jmethodID method = env->GetMethodID(cls, name, signature);
    ASSERT_NE(method, nullptr) << name;
    // The flag counts for this signature only; the other branch passes no argument and so fits
    // "()V".
    if (std::string(signature) == "(Z)V") {
      env->CallVoidMethod(object, method, flag);
    } else {
      env->CallVoidMethod(object, method);
    }
    // CallVoidMethod returns normally even if the Java method threw; the exception is merely
    // pending and must be looked for.
    standins::failOnException(env, name);
    env->DeleteLocalRef(object);
    env->DeleteLocalRef(cls);
  }
  std::vector<jobjectID> allocate(std::vector<std::pair<simvm::SimClass*, jint>> objects) {
    std::vector<jobjectID> ids;
    worker->run([&](simvm::SimThread& self) {
      self.enter(*pointClass->method("make"));
      // A null class means an int array: 48 bytes give 12 elements. The identities keep the order
      // of the request, so ids[i] belongs to objects[i].
      for (auto [cls, size] : objects) ids.push_back(cls ? self.allocate(*cls, size) : self.allocateArray(JVMPI_INT, size / 4, nullptr, size));
      self.exit();
    });
    return ids;
  }

  // Allocates on the worker with the given methods entered, outermost first;
  // a null class allocates an int array of that size.
  std::vector<jobjectID> allocateAt(const std::vector<std::string>& stack,
                                    std::vector<std::pair<simvm::SimClass*, jint>> objects) {
    std::vector<jobjectID> ids;
    worker->run([&](simvm::SimThread& self) {
      // The names are looked up in demo.Shop alone; {"serve", "pack"} makes pack the allocating
      // method, called from serve.
      for (const std::string& name : stack) self.enter(*shopClass->method(name));
      for (auto [cls, size] : objects) {
        ids.push_back(cls ? self.allocate(*cls, size) : self.allocateArray(JVMPI_INT, size / 4, nullptr, size));
      }
      // One exit per entered method, or later allocations would appear beneath these frames.
      for (size_t i = 0; i < stack.size(); ++i) self.exit();
    });
    return ids;
  }

  frontend::Client client;
  // Only appended to, as later answers may leave out classes already described.
  std::vector<frontend::ClassDescription> known;
  std::vector<frontend::MethodDescription> knownMethods;
  simvm::SimClass* pointClass = nullptr;
  simvm::SimClass* lineClass = nullptr;
  simvm::SimClass* unknownClass = nullptr;
  simvm::SimClass* shopClass = nullptr;
  simvm::SimThread* worker = nullptr;
};

}  // namespace heaptest
