// The proxy JavaVM, the injected faults, system threads, event availability
// and the call log.
#include "simvm/SimVmFixture.h"

namespace simvm {
namespace {

// Checks the simulated VM from the side of an agent and its host: which interface the proxy JavaVM
// hands out, how set faults change service results, and what the log keeps. Tests read three
// records after acting: return values, events the agent stored in rec, and entries in vm->log().
// Faults are set before the agent loads, since the calls they affect are made during loading. Work
// on a simulated thread goes through run, whose results are read once it returns, or through post,
// whose Ticket has to be waited for.
class SimVmServices : public SimVmTest {};

TEST_F(SimVmServices, ProxyAnswersJvmpiAndForwardsEverythingElse) {
  JavaVM* proxy = vm->javaVm();
  EXPECT_NE(proxy, vm->realVm());
  void* iface = nullptr;
  // The version number alone picks the answer: JVMPI_VERSION_1 yields the JVMPI table, while a JNI
  // version yields the environment of the calling thread.
  ASSERT_EQ(proxy->GetEnv(&iface, JVMPI_VERSION_1), JNI_OK);
  EXPECT_EQ(iface, vm->jvmpi());
  EXPECT_EQ(vm->jvmpi()->version, JVMPI_VERSION_1);
  void* env = nullptr;
  ASSERT_EQ(proxy->GetEnv(&env, JNI_VERSION_1_8), JNI_OK);
  EXPECT_EQ(env, vm->hostEnv());
  void* none = nullptr;
  // The real VM does not know this version, which shows that the JVMPI table comes from the proxy
  // and not from the VM behind it.
  EXPECT_EQ(vm->realVm()->GetEnv(&none, JVMPI_VERSION_1), JNI_EVERSION);
  // Attaching through the proxy attaches to the real VM.
  JNIEnv* main = nullptr;
  // "main" is attached already, and JNI then hands back the existing environment, so the pointer
  // must equal the thread's own.
  vm->mainThread().run([&](SimThread&) {
    void* penv = nullptr;
    EXPECT_EQ(proxy->AttachCurrentThread(&penv, nullptr), JNI_OK);
    main = static_cast<JNIEnv*>(penv);
  });
  EXPECT_EQ(main, vm->mainThread().env());
}

TEST_F(SimVmServices, WithoutJvmpiGetEnvAnswersEversion) {
  vm->faults().noJvmpi = true;
  EXPECT_NE(vm->callOnLoad(""), 0);
  EXPECT_EQ(rec->getEnvResult, JNI_EVERSION);
  auto calls = vm->log().named("GetEnv");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arg(0), JVMPI_VERSION_1);
  EXPECT_EQ(calls[0].result, JNI_EVERSION);
  // The call is logged under "main": that simulated thread, not the test's host thread, runs the
  // agent's load function.
  EXPECT_EQ(calls[0].thread, "main");
}

TEST_F(SimVmServices, TheKthEnableEventFails) {
  // Calls are counted from 1, so with 33, 34, 35, 42 the third one, for 35, fails. The fault hits
  // once: 42 succeeds again.
  vm->faults().failEnableEventAt = 3;
  onLoad("events=33:34:35:42");
  auto calls = vm->log().named("EnableEvent");
  // The refused call is logged as well, hence four entries and not three.
  ASSERT_EQ(calls.size(), 4u);
  const int64_t events[] = {33, 34, 35, 42};
  const int64_t results[] = {JVMPI_SUCCESS, JVMPI_SUCCESS, JVMPI_FAIL, JVMPI_SUCCESS};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i].arg(0), events[i]) << i;
    EXPECT_EQ(calls[i].result, results[i]) << i;
  }
  EXPECT_TRUE(vm->isEnabled(34));
  EXPECT_FALSE(vm->isEnabled(35));
}

