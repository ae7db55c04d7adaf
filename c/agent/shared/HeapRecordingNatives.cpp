/*
 * Passes the recording switch and the heap-dump trigger from Java and from hosts to the running
 * session. The JNI functions convert their booleans and call the plain functions, which hosts can
 * call directly. Nothing is cached here: the session is looked up on each call, and a missing one
 * is reported instead of used.
 */
#include "shared/HeapRecordingNatives.h"

#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveHeapdump.h"
#include "shared/LiveProfilingSession.h"
#include "shared/NativeLibraryState.h"
#include "shared/kelmorant.h"

namespace {

// The running session's heap part, or null after reporting its absence once.
LiveHeapProfilingSession* heapOrReport() {
  LiveProfilingSession* session = kelmorant::initializedSession();
  // A missing session and a session without a heap part both end as null and are reported alike.
  LiveHeapProfilingSession* heap = session != nullptr ? session->getLiveHeapProfilingSession() : nullptr;
  if (heap == nullptr) NativeLibraryState::reportNotInitialized();
  return heap;
}

}  // namespace

void triggerHeapDump(bool optionA, bool optionC, bool primitiveData, bool optionB, JNIEnv* env) {
  LiveProfilingSession* session = kelmorant::initializedSession();
  // Needs the heap-dump part, not the heap part, so heapOrReport cannot serve here.
  LiveHeapdump* heapdump = session != nullptr ? session->getLiveHeapdump() : nullptr;
  if (heapdump == nullptr) {
    NativeLibraryState::reportNotInitialized();
    return;
  }
  // The front end learns of the dump from the next VM-state answer.
  heapdump->doDump(optionA, optionC, primitiveData, optionB, env);
}

void startAllocRecording(bool reset, JNIEnv* env) {
  // On null the call is skipped; heapOrReport has already done the reporting.
  if (LiveHeapProfilingSession* heap = heapOrReport()) heap->setAllocRecord(true, reset, env);
}

void stopAllocRecording(JNIEnv* env) {
  // The second argument is the reset flag: stopping does not ask for a reset.
  if (LiveHeapProfilingSession* heap = heapOrReport()) heap->setAllocRecord(false, false, env);
}

extern "C" {

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_triggerHeapDump0(JNIEnv* env, jclass, jboolean optionA,
                                                                              jboolean optionC,
                                                                              jboolean primitiveData,
                                                                              jboolean optionB) {
  // The order is A, C, primitiveData, B. All four are plain bools, so a swapped pair would compile
  // unnoticed.
  triggerHeapDump(optionA != JNI_FALSE, optionC != JNI_FALSE, primitiveData != JNI_FALSE, optionB != JNI_FALSE, env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startAllocRecording0(JNIEnv* env, jobject,
                                                                                  jboolean reset) {
  // A reset needs exactly JNI_TRUE, while the dump options above accept any value other than
  // JNI_FALSE.
  startAllocRecording(reset == JNI_TRUE, env);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopAllocRecording0(JNIEnv* env, jobject) {
  stopAllocRecording(env);
}

}  // extern "C"
