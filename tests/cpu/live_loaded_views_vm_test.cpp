// A loaded snapshot answers every view as the live agent did: the agent
// linked into the test and started in the simulated VM of this process, the
// test's clock standing still, a script that feeds every view (nested calls,
// recursion, probe nodes, contention on a Java and a raw monitor, a wait
// still open, a thread dump, telemetry rows, a bookmark), run once from full
// instrumentation's VM events and once with dynamic instrumentation, whose
// C entries drive the recorder, the tracer and the statistics as the
// instrumented code's callbacks do. Recording is frozen and a snapshot
// saved with command 32; the live agent's answers are asked, then the file
// is loaded in the same process through LoadPerformer.loadSnapshot and the
// same requests asked of it. Both sides are compared in one form
// (ViewsInOneForm.h). One agent per process: ctest runs each case alone.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AgentVmFixture.h"
#include "FrontEndSteps.h"
#include "ViewsInOneForm.h"
#include "frontend/Gzip.h"
#include "frontend/Wire.h"
#include "frontend/answers/LoadData.h"
#include "frontend/answers/SaveSnapshot.h"
#include "frontend/answers/ThreadDescriptions.h"
#include "frontend/answers/VmState.h"
#include "shared/AgentCoreNatives.h"
#include "shared/InstrumentationCalleeNatives.h"
#include "shared/Instrumenter.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveMonitorManager.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/MethodIdTable.h"
#include "shared/RecordingControlNatives.h"
#include "shared/TelemetryNatives.h"
#include "simvm/SnapshotHost.h"
#include "standins/StandIns.h"

namespace {

using agentcoretest::eventually;
using cputest::AgentVmTest;
using cputest::Native;

const uint32_t kSetTraceRecord = 64;
const uint32_t kSetMethodStatistics = 71;
const uint32_t kThreadProfiling = 61;

const Native kNatives[] = {
    {"com/kelmorant/core/comm/internal/LoadPerformer", "loadSnapshot", "([BIILjava/lang/Object;[B)B",
     reinterpret_cast<void*>(Java_com_kelmorant_core_comm_internal_LoadPerformer_loadSnapshot)},
    {"com/kelmorant/agent/Agent", "addBookmark", "(Ljava/lang/String;)V",
     reinterpret_cast<void*>(Java_com_kelmorant_agent_Agent_addBookmark)},
    {"com/kelmorant/agent/ControllerImpl", "triggerThreadDump0", "()V",
     reinterpret_cast<void*>(Java_com_kelmorant_agent_ControllerImpl_triggerThreadDump0)},
    {"com/kelmorant/agent/Sampler", "initNative", "()Z",
     reinterpret_cast<void*>(Java_com_kelmorant_agent_Sampler_initNative)},
    {"com/kelmorant/agent/Sampler", "initDescriptions", "([Ljava/lang/String;[I[J)V",
     reinterpret_cast<void*>(Java_com_kelmorant_agent_Sampler_initDescriptions)},
    {"com/kelmorant/agent/Sampler", "doSampling", "(JJ[I)V",
     reinterpret_cast<void*>(Java_com_kelmorant_agent_Sampler_doSampling)},
};

struct Instrumentation {
  const char* name;
  int collectionMethod;
};

class LiveAndLoaded : public AgentVmTest, public ::testing::WithParamInterface<Instrumentation> {
 protected:
  void SetUp() override {
    tmpDir = agentcoretest::makeTempDir("liveloaded");
    ASSERT_FALSE(tmpDir.empty());
    setenv("TMPDIR", tmpDir.c_str(), 1);
    dynamic = GetParam().collectionMethod == 1;
    ASSERT_NO_FATAL_FAILURE(start("", "", "", GetParam().collectionMethod));
    ASSERT_NO_FATAL_FAILURE(bindNatives(kNatives));
    frontend::BufferSource source(startupState);
    frontend::WireReader in(source);
    auto state = frontend::VmStateAnswer::read(in);
    ASSERT_TRUE(state);
    remember(state->methods, state->classes);
    declare("demo/Worker", {"run"});
    declare("demo/Shop", {"serve", "price", "pack"});
    declare("demo/Pricing", {"fib"});
    lockClass = declare("demo/Lock", {});
  }