TEST_F(SimVmServices, EventsAreEnabledOnlyWhereAVmWouldReportThem) {
  onLoad("");
  JVMPI_Interface* jvmpi = vm->jvmpi();
  struct Case {
    jint event;
    jint result;
  };
  // The two dumps are produced on request, so enabling them is refused. The refusal is
  // JVMPI_NOT_AVAILABLE, distinct from the JVMPI_FAIL that an injected fault gives.
  const Case cases[] = {{JVMPI_EVENT_METHOD_ENTRY, JVMPI_SUCCESS}, {JVMPI_EVENT_GC_FINISH, JVMPI_SUCCESS},
                        {JVMPI_EVENT_HEAP_DUMP, JVMPI_NOT_AVAILABLE}, {JVMPI_EVENT_MONITOR_DUMP, JVMPI_NOT_AVAILABLE},
                        {36, JVMPI_NOT_AVAILABLE}, {62, JVMPI_NOT_AVAILABLE}, {0, JVMPI_NOT_AVAILABLE}};
  for (const Case& c : cases) EXPECT_EQ(jvmpi->EnableEvent(c.event, nullptr), c.result) << c.event;
  EXPECT_TRUE(vm->isEnabled(JVMPI_EVENT_METHOD_ENTRY));
  EXPECT_EQ(jvmpi->DisableEvent(JVMPI_EVENT_METHOD_ENTRY, nullptr), JVMPI_SUCCESS);
  EXPECT_FALSE(vm->isEnabled(JVMPI_EVENT_METHOD_ENTRY));
  // A method entry is reported as it happens and cannot be asked for, so the request is refused as
  // not available.
  EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_METHOD_ENTRY, nullptr), JVMPI_NOT_AVAILABLE);
}

TEST_F(SimVmServices, SystemThreadIsAnAnnouncedDaemonAttachedToTheVm) {
  // Keeps the system thread alive while it is inspected below. It must be set before onLoad, which
  // starts the thread.
  rec->holdSystemThread = true;
  onLoad("events=33:34,system-thread");
  EXPECT_EQ(rec->createSystemThreadResult, JVMPI_SUCCESS);
  // A successful creation does not mean the thread's function has been entered yet, so the run
  // count is polled.
  ASSERT_TRUE(eventually([&] { return rec->systemThreadRuns.load() == 1; }));
  auto starts = rec->eventsOf(JVMPI_EVENT_THREAD_START);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].name, "_recorder_system");
  EXPECT_EQ(starts[0].group, "system");
  EXPECT_EQ(starts[0].env, starts[0].threadEnv);
  EXPECT_TRUE(starts[0].jniWorks);
  EXPECT_EQ(vm->runningSystemThreads(), 1u);
  EXPECT_EQ(vm->jvmpi()->GetThreadObject(starts[0].env), starts[0].object);

  JNIEnv* env = vm->hostEnv();
  // Goes from the event's identity to the real Thread object, so that Java itself confirms the
  // daemon flag and the name. The local reference is deleted once both are read.
  jobject thread = vm->jvmpi()->jobjectID2jobject(starts[0].object);
  ASSERT_NE(thread, nullptr);
  jclass threadClass = env->FindClass("java/lang/Thread");
  jmethodID isDaemon = env->GetMethodID(threadClass, "isDaemon", "()Z");
  jmethodID getName = env->GetMethodID(threadClass, "getName", "()Ljava/lang/String;");
  EXPECT_TRUE(env->CallBooleanMethod(thread, isDaemon));
  ASSERT_FALSE(env->ExceptionCheck());
  auto name = static_cast<jstring>(env->CallObjectMethod(thread, getName));
  ASSERT_FALSE(env->ExceptionCheck());
  const char* chars = env->GetStringUTFChars(name, nullptr);
  EXPECT_STREQ(chars, "_recorder_system");
  env->ReleaseStringUTFChars(name, chars);
  env->DeleteLocalRef(name);
  env->DeleteLocalRef(threadClass);
  env->DeleteLocalRef(thread);

  auto created = vm->log().named("CreateSystemThread");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].text, "_recorder_system");
  EXPECT_EQ(created[0].arg(0), JVMPI_NORMAL_PRIORITY);

  // Lets the thread's function return. The wait must come before the events are read, or
  // THREAD_END might not be recorded yet.
  rec->holdSystemThread = false;
  ASSERT_TRUE(vm->waitSystemThreads(Millis(5000)));
  auto ends = rec->eventsOf(JVMPI_EVENT_THREAD_END);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].env, starts[0].env);
}

