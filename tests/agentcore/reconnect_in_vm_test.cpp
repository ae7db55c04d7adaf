// Reconnections to the agent in the simulated VM of this process, counted
// exactly where the process's resident memory is too coarse: the heap blocks
// the process holds and the Java objects still reachable after a collection
// do not grow with the connections once a first round has warmed the
// allocators. Both call logs, the simulated VM's and the Java stand-ins',
// are off, as in the host, so that what the connections could leave is the
// agent's and the VM's.
#include <malloc.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "AgentInVmTest.h"
#include "FrontEndVisits.h"
#include "standins/StandIns.h"

#ifdef KELMORANT_SANITIZE
// AddressSanitizer's count of the bytes its allocator has handed out and not
// taken back (its interface header is not installed everywhere).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace agentcoretest {
namespace {

const int ROUND = 500;                    // connections per round
const long MAX_GROWTH_PER_CONNECTION = 8;  // bytes, on average over a round

// The bytes of heap blocks the process holds.
long heapInUse() {
#ifdef KELMORANT_SANITIZE
  return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long>(mallinfo2().uordblks);
#endif
}

class ReconnectionsInVm : public AgentInVmTest {
 protected:
  void SetUp() override {
    // Only the interpreter: compilations would take and give back heap
    // blocks as the calls into the Java half grow hot.
    setenv("JAVA_TOOL_OPTIONS", "-Xint", 1);
    ASSERT_NO_FATAL_FAILURE(createAgent());
    unsetenv("JAVA_TOOL_OPTIONS");
  }

  // The bytes of Java objects still reachable after full collections; the
  // second collection takes what waited for its finalizer in the first.
  long javaInUse() {
    JNIEnv* env = agent.env();
    jclass system = env->FindClass("java/lang/System");
    EXPECT_NE(system, nullptr);
    if (system == nullptr) return -1;
    for (const char* step : {"gc", "runFinalization", "gc"}) {
      env->CallStaticVoidMethod(system, env->GetStaticMethodID(system, step, "()V"));
      standins::failOnException(env, step);
    }
    env->DeleteLocalRef(system);
    jclass runtimeClass = env->FindClass("java/lang/Runtime");
    jobject runtime = env->CallStaticObjectMethod(
        runtimeClass, env->GetStaticMethodID(runtimeClass, "getRuntime", "()Ljava/lang/Runtime;"));
    standins::failOnException(env, "Runtime.getRuntime");
    const jlong total = env->CallLongMethod(runtime, env->GetMethodID(runtimeClass, "totalMemory", "()J"));
    standins::failOnException(env, "Runtime.totalMemory");
    const jlong free = env->CallLongMethod(runtime, env->GetMethodID(runtimeClass, "freeMemory", "()J"));
    standins::failOnException(env, "Runtime.freeMemory");
    env->DeleteLocalRef(runtime);
    env->DeleteLocalRef(runtimeClass);
    return static_cast<long>(total - free);
  }

  void switchOffCallLogs() {
    agent.vm().log().setEnabled(false);
    JNIEnv* env = agent.env();
    jclass log = env->FindClass("com/kelmorant/agent/standin/CallLog");
    ASSERT_NE(log, nullptr);
    env->CallStaticVoidMethod(log, env->GetStaticMethodID(log, "setEnabled", "(Z)V"), JNI_FALSE);
    standins::failOnException(env, "CallLog.setEnabled");
    env->DeleteLocalRef(log);
  }
};

TEST_F(ReconnectionsInVm, LeaveNoHeapBlockAndNoJavaObjectBehind) {
  startListening();
  {
    frontend::Client first;
    connect(first);
    applyConfiguration(first, "<config><session id=\"7\" instrumentationType=\"3\" samplingFrequency=\"5\"/></config>");
    first.close();
  }
  ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
  ASSERT_NO_FATAL_FAILURE(switchOffCallLogs());
  // The first collections count more than they leave, and take heap blocks
  // of their own.
  javaInUse();
  FrontEndVisits visits(port);
  ASSERT_NO_FATAL_FAILURE(visits.run(ROUND, 0));

  const long javaBefore = javaInUse();
  const long heapBefore = heapInUse();
  ASSERT_NO_FATAL_FAILURE(visits.run(ROUND, 0));
  ASSERT_NO_FATAL_FAILURE(visits.run(ROUND, 0));
  const long bound = 2 * ROUND * MAX_GROWTH_PER_CONNECTION;
  // The communicator of the connection after the last visit may still be
  // on its way out.
  long heapGrowth = 0;
  EXPECT_TRUE(eventually([&] { return (heapGrowth = heapInUse() - heapBefore) < bound; }, 5000))
      << heapGrowth << " bytes of heap blocks more after " << 2 * ROUND << " connections";
  const long javaGrowth = javaInUse() - javaBefore;
  EXPECT_LT(javaGrowth, bound) << javaGrowth << " bytes of Java objects more after " << 2 * ROUND << " connections";
}

}  // namespace
}  // namespace agentcoretest