  simvm::SimThread& startThread(const std::string& name) {
    simvm::ThreadSpec decl;
    decl.name = name;
    decl.group = "app";
    return vm->startThread(decl);
  }


  // A method entered: the VM's event under full instrumentation; the frame
  // pushed and the C entry called under dynamic instrumentation.
  void in(simvm::SimThread& t, const std::string& qualified) {
    if (!dynamic) {
      enter(t, qualified);
      return;
    }
    const simvm::SimMethod& m = method(qualified);
    const int id = instrumentedId(qualified);
    t.run([&](simvm::SimThread& s) {
      s.enter(m);
      agentMethodEntry(s.env(), id, 0, false, false, 0, true);
    });
  }
  void out(simvm::SimThread& t, const std::string& qualified) {
    if (!dynamic) {
      exit(t);
      return;
    }
    const int id = instrumentedId(qualified);
    t.run([&](simvm::SimThread& s) {
      agentMethodExit(s.env(), id, false, 0);
      s.exit();
    });
  }
  void call(simvm::SimThread& t, const std::string& qualified, long long micros) {
    in(t, qualified);
    advance(micros);
    out(t, qualified);
  }

  // A probe event: the probe's pseudo method entered and left through the
  // thread's recorder, as a probe hook does; `inside` runs between.
  void probe(simvm::SimThread& t, const std::string& name, long long micros, const std::function<void()>& inside = {}) {
    LiveThreadManager* record = recorder(t);
    ASSERT_NE(record, nullptr);
    MethodDesc* method = nullptr;
    t.run([&](simvm::SimThread& s) {
      LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
      auto* classes = static_cast<LiveClassProfilingSession*>(session->getClassProfilingSession());
      session->enterMonitor(THREAD_MONITOR, s.env());
      method = classes->getAnnotationMethodDesc(name.c_str(), s.env());
      session->exitMonitor(THREAD_MONITOR, s.env());
      record->methodEntry(s.env(), method, 0, 0, false, true);
    });
    advance(micros);
    if (inside) inside();
    t.run([&](simvm::SimThread& s) { record->methodExit(s.env(), method, 0, true); });
  }

