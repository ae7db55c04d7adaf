// The recording test agent: a small agent library that records the events
// and calls it gets, so that tests can check the simulated VM (and its host)
// before the real agent exists. Tests reach it through the exported
// simvmRecorder() after loading the library.
//
// JVM_OnLoad options, comma-separated:
//   events=all | events=N:N:...   enable these events (all: every enable-able one)
//   system-thread                 start a system thread "_recorder_system" (priority 5)
//   rewrite-hook                  answer CLASS_LOAD_HOOK with a copy from malloc_f
//   foreign-hook                  answer CLASS_LOAD_HOOK with bytes not from malloc_f
//   swap-hook=FROM:TO             answer a class offered with the bytes of file FROM
//                                 with those of file TO (from malloc_f)
//   summary                       print "recorder> EVENT count" lines at JVM_SHUT_DOWN
//   serve                         enterCommunication listens on 127.0.0.1 (ephemeral port,
//                                 printed as "recorder> listening on N"), serves one client
//                                 until it closes, then returns
//   exit-at-init=N                end the process with status N at JVM_INIT_DONE
// The stand-in hooks' native InstrumentationCallee.enterMethod counts its calls,
// keeps its explicit-entry flag and calls __kelmorant_enterMethod once more on
// the same thread (a hook reached inside a hook).
// enterCommunication and init0 print "recorder> enterCommunication CLASS PORT"
// and "recorder> init0 OPTIONS LOCKS NONNULL".
#pragma once

#include <jni.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/jvmpi.h"

namespace recorder {

struct Event {
  jint type = 0;           // without the requested flag
  bool requested = false;
  JNIEnv* env = nullptr;
  pthread_t thread{};      // the native thread that delivered it
  bool insideRequest = false;  // delivered while this thread was inside Recorder::request
  bool jniWorks = false;   // THREAD_START: FindClass worked on env_id on this thread
  jmethodID method = nullptr;
  jobjectID object = nullptr;   // obj_alloc/free/move, monitor object, class id, thread object
  jobjectID object2 = nullptr;  // obj_move new id, method_entry2 receiver
  JNIEnv* threadEnv = nullptr;  // thread_start.thread_env_id
  JVMPI_RawMonitor rawMonitor = nullptr;
  jint kind = 0;       // obj_alloc.is_array, heap_dump level
  jint size = 0;
  jlong timeout = 0;
  std::string name;    // thread, class or raw monitor name
  std::string group;
  std::vector<std::string> methodNames;   // class_load
  std::vector<jmethodID> methodIds;
  std::vector<std::pair<jint, jint>> methodLines;  // class_load: start and end line
  std::vector<uint8_t> classBytes;  // class_load_hook: the bytes offered
  jint numInterfaces = 0;
  jint numStatics = 0;
  jint numInstances = 0;
  bool bufferNull = false;
  std::vector<uint8_t> buffer;  // heap and monitor dumps
  jint numTraces = 0;
  std::vector<jint> statuses;
};

struct CommunicationCall {
  JNIEnv* env = nullptr;
  std::string communicationClass;
  jint port = 0;
};

struct Init0Call {
  std::string options;
  jint locks = 0;    // array length
  jint nonNull = 0;  // non-null elements
};

class Recorder {
 public:
  JVMPI_Interface* jvmpi = nullptr;
  JavaVM* vm = nullptr;
  jint getEnvResult = 0;
  std::string options;
  std::atomic<int> systemThreadRuns{0};
  std::atomic<int> hookMode{0};  // 0 keep, 1 rewrite, 2 foreign bytes
  std::atomic<bool> holdSystemThread{false};  // the system thread waits while set
  jint createSystemThreadResult = 0;
  std::atomic<int> enterMethodCalls{0};
  std::atomic<bool> lastExplicitEntry{false};

  // Virtual so that tests call the library's own code through the object.
  virtual ~Recorder() = default;
  virtual void record(const Event& e);
  virtual std::vector<Event> events() const;
  virtual std::vector<Event> eventsOf(jint type) const;
  virtual size_t count(jint type) const;
  virtual void clear();

  // Class bytes the hook answers with `to` when it is offered `from`.
  virtual void setHookSwap(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to);
  virtual bool hookSwap(const uint8_t* data, size_t length, std::vector<uint8_t>* to) const;

  // RequestEvent, noting that this thread is inside it.
  virtual jint request(jint type, void* arg);

  virtual void addCommunication(const CommunicationCall& c);
  virtual std::vector<CommunicationCall> communications() const;
  virtual void addInit0(const Init0Call& c);
  virtual std::vector<Init0Call> init0Calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<CommunicationCall> communications_;
  std::vector<Init0Call> init0_;
  std::vector<uint8_t> swapFrom_, swapTo_;
};

}  // namespace recorder

extern "C" JNIEXPORT recorder::Recorder* simvmRecorder();
