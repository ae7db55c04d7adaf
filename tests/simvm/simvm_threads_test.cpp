// Simulated threads: identity, start and end events, method events, call
// traces, suspension and the scripted answers of the thread services.
#include <pthread.h>

#include <atomic>
#include <future>

#include "simvm/SimVmFixture.h"

namespace simvm {
namespace {

// Puts simulated threads through scripted steps and compares what the agent records with what the
// JVMPI services answer. Inside a step, enter, exit and setLine change the thread's stack, which
// method events and GetCallTrace then report. The host sets suspension, status, CPU time and the
// has-run answer from outside, and services that take a thread find it by its JNIEnv. Tests that
// enter methods call declareShop first, since it fills the method pointers they use.
class SimVmThreads : public SimVmTest {
 protected:
  void declareShop() {
    ClassSpec decl;
    decl.name = "demo/Shop";
    decl.methods = {{"serve", "()V", 10, 20}, {"price", "(I)I", 30, 40}, {"audit", "()V", 50, 60, true}};
    shop = vm->declareClass(decl);
    ASSERT_NE(shop, nullptr);
    serve = shop->method("serve");
    price = shop->method("price");
    audit = shop->method("audit");
  }
  SimClass* shop = nullptr;
  SimMethod* serve = nullptr;
  SimMethod* price = nullptr;
  SimMethod* audit = nullptr;
};

TEST_F(SimVmThreads, ThreadStartAndEndAreDeliveredOnTheThreadWithItsEnvironment) {
  onLoad("events=33:34");
  ThreadSpec decl;
  decl.name = "worker";
  decl.group = "pool";
  SimThread& t = vm->startThread(decl);
  auto starts = rec->eventsOf(JVMPI_EVENT_THREAD_START);
  // No polling is needed: startThread returns after the agent has received the event.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].env, t.env());
  EXPECT_EQ(starts[0].threadEnv, t.env());
  EXPECT_EQ(starts[0].name, "worker");
  EXPECT_EQ(starts[0].group, "pool");
  EXPECT_EQ(starts[0].object, t.objectId());
  EXPECT_TRUE(starts[0].jniWorks);
  pthread_t native{};
  // The native thread id is taken on the thread itself. Comparing it with the id recorded in the
  // event proves where the event was delivered, which the environment pointer alone would not.
  t.run([&](SimThread&) { native = pthread_self(); });
  EXPECT_TRUE(pthread_equal(starts[0].thread, native));
  EXPECT_EQ(vm->jvmpi()->GetThreadObject(t.env()), t.objectId());

  // Returns once THREAD_END is recorded. The SimThread object stays usable afterwards, but its
  // environment no longer leads to a thread.
  t.end();
  auto ends = rec->eventsOf(JVMPI_EVENT_THREAD_END);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].env, t.env());
  EXPECT_TRUE(pthread_equal(ends[0].thread, native));
  EXPECT_EQ(vm->threadOf(t.env()), nullptr);
}

TEST_F(SimVmThreads, MainIsAnnouncedOnlyWhenAsked) {
  onLoad("events=33");
  // "main" exists before the agent loads, so enabling the event does not report it; announce does.
  EXPECT_EQ(rec->count(JVMPI_EVENT_THREAD_START), 0u);
  vm->announce(vm->mainThread());
  auto starts = rec->eventsOf(JVMPI_EVENT_THREAD_START);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].name, "main");
  EXPECT_EQ(starts[0].env, vm->mainThread().env());
}

TEST_F(SimVmThreads, MethodEventsFollowTheStackWhileEnabled) {
  declareShop();
  SimThread& t = vm->startThread({"worker"});
  // A made-up identity: it is passed through to the event and compared there, so no object needs
  // to stand behind it.
  jobjectID receiver = reinterpret_cast<jobjectID>(0x1230);
  // Runs before any event is enabled and must leave no trace, or the count of six below would be
  // higher.
  t.run([&](SimThread& self) { self.call(*serve, [] {}); });
  onLoad("events=1:2:3");
  t.run([&](SimThread& self) {
    self.enter(*serve, receiver);
    self.enter(*audit, receiver);  // static: ENTRY2 has no receiver
    self.exit();
    self.exit();
  });
  struct Expected {
    jint type;
    jmethodID method;
    jobjectID receiver;
  };
  // One enter gives ENTRY and then ENTRY2, and only the latter carries the receiver. Two enters
  // and two exits make 2 * 2 + 2 = 6 events, with the exits innermost first.
  const Expected expected[] = {
      {JVMPI_EVENT_METHOD_ENTRY, serve->id(), nullptr}, {JVMPI_EVENT_METHOD_ENTRY2, serve->id(), receiver},
      {JVMPI_EVENT_METHOD_ENTRY, audit->id(), nullptr}, {JVMPI_EVENT_METHOD_ENTRY2, audit->id(), nullptr},
      {JVMPI_EVENT_METHOD_EXIT, audit->id(), nullptr},  {JVMPI_EVENT_METHOD_EXIT, serve->id(), nullptr}};
  auto events = rec->events();
  ASSERT_EQ(events.size(), 6u);
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].type, expected[i].type);
    EXPECT_EQ(events[i].method, expected[i].method);
    EXPECT_EQ(events[i].object2, expected[i].receiver);
    EXPECT_EQ(events[i].env, t.env());
  }
  EXPECT_EQ(t.depth(), 0u);
}

