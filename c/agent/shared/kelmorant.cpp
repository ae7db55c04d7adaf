// The library's entry file: the VM and host entry points, the JVMPI event
// callback, and the Java half's start-up and communication natives.
#include "shared/kelmorant.h"

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MessageUtil.h"

namespace {

// Set by every entry point: the library was initialised in this process.
LiveProfilingSession* s_liveProfilingSession = nullptr;

int startWithJvmpi(char* options, JavaVM* vm, bool attach) {
  // Read before the assignment below, so init learns whether an earlier entry point had already
  // set the session: false on the first start, true on a repeated one.
  const bool existing = s_liveProfilingSession != nullptr;
  LiveProfilingSession* session = LiveProfilingSession::getInstance();
  // Published before init runs, so an event that reaches notifyEventC during init already finds
  // the session.
  s_liveProfilingSession = session;
  session->init(vm, options, attach, existing);
  return 0;
}

}  // namespace

namespace kelmorant {

LiveProfilingSession* initializedSession() { return s_liveProfilingSession; }

}  // namespace kelmorant

extern "C" {

JNIEXPORT jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void* reserved) {
  (void)reserved;
  return startWithJvmpi(options, vm, false);
}

JNIEXPORT int initKelmorant(char* options, JavaVM* vm, bool attach) {
  return startWithJvmpi(options, vm, attach);
}

JNIEXPORT int cleanupKelmorant() {
  LiveProfiling::finalCleanup();
  return 0;
}

JNIEXPORT void notifyEventC(JVMPI_Event* event) {
  // Read once into a local, so the test and the call use the same pointer. Events that come before
  // an entry point has set it are dropped.
  LiveProfilingSession* session = s_liveProfilingSession;
  if (session != nullptr) {
    session->notifyEvent(event);
  }
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_java_JavaAgentManager_init0(JNIEnv* env, jclass cls,
                                                                          jstring options,
                                                                          jobjectArray monitors) {
  (void)cls;
  // Unlike startWithJvmpi, which calls init again on a repeated start, this path refuses one and
  // leaves the running session untouched.
  if (s_liveProfilingSession != nullptr) {
    MessageUtil::message("The agent has already been started in this process.");
    return;
  }
  // A null option string counts as an empty one.
  std::string text;
  if (options != nullptr) {
    const char* chars = env->GetStringUTFChars(options, nullptr);
    if (chars != nullptr) {
      text = chars;
      env->ReleaseStringUTFChars(options, chars);
    } else {
      // A null result leaves a Java exception pending, which must be cleared before further JNI
      // calls. The start then goes on with empty options.
      env->ExceptionClear();
    }
  }
  LiveProfilingSession* session = LiveProfilingSession::getInstance();
  // The option buffer is writable and belongs to text, so it is gone once this function returns.
  // The session is published only on success; after a failure the pointer stays null and a later
  // init0 may try again.
  if (session->init(env, &text[0], monitors)) {
    s_liveProfilingSession = session;
  }
}

JNIEXPORT jint JNICALL Java_com_kelmorant_agent_java_JavaAgentManager_getPid(JNIEnv* env,
                                                                           jclass cls) {
  (void)env;
  (void)cls;
  return g_profilingInterface != nullptr ? 0 : static_cast<jint>(getpid());
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_enterCommunication(JNIEnv* env, jclass cls,
                                                                       jobject communication,
                                                                       jint port) {
  (void)cls;
  enterCommunication(env, communication, port);
}

}  // extern "C"

JNIEXPORT void enterCommunication(JNIEnv* env, jobject communication, int port) {
  LiveProfilingSession* session = s_liveProfilingSession;
  // Offline with port 0 returns at once, while offline with a positive port goes on, as does any
  // port when not offline.
  if (session == nullptr || (LiveProfiling::offline && port < 1)) {
    return;
  }
  // A local reference is bound to the calling thread, a global one is usable from others too. It
  // is deleted once javaCommThreadEnter returns, so the session must not use it after that.
  jobject global = communication != nullptr ? env->NewGlobalRef(communication) : nullptr;
  session->javaCommThreadEnter(env, global, port);
  if (global != nullptr) {
    env->DeleteGlobalRef(global);
  }
}
