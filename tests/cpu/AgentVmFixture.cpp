/*
 * Runs a whole agent inside the test process and turns what it recorded into text that tests can
 * compare. start comes first: it loads the agent into a simulated VM, gives it a communication
 * thread, connects the test front end and applies a configuration. Tests then script method
 * events, move the clock and read call trees, either straight from a thread record or through the
 * front end's answer. Both routes render to the same form, so their results can be checked against
 * each other.
 */
#include "AgentVmFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "FrontEndSteps.h"
#include "frontend/Wire.h"
#include "frontend/answers/InvocationTree.h"
#include "shared/ClassData.h"
#include "shared/Instrumenter.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/RecordingClock.h"
#include "shared/kelmorant.h"
#include "simvm/VmChecks.h"

namespace cputest {

namespace {

// Set by the first start and never cleared, because the agent's process-wide state cannot be set
// up a second time.
std::atomic<bool> s_started{false};
// Microseconds. It is atomic because threads running agent code may read the clock while the test
// moves it.
std::atomic<long long> s_now{1000000};

long long testClock() { return s_now.load(); }

const uint32_t SET_MONITOR_RECORDING = 73;

// Cuts the package from a dotted name, so "demo.Shop" gives "Shop". A missing class or class name
// gives "?" instead of a crash.
std::string simpleName(const ClassData* classData) {
  const std::string name = classData != nullptr && classData->getClassName() != nullptr ? classData->getClassName() : "?";
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Must give the same names as nameOfMethod, or tree and invocationTree would differ for equal
// trees: no method is the root, and a marker that is no real method is "1".
std::string nameOf(const CallStackTree* node) {
  const MethodDesc* method = node->getMethodDesc();
  if (method == nullptr) return "root";
  if (!CallStackTree::isRealMethod(method)) return "1";
  return simpleName(method->getClassData()) + "." + method->getMethodName();
}

// The agent shares this process, so an id in its answer is the address of a MethodDesc and can be
// followed directly. Ids 0 and 1 are not addresses and have to be sorted out before the cast.
std::string nameOfMethod(uint64_t id) {
  if (id == 0) return "root";
  if (id == 1) return "1";
  const MethodDesc* method = reinterpret_cast<const MethodDesc*>(static_cast<uintptr_t>(id));
  return simpleName(method->getClassData()) + "." + method->getMethodName();
}

std::string renderUpdate(const frontend::UpdateNode& node, bool withLines) {
  std::string text = nameOfMethod(node.method);
  if (withLines) text += ":" + std::to_string(node.line);
  text += "(" + std::to_string(node.count) + "," + std::to_string(node.time) + ")";
  std::vector<std::string> children;
  for (const frontend::UpdateNode& c : node.children) children.push_back(renderUpdate(c, withLines));
  if (children.empty()) return text;
  // Siblings are sorted by their finished text, so the result does not depend on the order in
  // which they were answered. A root with two children reads "root(0,0)[Shop.pay(1,5)
  // Shop.serve(2,30)]".
  std::sort(children.begin(), children.end());
  text += "[";
  for (size_t i = 0; i < children.size(); ++i) text += (i == 0 ? "" : " ") + children[i];
  return text + "]";
}

// Walks the live tree and must keep to the format of renderUpdate: the second value is the count
// and the first value is the time. The caller holds THREAD_MONITOR so that the tree does not
// change during the walk.
std::string render(const CallStackTree* node, bool withLines) {
  std::string text = nameOf(node);
  if (withLines) text += ":" + std::to_string(node->getLineNumber());
  text += "(" + std::to_string(node->getSecondValue()) + "," + std::to_string(node->getValue()) + ")";
  std::vector<std::string> children;
  for (const CallStackTree* c = node->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    children.push_back(render(c, withLines));
  }
  if (children.empty()) return text;
  std::sort(children.begin(), children.end());
  text += "[";
  for (size_t i = 0; i < children.size(); ++i) text += (i == 0 ? "" : " ") + children[i];
  return text + "]";
}

// Plays the Java side of the communication thread by calling the agent's native function directly
// with a new collector object. The local references are kept until that call returns, as the
// object is in use for its whole length.
void callEnterCommunication(JNIEnv* env, int port) {
  jclass collector = env->FindClass("com/kelmorant/agent/probe/JavaCollector");
  ASSERT_NE(collector, nullptr);
  jmethodID init = env->GetMethodID(collector, "<init>", "()V");
  jobject communication = env->NewObject(collector, init);
  enterCommunication(env, communication, port);
  env->DeleteLocalRef(communication);
  env->DeleteLocalRef(collector);
}

}  // namespace

void AgentVmTest::TearDown() {
  // The VM is null when a test never called start or when start failed early.
  if (vm != nullptr) simvm::expectNoProblemsOrWarnings(*vm);
  // The VM and the agent's threads live on until the process ends.
}

void AgentVmTest::start(const std::string& attributes, const std::string& body, const std::string& agentOptions,
                        int method) {
  if (method != 0) collectionMethod = method;
  // exchange returns the previous value, so the first call passes and a second one in the same
  // process stops here, before it touches the agent.
  ASSERT_FALSE(s_started.exchange(true)) << "one agent per process: run each test case alone";
  // Installed before JVM_OnLoad, so the agent takes no time from another source while it loads.
  RecordingClock::setSource(&testClock);
  std::string error;
  vm = simvm::SimVm::create(simvm::SimVm::Options(), &error);
  ASSERT_NE(vm, nullptr) << error;
  vm->log().setCapacity(200000);
  port = agentcoretest::freePort();
  std::string options = "port=" + std::to_string(port) + agentOptions;
  jint loaded = -1;
  // JVM_OnLoad takes a writable char pointer, which is why the options are a non-const string. run
  // returns after the step is done, so loaded can be read right away.
  vm->mainThread().run([&](simvm::SimThread&) { loaded = JVM_OnLoad(vm->javaVm(), &options[0], nullptr); });
  ASSERT_EQ(loaded, 0);

  simvm::ThreadSpec comm;
  comm.name = "_kelmorant_java_comm";
  comm.daemon = true;
  simvm::SimThread& commThread = vm->startThread(comm);
  // The posted step may still be pending or running when start returns, so it captures a copy of
  // the port and not the fixture.
  const int commPort = port;
  commThread.post([commPort](simvm::SimThread& t) { callEnterCommunication(t.env(), commPort); });

  vm->announce(vm->mainThread());
  // Posted, not run: the agent holds up this event until a front end has connected and configured
  // it. Waiting for it here would block the very thread that makes the connection below.
  simvm::Ticket initDone = vm->mainThread().post([](simvm::SimThread& t) { t.postEvent(JVMPI_EVENT_JVM_INIT_DONE); });
  ASSERT_TRUE(log.waitFor("Waiting for a connection from the Kelmorant GUI ..."));
  ASSERT_NO_FATAL_FAILURE(agentcoretest::connectWhenListening(client, port));
  ASSERT_NO_FATAL_FAILURE(agentcoretest::applyConfiguration(
      client, "<config><session id=\"7\" instrumentationType=\"" + std::to_string(collectionMethod) +
                  "\" timeType=\"1\" " + attributes + ">" + body + "</session></config>"));
  // Only now, with the configuration applied, can the main thread come out of the event. The limit
  // turns a hanging start-up into a test failure after ten seconds.
  ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
  // The Java half's thread serves the commands after set-parameters: once it
  // answers, its own start-up steps are done.
  std::optional<frontend::Reply> state = client.request(59);
  ASSERT_TRUE(state) << client.error();
  startupState = state->body;
}

void AgentVmTest::recordCpu(bool on, const std::vector<uint32_t>& tracking) {
  agentcoretest::setCpuRecording(client, on, tracking);
}

void AgentVmTest::recordMonitors(bool on, int blockThreshold, int waitThreshold) {
  frontend::WireWriter payload;
  payload.u1(on ? 1 : 0);
  // The thresholds follow the flag only when recording is switched on; switching off sends the
  // flag alone.
  if (on) payload.s4(blockThreshold).s4(waitThreshold);
  auto reply = client.request(SET_MONITOR_RECORDING, payload.bytes());
  ASSERT_TRUE(reply) << client.error();
}

simvm::SimClass* AgentVmTest::declare(const std::string& name, const std::vector<std::string>& methods) {
  simvm::ClassSpec decl;
  decl.name = name;
  jint line = 10;
  for (const std::string& m : methods) {
    decl.methods.push_back(simvm::MethodSpec{m, "()V", line, line + 5});
    line += 10;
  }
  std::string error;
  simvm::SimClass* cls = vm->declareClass(decl, &error);
  EXPECT_NE(cls, nullptr) << error;
  return cls;
}

const simvm::SimMethod& AgentVmTest::method(const std::string& qualified) {
  // The last dot separates the method: "demo/Shop.serve" gives the class "demo/Shop" and the
  // method "serve".
  const size_t dot = qualified.rfind('.');
  simvm::SimClass* cls = vm->findClass(qualified.substr(0, dot));
  EXPECT_NE(cls, nullptr) << qualified;
  const simvm::SimMethod* m = cls != nullptr ? cls->method(qualified.substr(dot + 1)) : nullptr;
  EXPECT_NE(m, nullptr) << qualified;
  return *m;
}

void AgentVmTest::enter(simvm::SimThread& thread, const std::string& qualified, jobjectID receiver) {
  const simvm::SimMethod& m = method(qualified);
  // The step captures locals by reference, which works because run waits for it to finish.
  thread.run([&](simvm::SimThread& t) { t.enter(m, receiver); });
}

void AgentVmTest::exit(simvm::SimThread& thread) {
  thread.run([](simvm::SimThread& t) { t.exit(); });
}

void AgentVmTest::strayExit(simvm::SimThread& thread, const std::string& qualified) {
  const simvm::SimMethod& m = method(qualified);
  thread.run([&](simvm::SimThread& t) {
    // Built by hand and posted to the VM instead of going through SimThread::exit, so the method
    // need not be the one on top of the thread's stack. The braces zero the fields that are not
    // set here.
    JVMPI_Event e{};
    e.event_type = JVMPI_EVENT_METHOD_EXIT;
    e.env_id = t.env();
    e.u.method.method_id = m.id();
    vm->post(e);
  });
}

void AgentVmTest::advance(long long micros) { s_now += micros; }

long long AgentVmTest::now() const { return s_now.load(); }

LiveCpuProfilingSession* AgentVmTest::cpu() const {
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  return session != nullptr ? session->getLiveCpuProfilingSession() : nullptr;
}

LiveThreadManager* AgentVmTest::recorder(const simvm::SimThread& thread) const {
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  LiveThreadManager* found = nullptr;
  // Held for the whole walk, since agent threads may add or remove records meanwhile. The session
  // is used without a null check, so start must have succeeded.
  session->enterMonitor(THREAD_MONITOR, nullptr);
  for (ThreadManager* record : cpu()->getThreadManagers()) {
    // A thread's environment may be one that an ended thread had before.
    LiveThreadManager* candidate = static_cast<LiveThreadManager*>(record);
    if (candidate->getThreadHandle() == thread.env() && !candidate->getIsDead()) found = candidate;
  }
  session->exitMonitor(THREAD_MONITOR, nullptr);
  return found;
}

std::string AgentVmTest::tree(const ThreadManager* record, bool withLines) const {
  if (record == nullptr) return "(no record)";
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  session->enterMonitor(THREAD_MONITOR, nullptr);
  // The text is built completely under the monitor, so the caller gets a snapshot that later
  // events cannot change.
  const std::string text = render(record->getCallStackTree(false, false), withLines);
  session->exitMonitor(THREAD_MONITOR, nullptr);
  return text;
}

std::string AgentVmTest::invocationTree(const ThreadManager* record, bool withLines) {
  if (record == nullptr) return "(no record)";
  frontend::InvocationTreeRequest request;
  request.maxLevels = 10000;
  // The agent knows a thread by the address of its record, so the pointer itself serves as the id
  // in the request.
  request.view.threads = {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record))};
  auto answer = client.ask<frontend::InvocationTreeAnswer>(request.encode());
  // Each failure has a text of its own, so a failed comparison shows whether the record, the
  // answer or the tree was missing.
  if (!answer) return "(no answer: " + client.error() + ")";
  if (!answer->tree) return "(no tree)";
  return renderUpdate(*answer->tree, withLines);
}