TEST_F(SimVmServices, TheKthCreateSystemThreadFails) {
  vm->faults().failCreateSystemThreadAt = 1;
  onLoad("events=33,system-thread");
  // The failure shows in the result the agent got. No thread runs and no THREAD_START is posted,
  // although event 33 is enabled.
  EXPECT_EQ(rec->createSystemThreadResult, JVMPI_FAIL);
  EXPECT_EQ(vm->runningSystemThreads(), 0u);
  EXPECT_EQ(rec->count(JVMPI_EVENT_THREAD_START), 0u);
  EXPECT_EQ(rec->systemThreadRuns.load(), 0);
}

TEST_F(SimVmServices, FaultsAreParsedFromText) {
  Faults f;
  EXPECT_TRUE(f.apply("no-jvmpi"));
  EXPECT_TRUE(f.apply("enable-event=4"));
  EXPECT_TRUE(f.apply("system-thread=2"));
  EXPECT_TRUE(f.apply("undelivered-requests=100"));
  EXPECT_TRUE(f.apply("null-heap-dump=1"));
  EXPECT_TRUE(f.noJvmpi);
  EXPECT_EQ(f.failEnableEventAt, 4);
  EXPECT_EQ(f.failCreateSystemThreadAt, 2);
  EXPECT_EQ(f.undeliveredRequests, 100);
  EXPECT_EQ(f.nullHeapDumps, 1);
  // Refused are a missing value, a non-number, a negative number, an unknown name and trailing
  // characters: "2x" is not read as 2.
  for (const char* bad : {"enable-event=", "enable-event=x", "enable-event=-1", "nothing", "system-thread=2x"})
    EXPECT_FALSE(f.apply(bad)) << bad;
}

TEST_F(SimVmServices, CallLogKeepsServicesAndEventsInOrderWithTheirThreads) {
  onLoad("events=33");
  JVMPI_RawMonitor m = nullptr;
  SimThread& t = vm->startThread({"worker"});
  t.run([&](SimThread&) {
    // The service takes a plain char*, so the constness of the literal has to be cast away.
    m = vm->jvmpi()->RawMonitorCreate(const_cast<char*>("_log"));
    vm->jvmpi()->RawMonitorEnter(m);
    vm->jvmpi()->RawMonitorExit(m);
  });
  std::vector<LogEntry> all = vm->log().entries();
  std::vector<std::string> names;
  for (const LogEntry& e : all) names.push_back(e.name);
  // One sequence mixes the host's steps (dlopen, JVM_OnLoad), the agent's calls and posted events.
  // THREAD_START precedes the monitor calls because startThread returns only after the event is
  // delivered. The indexes below rely on this order: 4 is the event, 5 the create call, 6 the
  // enter call.
  const std::vector<std::string> expected = {"dlopen", "JVM_OnLoad", "GetEnv", "EnableEvent", "THREAD_START",
                                             "RawMonitorCreate", "RawMonitorEnter", "RawMonitorExit"};
  EXPECT_EQ(names, expected);
  const LogEntry& create = all[5];
  EXPECT_EQ(create.kind, LogEntry::kCall);
  EXPECT_EQ(create.text, "_log");
  EXPECT_EQ(create.result, reinterpret_cast<int64_t>(m));
  EXPECT_EQ(create.thread, "worker");
  EXPECT_EQ(create.env, t.env());
  EXPECT_EQ(all[4].kind, LogEntry::kEvent);
  EXPECT_EQ(all[4].text, "worker");
  EXPECT_EQ(all[6].arg(0), reinterpret_cast<int64_t>(m));
  // Sequence numbers start at 0 and have no gaps, so they match the positions while nothing has
  // been dropped.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].seq, i);
  EXPECT_EQ(vm->log().count("RawMonitorEnter"), 1u);
  EXPECT_NE(all[6].toString().find("RawMonitorEnter("), std::string::npos);

  // Eight entries are held and the capacity becomes nine. The two GC calls would make ten, so one
  // entry is lost and counted in dropped.
  vm->log().setCapacity(all.size() + 1);
  vm->jvmpi()->DisableGC();
  vm->jvmpi()->EnableGC();
  EXPECT_EQ(vm->log().entries().size(), all.size() + 1);
  EXPECT_EQ(vm->log().dropped(), 1u);
}