TEST_F(SimVmThreads, CallTraceAnswersTheInnermostFrameFirst) {
  declareShop();
  onLoad("");
  SimThread& t = vm->startThread({"worker"});
  t.run([&](SimThread& self) {
    self.enter(*serve);
    // The line belongs to the frame on top at that moment, so serve keeps 12 after price is
    // entered and gets 33.
    self.setLine(12);
    self.enter(*price);
    self.setLine(33);
  });
  JVMPI_CallFrame frames[8];
  // The count starts at -1 so that a service that wrote nothing would be noticed. The stack
  // outlives the step, so it can be read from the host after run.
  JVMPI_CallTrace trace{t.env(), -1, frames};
  vm->jvmpi()->GetCallTrace(&trace, 8);
  ASSERT_EQ(trace.num_frames, 2);
  EXPECT_EQ(frames[0].method_id, price->id());
  EXPECT_EQ(frames[0].lineno, 33);
  EXPECT_EQ(frames[1].method_id, serve->id());
  EXPECT_EQ(frames[1].lineno, 12);

  vm->jvmpi()->GetCallTrace(&trace, 1);
  ASSERT_EQ(trace.num_frames, 1);
  EXPECT_EQ(frames[0].method_id, price->id());

  // The host's environment belongs to no simulated thread. The answer is an empty trace, written
  // over the -1.
  JVMPI_CallTrace unknown{vm->hostEnv(), -1, frames};
  vm->jvmpi()->GetCallTrace(&unknown, 8);
  EXPECT_EQ(unknown.num_frames, 0);
}

TEST_F(SimVmThreads, SuspendedThreadBlocksAtItsNextStepUntilResumed) {
  declareShop();
  onLoad("");
  SimThread& t = vm->startThread({"worker"});
  // Two signals fix the order: entered says that serve is on the stack, and go holds the thread
  // until it has been suspended. Without them it might enter price before the suspension.
  std::promise<void> entered;
  std::promise<void> go;
  std::shared_future<void> goSignal = go.get_future().share();
  Ticket ticket = t.post([&](SimThread& self) {
    self.enter(*serve);
    entered.set_value();
    goSignal.wait();
    self.enter(*price);  // the next step: blocks while suspended
  });
  entered.get_future().wait();
  // Suspension takes effect at a step, not at once: the thread is still inside its lambda here,
  // yet its status already shows the flag.
  vm->jvmpi()->SuspendThread(t.env());
  EXPECT_TRUE(vm->jvmpi()->GetThreadStatus(t.env()) & JVMPI_THREAD_SUSPENDED);
  go.set_value();
  // Only once the thread is parked does the short wait below prove that it is blocked and not
  // merely slow. The depth is still 1 because enter blocks before it pushes price.
  ASSERT_TRUE(t.waitForState(SimThread::State::kParked, Millis(5000)));
  EXPECT_FALSE(ticket.wait(Millis(50)));
  EXPECT_EQ(t.depth(), 1u);

  // A step queued while suspended waits too.
  Ticket later = t.post([&](SimThread& self) { self.exit(); });
  // Must come before the two waits, since neither ticket can complete while the thread is
  // suspended.
  vm->jvmpi()->ResumeThread(t.env());
  ASSERT_TRUE(ticket.wait(Millis(5000)));
  ASSERT_TRUE(later.wait(Millis(5000)));
  // One frame from serve, plus price, minus the queued exit leaves 1.
  EXPECT_EQ(t.depth(), 1u);
  EXPECT_FALSE(vm->jvmpi()->GetThreadStatus(t.env()) & JVMPI_THREAD_SUSPENDED);
}

TEST_F(SimVmThreads, SuspendAndResumeThreadListsAnswerPerThread) {
  onLoad("");
  SimThread& a = vm->startThread({"a"});
  SimThread& b = vm->startThread({"b"});
  JNIEnv* envs[] = {a.env(), vm->hostEnv(), b.env()};
  // The 9s are placeholders that the service must overwrite. The unknown environment in the middle
  // fails by itself, and the thread after it is still suspended.
  jint results[3] = {9, 9, 9};
  vm->jvmpi()->SuspendThreadList(3, envs, results);
  EXPECT_EQ(results[0], JVMPI_SUCCESS);
  EXPECT_EQ(results[1], JVMPI_FAIL);
  EXPECT_EQ(results[2], JVMPI_SUCCESS);
  EXPECT_TRUE(a.suspended());
  EXPECT_TRUE(b.suspended());
  vm->jvmpi()->ResumeThreadList(3, envs, results);
  EXPECT_FALSE(a.suspended());
  EXPECT_FALSE(b.suspended());
}