CallStackTree* AgentVmTest::node(const ThreadManager* record, const std::vector<std::string>& path) const {
  CallStackTree* at = record->getCallStackTree(false, false);
  // Goes down one level per name and takes the first sibling that matches; line numbers are not
  // compared. An empty path gives the root.
  for (const std::string& name : path) {
    CallStackTree* next = nullptr;
    for (CallStackTree* c = at->getFirstChild(); c != nullptr && next == nullptr; c = c->getNextSibling()) {
      if (nameOf(c) == name) next = c;
    }
    if (next == nullptr) return nullptr;
    at = next;
  }
  return at;
}

int AgentVmTest::timesListed(const ThreadManager* record) const {
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  session->enterMonitor(THREAD_MONITOR, nullptr);
  const std::vector<ThreadManager*>& list = cpu()->getThreadManagers();
  // Compares addresses only and does not read the record.
  const int times = static_cast<int>(std::count(list.begin(), list.end(), record));
  session->exitMonitor(THREAD_MONITOR, nullptr);
  return times;
}

JNIEnv* AgentVmTest::env() {
  void* e = nullptr;
  if (vm->realVm()->GetEnv(&e, JNI_VERSION_1_8) == JNI_OK) return static_cast<JNIEnv*>(e);
  // Reached only for a thread the real VM does not know yet. Attaching it as a daemon keeps it
  // from holding up that VM's shutdown.
  vm->realVm()->AttachCurrentThreadAsDaemon(&e, nullptr);
  return static_cast<JNIEnv*>(e);
}