TEST_F(SimVmServices, RequestedThreadStartNamesTheThread) {
  onLoad("");
  ThreadSpec decl;
  decl.name = "worker";
  decl.group = "pool";
  SimThread& t = vm->startThread(decl);
  EXPECT_EQ(rec->request(JVMPI_EVENT_THREAD_START, t.objectId()), JVMPI_SUCCESS);
  auto starts = rec->eventsOf(JVMPI_EVENT_THREAD_START);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].requested);
  // The event is posted on the thread that asked, so env is the host's, while threadEnv names the
  // thread being described.
  EXPECT_EQ(starts[0].env, vm->hostEnv());
  EXPECT_EQ(starts[0].threadEnv, t.env());
  EXPECT_EQ(starts[0].group, "pool");
  EXPECT_EQ(rec->request(JVMPI_EVENT_THREAD_START, nullptr), JVMPI_FAIL);
}

TEST_F(SimVmServices, StepsRunInOrderAndLocalReferencesDoNotPileUp) {
  onLoad("");
  SimThread& t = vm->startThread({"worker"});
  std::vector<int> order;
  std::vector<Ticket> tickets;
  // Fifty steps of 40 strings make 2000 local references, which would pile up on this attached
  // thread if a step did not release its own. The index is captured by value because the steps may
  // run after the loop has moved on.
  for (int i = 0; i < 50; ++i)
    tickets.push_back(t.post([&order, i](SimThread& self) {
      // Each step has a local frame of its own.
      for (int k = 0; k < 40; ++k) self.env()->NewStringUTF("x");
      order.push_back(i);
    }));
  // All steps must be finished before order is read: it is written on the worker without a lock
  // and lives on this function's stack.
  for (Ticket& k : tickets) ASSERT_TRUE(k.wait(Millis(5000)));
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace simvm

namespace simvm {
namespace {

// The real VM handles SIGSEGV itself; the sanitizers must leave it to it.
TEST_F(SimVmServices, TheRealVmsOwnSignalHandlingWorksInThisProcess) {
  SimThread& t = vm->startThread({"java"});
  jint caught = 0;
  jboolean overflowed = JNI_FALSE;
  t.run([&](SimThread& self) {
    JNIEnv* env = self.env();
    jclass signals = env->FindClass("simvmtest/Signals");
    // Inside the lambda a failed assertion leaves only the lambda. The initial values 0 and
    // JNI_FALSE then make the checks after run fail too.
    ASSERT_NE(signals, nullptr);
    jmethodID nullPointers = env->GetStaticMethodID(signals, "nullPointers", "(I)I");
    jmethodID overflow = env->GetStaticMethodID(signals, "overflow", "()Z");
    // Repeated hot calls let the VM compile the method, and compiled code in HotSpot can detect
    // null through SIGSEGV. Each round overwrites caught, so the 100000 expected below is the last
    // round's result, not a sum.
    for (int i = 0; i < 5 && !env->ExceptionCheck(); ++i) caught = env->CallStaticIntMethod(signals, nullPointers, 200000);
    ASSERT_FALSE(env->ExceptionCheck());
    overflowed = env->CallStaticBooleanMethod(signals, overflow);
    ASSERT_FALSE(env->ExceptionCheck());
  });
  EXPECT_EQ(caught, 100000);
  EXPECT_TRUE(overflowed);
}

}  // namespace
}  // namespace simvm