  void awaitPeriod(simvm::SimThread& thread, bool blocked) {
    LiveThreadManager* t = recorder(thread);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(eventually([&] { return (blocked ? t->contentionStart : t->waitingStart) != 0; }));
  }
  jobjectID newObject(simvm::SimThread& thread) {
    jobjectID object = nullptr;
    thread.run([&](simvm::SimThread& t) { object = t.allocate(*lockClass); });
    return object;
  }
  // `blocked` waits `micros` for the Java monitor the owner holds.
  void contend(simvm::SimThread& owner, simvm::SimThread& blocked, jobjectID lock, long long micros) {
    owner.run([&](simvm::SimThread& t) { t.monitorEnter(lock); });
    simvm::Ticket ticket = blocked.post([lock](simvm::SimThread& t) {
      t.monitorEnter(lock);
      t.monitorExit(lock);
    });
    awaitPeriod(blocked, true);
    advance(micros);
    owner.run([&](simvm::SimThread& t) { t.monitorExit(lock); });
    ASSERT_TRUE(ticket.wait(simvm::Millis(10000)));
  }
  void contendRaw(simvm::SimThread& owner, simvm::SimThread& blocked, JVMPI_RawMonitor raw, long long micros) {
    owner.run([&](simvm::SimThread&) { vm->jvmpi()->RawMonitorEnter(raw); });
    simvm::Ticket ticket = blocked.post([this, raw](simvm::SimThread&) {
      vm->jvmpi()->RawMonitorEnter(raw);
      vm->jvmpi()->RawMonitorExit(raw);
    });
    awaitPeriod(blocked, true);
    advance(micros);
    owner.run([&](simvm::SimThread&) { vm->jvmpi()->RawMonitorExit(raw); });
    ASSERT_TRUE(ticket.wait(simvm::Millis(10000)));
  }
  template <typename... Args>
  void callStatic(simvm::SimThread& t, const char* cls, const char* name, const char* signature, Args... args) {
    t.run([&](simvm::SimThread& s) {
      JNIEnv* e = s.env();
      jclass c = e->FindClass(cls);
      jmethodID m = e->GetStaticMethodID(c, name, signature);
      ASSERT_NE(m, nullptr) << name;
      e->CallStaticVoidMethod(c, m, args...);
      standins::failOnException(e, name);
      e->DeleteLocalRef(c);
    });
  }
  void sample(simvm::SimThread& t, jlong total, jlong used, jint custom) {
    t.run([&](simvm::SimThread& s) {
      JNIEnv* e = s.env();
      jclass c = e->FindClass("com/kelmorant/agent/Sampler");
      jintArray values = e->NewIntArray(1);
      e->SetIntArrayRegion(values, 0, 1, &custom);
      e->CallStaticVoidMethod(c, e->GetStaticMethodID(c, "doSampling", "(JJ[I)V"), total, used, values);
      standins::failOnException(e, "doSampling");
      e->DeleteLocalRef(values);
      e->DeleteLocalRef(c);
    });
  }
  void describeTelemetry(simvm::SimThread& t) {
    t.run([&](simvm::SimThread& s) {
      JNIEnv* e = s.env();
      jclass c = e->FindClass("com/kelmorant/agent/Sampler");
      EXPECT_TRUE(e->CallStaticBooleanMethod(c, e->GetStaticMethodID(c, "initNative", "()Z")));
      standins::failOnException(e, "initNative");
      jclass stringClass = e->FindClass("java/lang/String");
      jobjectArray names = e->NewObjectArray(1, stringClass, nullptr);
      jstring name = e->NewStringUTF("Orders");
      e->SetObjectArrayElement(names, 0, name);
      jintArray types = e->NewIntArray(1);
      const jint type = 3;
      e->SetIntArrayRegion(types, 0, 1, &type);
      jlongArray values = e->NewLongArray(1);
      const jlong value = 100;
      e->SetLongArrayRegion(values, 0, 1, &value);
      e->CallStaticVoidMethod(c, e->GetStaticMethodID(c, "initDescriptions", "([Ljava/lang/String;[I[J)V"), names,
                              types, values);
      standins::failOnException(e, "initDescriptions");
      for (jobject local : {static_cast<jobject>(names), static_cast<jobject>(name), static_cast<jobject>(types),
                            static_cast<jobject>(values), static_cast<jobject>(stringClass),
                            static_cast<jobject>(c)}) {
        e->DeleteLocalRef(local);
      }
    });
  }
  void command(uint32_t code, const std::vector<uint8_t>& payload) {
    auto reply = client.request(code, payload);
    ASSERT_TRUE(reply) << client.error();
  }
  int displayId(jobjectID object, bool raw) {
    LiveMonitorManager* record = cpu()->getMonitorManagers(raw)->get(object);
    return record != nullptr ? record->getDisplayId() : -1;
  }
  // Descriptions sent to the live front end before the compared requests
  // are not sent again.
  void remember(const std::vector<frontend::MethodDescription>& methods,
                const std::vector<frontend::ClassDescription>& classes) {
    for (const auto& m : methods) describedBefore.insert("method " + m.name + m.signature);
    for (const auto& c : classes) describedBefore.insert("class " + c.name);
  }
  uint64_t threadId(const std::string& name) {
    auto answer = client.ask<frontend::ThreadDescriptionsAnswer>(frontend::ThreadDescriptionsAnswer::request());
    EXPECT_TRUE(answer) << client.error();
    if (!answer || answer->named(name).size() != 1) return 0;
    remember(answer->methods, answer->classes);
    return answer->named(name)[0]->id;
  }

