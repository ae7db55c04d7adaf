/*
 * Hands the events of instrumented Java code to the CPU part of the running profiling session. A
 * JNI entry point converts its Java arguments, then calls the session directly or through the
 * plain function for the same job; the thread handle is resolved by the session's threadOfHandle
 * just before the event is passed on. Event calls need a running session and end the process
 * without one, while creating or resetting a thread manager tolerates its absence. Sleeping and
 * thread naming do not touch the session.
 */
#include "shared/InstrumentationCalleeNatives.h"

#include <time.h>

#include <cstdint>

#include "shared/CalleeSession.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"

namespace {

// Null when no session runs, so callers must test the result; meant for calls where a missing
// session is an ordinary case.
LiveCpuProfilingSession* liveCpu() { return calleeCpuPart(); }

// Does not return without a session, which is why its callers use the pointer untested.
LiveCpuProfilingSession* cpuOrExit() { return calleeCpuPartOrExit(); }

void sleepFor(time_t seconds, long nanoseconds) {
  timespec wanted{seconds, nanoseconds};
  // Starts at zero so that a failure which leaves it unwritten, such as a rejected time value,
  // ends the loop instead of repeating it.
  timespec rest{0, 0};
  // A signal cuts the sleep short: sleep the rest.
  while (nanosleep(&wanted, &rest) != 0 && (rest.tv_sec > 0 || rest.tv_nsec > 0)) wanted = rest;
}

}  // namespace

long long agentMethodEntry(JNIEnv* env, int methodId, unsigned short line, bool filtered, bool explicitEntry,
                           long long threadHandle, bool recordTime) {
  // Fetched once per call, so the handle is resolved by the same session that records the entry.
  LiveCpuProfilingSession* cpu = cpuOrExit();
  return cpu->agentMethodEntry(env, methodId, line, filtered, explicitEntry, cpu->threadOfHandle(threadHandle),
                               recordTime);
}

long long agentMethodExit(JNIEnv* env, int methodId, bool filtered, long long threadHandle) {
  LiveCpuProfilingSession* cpu = cpuOrExit();
  return cpu->agentMethodExit(env, methodId, filtered, cpu->threadOfHandle(threadHandle));
}

void agentMethodExceptionHandler(JNIEnv* env, int methodId, long long threadHandle) {
  LiveCpuProfilingSession* cpu = cpuOrExit();
  cpu->agentMethodExceptionHandler(env, methodId, cpu->threadOfHandle(threadHandle));
}

void exitAnnotationMethod(JNIEnv* env, long long probeMethod, long long threadHandle) {
  LiveCpuProfilingSession* cpu = cpuOrExit();
  // The Java side carries the MethodDesc as a 64-bit number, and the step through uintptr_t fits
  // it to the platform's pointer width. The number is used as an address without any lookup, so it
  // must come from a real MethodDesc pointer.
  MethodDesc* method = reinterpret_cast<MethodDesc*>(static_cast<std::uintptr_t>(probeMethod));
  cpu->exitAnnotationMethod(env, method, cpu->threadOfHandle(threadHandle));
}

void enterExceptionalMethod(JNIEnv* env) { cpuOrExit()->enterExceptionalMethod(env); }

void setThreadName(JNIEnv* env, jobject thread, const char* name) {
  (void)env;
  (void)thread;
  (void)name;
}