void AgentVmTest::bindNatives(const Native* natives, size_t count) {
  JNIEnv* e = env();
  for (size_t i = 0; i < count; i++) {
    const Native& n = natives[i];
    jclass cls = e->FindClass(n.cls);
    ASSERT_NE(cls, nullptr) << n.cls;
    // The JNI structure has non-const char pointers, hence the casts. Registering one native at a
    // time lets a failure name the one that did not bind.
    JNINativeMethod m = {const_cast<char*>(n.name), const_cast<char*>(n.signature), n.function};
    ASSERT_EQ(e->RegisterNatives(cls, &m, 1), JNI_OK) << n.name;
    // An attached native thread has no Java frame that would free local references on return, so
    // they are released in each round.
    e->DeleteLocalRef(cls);
  }
}

int AgentVmTest::instrumentedId(const std::string& qualified) {
  // Splits at the first dot, so packages have to be written with slashes: "demo/Shop.serve"
  // becomes the class "demo.Shop" and the method "serve". A dotted package would be cut in the
  // wrong place.
  const size_t dot = qualified.find('.');
  std::string className = qualified.substr(0, dot);
  for (char& c : className) c = c == '/' ? '.' : c;
  const std::string name = qualified.substr(dot + 1);
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  // Looking up the record, marking it and taking its id happen under one hold of the class
  // monitor, so no other holder sees a half-finished step. An id of 0 means failure and is
  // reported after the monitor is released.
  session->enterMonitor(CLASS_MONITOR, env());
  MethodDesc* record = Instrumenter::getMethodDesc(env(), className.c_str(), name.c_str(),
                                                   static_cast<int>(name.size()), "()V", 3, true);
  int result = 0;
  if (record != nullptr) {
    record->instrumentationState = 1;
    result = Instrumenter::getMethodId(record);
  }
  session->exitMonitor(CLASS_MONITOR, env());
  EXPECT_NE(result, 0) << qualified;
  return result;
}

}  // namespace cputest