TEST_F(SimVmThreads, StatusIsScriptableWithTheSuspendedAndInterruptedFlags) {
  onLoad("");
  SimThread& t = vm->startThread({"worker"});
  JVMPI_Interface* jvmpi = vm->jvmpi();
  EXPECT_EQ(jvmpi->GetThreadStatus(t.env()), JVMPI_THREAD_RUNNABLE);
  t.setStatus(JVMPI_THREAD_CONDVAR_WAIT);
  EXPECT_EQ(jvmpi->GetThreadStatus(t.env()), JVMPI_THREAD_CONDVAR_WAIT);
  t.setInterrupted(true);
  // The flags are added to the scripted base status and do not replace it, so both can be set at
  // once.
  EXPECT_EQ(jvmpi->GetThreadStatus(t.env()), JVMPI_THREAD_CONDVAR_WAIT | JVMPI_THREAD_INTERRUPTED);
  jvmpi->SuspendThread(t.env());
  EXPECT_EQ(jvmpi->GetThreadStatus(t.env()),
            JVMPI_THREAD_CONDVAR_WAIT | JVMPI_THREAD_INTERRUPTED | JVMPI_THREAD_SUSPENDED);
  jvmpi->ResumeThread(t.env());
  t.setInterrupted(false);
  t.clearStatus();
  EXPECT_EQ(jvmpi->GetThreadStatus(t.env()), JVMPI_THREAD_RUNNABLE);
  // A sleeping thread is in a condition-variable wait.
  Ticket sleeping = t.post([](SimThread& self) { self.sleep(300); });
  // Waits until the sleep has really begun; asked earlier, the thread could still answer as
  // runnable.
  ASSERT_TRUE(t.waitForState(SimThread::State::kWaiting, Millis(5000)));
  EXPECT_EQ(jvmpi->GetThreadStatus(t.env()), JVMPI_THREAD_CONDVAR_WAIT);
  sleeping.wait();
  EXPECT_EQ(jvmpi->GetThreadStatus(nullptr), 0);
}

TEST_F(SimVmThreads, ThreadHasRunAnswersWhetherAStepRanSinceTheLastQuestion) {
  onLoad("");
  SimThread& t = vm->startThread({"worker"});
  JVMPI_Interface* jvmpi = vm->jvmpi();
  t.run([](SimThread&) {});
  EXPECT_TRUE(jvmpi->ThreadHasRun(t.env()));
  // Asking resets the answer, so a second question with no step in between is false.
  EXPECT_FALSE(jvmpi->ThreadHasRun(t.env()));
  t.run([](SimThread&) {});
  EXPECT_TRUE(jvmpi->ThreadHasRun(t.env()));
  // A scripted answer wins over the real one: false holds although a step runs, and true is not
  // used up by asking.
  t.setHasRun(false);
  t.run([](SimThread&) {});
  EXPECT_FALSE(jvmpi->ThreadHasRun(t.env()));
  t.setHasRun(true);
  EXPECT_TRUE(jvmpi->ThreadHasRun(t.env()));
  EXPECT_TRUE(jvmpi->ThreadHasRun(t.env()));
}

TEST_F(SimVmThreads, CpuTimeIsScriptablePerThread) {
  onLoad("");
  SimThread& t = vm->startThread({"worker"});
  jlong seen[3] = {};
  t.setCpuTime(5000);
  // This service takes no environment and answers for its caller, so it has to be called on the
  // worker.
  t.run([&](SimThread&) { seen[0] = vm->jvmpi()->GetCurrentThreadCpuTime(); });
  // Adds to the scripted time: 5000 + 250 = 5250.
  t.addCpuTime(250);
  t.run([&](SimThread&) { seen[1] = vm->jvmpi()->GetCurrentThreadCpuTime(); });
  t.clearCpuTime();
  t.run([&](SimThread&) {
    // With the script cleared, real time counts again. The loop uses up measurable CPU time, and
    // volatile keeps the compiler from removing it.
    volatile double x = 1;
    for (int i = 0; i < 2000000; ++i) x = x * 1.0000001;
    seen[2] = vm->jvmpi()->GetCurrentThreadCpuTime();
  });
  EXPECT_EQ(seen[0], 5000);
  EXPECT_EQ(seen[1], 5250);
  EXPECT_GT(seen[2], 0);
}

TEST_F(SimVmThreads, ThreadLocalStorageIsPerThreadAndGoneWithTheThread) {
  onLoad("");
  SimThread& a = vm->startThread({"a"});
  SimThread& b = vm->startThread({"b"});
  int x = 0, y = 0;
  vm->jvmpi()->SetThreadLocalStorage(a.env(), &x);
  vm->jvmpi()->SetThreadLocalStorage(b.env(), &y);
  EXPECT_EQ(vm->jvmpi()->GetThreadLocalStorage(a.env()), &x);
  EXPECT_EQ(vm->jvmpi()->GetThreadLocalStorage(b.env()), &y);
  // The environment is saved first to serve as the key after the end. The lookup must then give
  // null and not the stale address of x.
  JNIEnv* gone = a.env();
  a.end();
  EXPECT_EQ(vm->jvmpi()->GetThreadLocalStorage(gone), nullptr);
}

}  // namespace
}  // namespace simvm