extern "C" {

JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_enterMethod(JNIEnv* env, jclass,
                                                                                jint methodId, jshort line,
                                                                                jboolean explicitEntry,
                                                                                jlong threadHandle,
                                                                                jboolean recordTime) {
  // The session is demanded before the id is looked at: without one, even an entry with id 0 ends
  // the process.
  LiveCpuProfilingSession* cpu = cpuOrExit();
  if (methodId == 0) return;
  cpu->agentMethodEntry(env, methodId, static_cast<unsigned short>(line), false, explicitEntry != JNI_FALSE,
                        cpu->threadOfHandle(threadHandle), recordTime != JNI_FALSE);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_enterFilteredMethod(JNIEnv* env, jclass,
                                                                                        jint methodId, jshort line,
                                                                                        jlong threadHandle) {
  LiveCpuProfilingSession* cpu = cpuOrExit();
  if (methodId == 0) return;
  // The two flags after the line mark the entry as filtered and not explicit. Time recording is
  // fixed to on, because this signature carries no switch for it.
  cpu->agentMethodEntry(env, methodId, static_cast<unsigned short>(line), true, false,
                        cpu->threadOfHandle(threadHandle), true);
}

JNIEXPORT jlong JNICALL Java_com_kelmorant_agent_InstrumentationCallee_exitMethod(JNIEnv* env, jclass,
                                                                                jint methodId, jlong threadHandle) {
  // Id 0 is not held back here as it is at the entries; it goes on to the session like any other
  // id.
  return agentMethodExit(env, methodId, false, threadHandle);
}

JNIEXPORT jlong JNICALL Java_com_kelmorant_agent_InstrumentationCallee_exitFilteredMethod(JNIEnv* env, jclass,
                                                                                        jint methodId,
                                                                                        jlong threadHandle) {
  return agentMethodExit(env, methodId, true, threadHandle);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_exceptionHandlerMethod(JNIEnv* env, jclass,
                                                                                           jint methodId,
                                                                                           jlong threadHandle) {
  agentMethodExceptionHandler(env, methodId, threadHandle);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_lineNumberHint(JNIEnv* env, jclass, jint line,
                                                                                   jlong threadHandle) {
  LiveCpuProfilingSession* cpu = cpuOrExit();
  // The cast keeps the low 16 bits of the int, which is enough for the line numbers a class file
  // can hold.
  cpu->agentLineNumberHint(env, static_cast<unsigned short>(line), cpu->threadOfHandle(threadHandle));
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_netIOMethod(JNIEnv* env, jclass, jint flag,
                                                                                jlong threadHandle) {
  LiveCpuProfilingSession* cpu = cpuOrExit();
  cpu->agentNetIOMethod(env, flag, cpu->threadOfHandle(threadHandle));
}

JNIEXPORT jlong JNICALL Java_com_kelmorant_agent_InstrumentationCallee_createThreadManager(JNIEnv* env, jclass, jlong,
                                                                                         jobject thread) {
  LiveCpuProfilingSession* cpu = liveCpu();
  // The 0 answered without a session still works as a handle: a later event that carries it has
  // the calling thread looked up instead.
  return cpu != nullptr ? cpu->createThreadHandle(env, thread) : 0;
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_resetThreadManager(JNIEnv*, jclass,
                                                                                       jlong threadHandle) {
  LiveCpuProfilingSession* cpu = liveCpu();
  if (cpu == nullptr) return;
  // The handle may resolve to no manager, and then there is nothing to reset.
  if (LiveThreadManager* manager = cpu->threadOfHandle(threadHandle)) manager->reset();
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_enterExceptionalMethod(JNIEnv* env, jclass) {
  enterExceptionalMethod(env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_runnableSleep(JNIEnv*, jclass, jint milliseconds) {
  if (milliseconds <= 0) return;
  // Whole seconds first, then the rest as microseconds.
  if (milliseconds / 1000 > 0) sleepFor(milliseconds / 1000, 0);
  // For 2500 ms the call before this one sleeps 2 s and this one 500,000,000 ns. The split keeps
  // the nanosecond part below one billion, as nanosleep requires.
  if (milliseconds % 1000 > 0) sleepFor(0, static_cast<long>(milliseconds % 1000) * 1000 * 1000);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_setThreadName(JNIEnv* env, jclass, jobject thread, jstring) {
  // The Java string is left unconverted and null goes in its place, since setThreadName ignores
  // its arguments.
  setThreadName(env, thread, nullptr);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_probe_AnnotationHandler_exitAnnotationMethod(JNIEnv* env, jclass,
                                                                                           jlong probeMethod,
                                                                                           jlong threadHandle) {
  exitAnnotationMethod(env, probeMethod, threadHandle);
}

}  // extern "C"