  std::string tmpDir;
  std::set<std::string> describedBefore;  // sent to the live front end before the compared requests
  bool dynamic = false;
  simvm::SimClass* lockClass = nullptr;
};

TEST_P(LiveAndLoaded, ALoadedSnapshotAnswersEveryViewAsTheFrozenLiveAgent) {
  if (dynamic) {
    command(kSetTraceRecord, frontend::WireWriter().u1(1).u1(0).s4(-1).bytes());
    command(kSetMethodStatistics, frontend::WireWriter().u1(1).bytes());
  }
  recordCpu(true);
  recordMonitors(true);
  simvm::SimThread& w1 = startThread("worker-1");
  simvm::SimThread& w2 = startThread("worker-2");
  simvm::SimThread& waiter = startThread("waiter");
  simvm::SimThread& java = startThread("java-half");
  describeTelemetry(java);

  // Nested calls, a recursion and probe nodes (one below another) on the
  // first worker; the second serves twice with a different split.
  in(w1, "demo/Worker.run");
  advance(3);
  in(w1, "demo/Shop.serve");
  advance(10);
  in(w1, "demo/Shop.price");
  in(w1, "demo/Pricing.fib");
  in(w1, "demo/Pricing.fib");
  call(w1, "demo/Pricing.fib", 4);
  advance(2);
  out(w1, "demo/Pricing.fib");
  out(w1, "demo/Pricing.fib");
  out(w1, "demo/Shop.price");
  probe(w1, "probe.Jdbc", 7, [&] { probe(w1, "probe.Socket", 2); });
  call(w1, "demo/Shop.pack", 5);
  out(w1, "demo/Shop.serve");
  out(w1, "demo/Worker.run");
  for (int round = 0; round < 2; ++round) {
    in(w2, "demo/Worker.run");
    in(w2, "demo/Shop.serve");
    call(w2, "demo/Shop.price", 20 + round);
    call(w2, "demo/Shop.pack", 6);
    out(w2, "demo/Shop.serve");
    out(w2, "demo/Worker.run");
  }
  sample(java, 64 << 20, 10 << 20, 5);

  // Contention on a Java monitor and on a raw monitor, and a wait that is
  // still open when the snapshot is saved.
  const jobjectID lock = newObject(w1);
  const jobjectID channel = newObject(waiter);
  ASSERT_NO_FATAL_FAILURE(contend(w1, w2, lock, 40));
  std::string rawName = "orders";
  JVMPI_RawMonitor raw = vm->jvmpi()->RawMonitorCreate(&rawName[0]);
  ASSERT_NO_FATAL_FAILURE(contendRaw(w2, w1, raw, 15));
  simvm::Ticket waiting = waiter.post([channel](simvm::SimThread& t) {
    t.monitorEnter(channel);
    t.wait(channel, 0);
    t.monitorExit(channel);
  });
  ASSERT_NO_FATAL_FAILURE(awaitPeriod(waiter, false));
  advance(30);
  callStatic(java, "com/kelmorant/agent/ControllerImpl", "triggerThreadDump0", "()V");
  java.run([](simvm::SimThread& s) {
    JNIEnv* e = s.env();
    jclass c = e->FindClass("com/kelmorant/agent/Agent");
    jstring text = e->NewStringUTF("checkout");
    e->CallStaticVoidMethod(c, e->GetStaticMethodID(c, "addBookmark", "(Ljava/lang/String;)V"), text);
    standins::failOnException(e, "addBookmark");
    e->DeleteLocalRef(text);
    e->DeleteLocalRef(c);
  });
  advance(10);
  sample(java, 64 << 20, 12 << 20, 7);
  const std::vector<uint32_t> displayIds = {static_cast<uint32_t>(displayId(lock, false)),
                                            static_cast<uint32_t>(displayId(reinterpret_cast<jobjectID>(raw), true))};
  const uint64_t worker = threadId("worker-1");
  ASSERT_NE(worker, 0u);

  // Frozen: no recording changes a view from here on.
  recordCpu(false);
  recordMonitors(false);
  command(kThreadProfiling, frontend::WireWriter().u1(0).bytes());
  auto saved = client.ask<frontend::SaveSnapshotAnswer>(frontend::SaveSnapshotAnswer::request(false));
  ASSERT_TRUE(saved && saved->status == 1) << client.error();
  const std::string path = tmpDir + "/frozen.kms";
  ASSERT_TRUE(frontend::gzipFile(path, saved->stream));
  const snapshottest::AskedViews live = snapshottest::askEveryView(client, snapshottest::sameIds(), worker, displayIds);

  simvm::SimThread& loader = startThread("loader");
  const int at = agentcoretest::freePort();
  auto result = std::make_shared<std::atomic<int>>(-1);
  simvm::Ticket done = loader.post([=](simvm::SimThread& s) {
    result->store(simvm::callLoadSnapshot(s.env(), path, at, simvm::kLoadMask, nullptr));
  });
  frontend::Client second;
  ASSERT_NO_FATAL_FAILURE(agentcoretest::connectWhenListening(second, at));
  auto reply = second.request(frontend::LoadDataAnswer::kCommand);
  ASSERT_TRUE(reply) << second.error();
  auto data = frontend::LoadDataAnswer::parse(reply->body);
  ASSERT_TRUE(data && !data->failed);
  EXPECT_EQ(data->result, 37);
  snapshottest::AskedViews loaded =
      snapshottest::askEveryView(second, snapshottest::translation(*data), worker, displayIds);
  snapshottest::ViewsInOneForm liveForm = live.inOneForm(snapshottest::translation(*data));
  snapshottest::ViewsInOneForm loadedForm = loaded.inOneForm(snapshottest::sameIds());
  liveForm.described.insert(describedBefore.begin(), describedBefore.end());
  // The loader's own descriptions came with command 33.
  for (const auto& m : data->methods) loadedForm.described.insert("method " + m.name + m.signature);
  for (const auto& c : data->classes) loadedForm.described.insert("class " + c.name);
  EXPECT_EQ(snapshottest::differences(liveForm, loadedForm), "");
  // What the script fed is there to compare: each of these answers starts
  // with the count of its first list (79's sites, 35's ended periods, 36's
  // open ones, 74's threads with dumps, 22's descriptions, 42's hot spots).
  auto leading = [&](const std::string& name) {
    const std::vector<uint8_t>& bytes = loadedForm.answers[name];
    if (bytes.size() < 4) return 0u;
    return static_cast<unsigned>(bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]);
  };
  EXPECT_EQ(leading("79 every probe"), 2u);  // the probe and the one below it
  EXPECT_EQ(leading("35 first"), 2u);        // the Java and the raw monitor
  EXPECT_EQ(leading("36"), 1u);              // the open wait
  EXPECT_GE(leading("74"), 4u);              // the dump of every thread
  EXPECT_EQ(leading("22"), 1u);
  EXPECT_GE(leading("42 sorted"), 5u);
  EXPECT_EQ(loadedForm.answers["41 whole tree"].at(0), 1);  // a tree
  if (dynamic) {
    EXPECT_GT(leading("65"), 0u);
    EXPECT_GT(leading("72"), 0u);
  }
  EXPECT_TRUE(second.close());
  ASSERT_TRUE(done.wait(simvm::Millis(60000)));
  EXPECT_EQ(result->load(), 1);

  // The open wait ends, so that the VM can shut down.
  java.run([channel](simvm::SimThread& t) {
    t.monitorEnter(channel);
    t.notifyAll(channel);
    t.monitorExit(channel);
  });
  ASSERT_TRUE(waiting.wait(simvm::Millis(10000)));
}

INSTANTIATE_TEST_SUITE_P(Instrumentations, LiveAndLoaded,
                         ::testing::Values(Instrumentation{"Full", 2}, Instrumentation{"Dynamic", 1}),
                         [](const ::testing::TestParamInfo<Instrumentation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
