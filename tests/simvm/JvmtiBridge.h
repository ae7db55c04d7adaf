// Real Java code under the simulated interface: the real VM's own tool
// interface (JVMTI, from GetEnv on the real JavaVM) turned into the simulated
// events and answers, so that an agent sees a javac program as a VM with
// that interface would show it.
//
//   ClassFileLoadHook -> CLASS_LOAD_HOOK (the agent's bytes are defined)
//   ClassPrepare      -> CLASS_LOAD, with the real method ids and line ranges
//   ThreadStart/End   -> THREAD_START/THREAD_END with the thread's own JNIEnv
//   MethodEntry, the frame's pop -> METHOD_ENTRY(2)/METHOD_EXIT while the agent
//                        has them on (Java methods; host only: kStartupAgentOption)
//   VMDeath           -> the host's shut-down (onVmDeath)
//
// Threads the simulated VM runs itself (its SimThreads, the agent's system
// threads, the host) are left to it; classes of the simulated VM's own
// packages are not offered. Classes and threads get identities (jobjectID)
// kept as JVMTI tags, so that GetMethodClass, CLASS_LOAD and
// jobject2jobjectID agree on them.
#pragma once

#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/jvmpi.h"

namespace simvm {

class SimVm;

// The VM option that lets an executable exporting Agent_OnLoad_simvm (the
// host) have method events from the real VM.
extern const char* const kStartupAgentOption;

// Marks the calling native thread as one the simulated VM announces itself
// (or never): its JVMTI thread start and end are not turned into events.
void markOwnThread();
bool isOwnThread();

class JvmtiBridge {
 public:
  // The bridge of the live simulated VM's real VM; null, with the reason in
  // error, when the VM offers no JVMTI or lacks a needed capability.
  static std::unique_ptr<JvmtiBridge> attach(SimVm& vm, std::string* error);
  ~JvmtiBridge();

  // Called on the thread that reports the VM's death (System.exit).
  void setOnVmDeath(std::function<void()> fn);
  // Whether METHOD_ENTRY/EXIT can come from the real VM.
  bool canReportMethods() const { return canMethods_; }
  // The agent switched METHOD_ENTRY, METHOD_ENTRY2 or METHOD_EXIT.
  void methodEventsChanged();

  // A thread the simulated VM announced itself ("main") whose real Java
  // frames answer its questions.
  void addOwnThread(JNIEnv* env, jobject thread, jobjectID id);
  bool knowsThread(JNIEnv* env) const;

  // --- Answers for real threads and classes; false / null when unknown.
  bool callTrace(JNIEnv* env, jint depth, std::vector<JVMPI_CallFrame>* frames);
  bool threadStatus(JNIEnv* env, jint* status);
  // SuspendThread / ResumeThread of a real thread (needs the VM's consent).
  bool setSuspended(JNIEnv* env, bool on);
  jobjectID threadObjectId(JNIEnv* env) const;
  jobjectID methodClass(jmethodID method);
  // RequestEvent(CLASS_LOAD, id) on the calling thread.
  bool requestClassLoad(jobjectID id);
  // RequestEvent(THREAD_START, id) on the calling thread.
  bool requestThreadStart(jobjectID id);
  jobject toObject(JNIEnv* env, jobjectID id);  // a local reference
  jobjectID toId(JNIEnv* env, jobject object);
  // CLASS_LOAD (not requested) of a class loaded before the bridge.
  void announceClass(JNIEnv* env, jclass cls);
  // Live non-daemon Java threads other than the simulated VM's own.
  int nonDaemonThreads(JNIEnv* env);

 private:
  struct RealThread {
    jobject object = nullptr;  // global reference
    jobjectID id = nullptr;
    std::string name, group, parent;
    bool own = false;
  };
  struct Interned;  // storage a CLASS_LOAD event points into

  JvmtiBridge(SimVm& vm, jvmtiEnv* jvmti);
  bool start(std::string* error);
  jobjectID classId(JNIEnv* env, jclass cls);
  void postClassLoad(JNIEnv* env, jclass cls, bool requested);
  jint lineOf(jmethodID method, jlocation location);
  void threadStarted(JNIEnv* env, jthread thread);
  void threadEnded(JNIEnv* env);
  void classFileLoad(JNIEnv* env, jobject loader, const char* name, jint length, const unsigned char* data,
                     jint* newLength, unsigned char** newData);
  void addModuleReads(JNIEnv* env, jobject loader, const char* name);
  void addPendingReads(JNIEnv* env);
  void method(JNIEnv* env, jmethodID method, bool entry);
  void vmDeath();

  static void JNICALL onClassFileLoadHook(jvmtiEnv*, JNIEnv*, jclass, jobject, const char*, jobject, jint,
                                          const unsigned char*, jint*, unsigned char**);
  static void JNICALL onClassPrepare(jvmtiEnv*, JNIEnv*, jthread, jclass);
  static void JNICALL onThreadStart(jvmtiEnv*, JNIEnv*, jthread);
  static void JNICALL onThreadEnd(jvmtiEnv*, JNIEnv*, jthread);
  static void JNICALL onMethodEntry(jvmtiEnv*, JNIEnv*, jthread, jmethodID);
  static void JNICALL onFramePop(jvmtiEnv*, JNIEnv*, jthread, jmethodID, jboolean);
  static void JNICALL onVmDeath(jvmtiEnv*, JNIEnv*);

  SimVm& vm_;
  jvmtiEnv* jvmti_;
  bool canMethods_ = false;
  bool canSuspend_ = false;
  std::mutex methodsMutex_;
  bool methodsOn_ = false;
  jobject standInModule_ = nullptr;  // the unnamed module rewritten code calls into

  mutable std::mutex mutex_;
  std::map<JNIEnv*, RealThread> threads_;
  std::unordered_map<jobjectID, jweak> classes_;
  std::unordered_map<jmethodID, std::vector<jvmtiLineNumberEntry>> lines_;
  std::vector<jobject> ended_;
  std::vector<jobject> readingModules_;  // named modules that read standInModule_  // global references of ended threads, kept for late questions
  std::function<void()> onVmDeath_;
};

}  // namespace simvm
