/*
 * Turns the JVMPI events this library gets into plain Event records and keeps them, under one
 * mutex, in a single global Recorder that tests read through copies. JVM_OnLoad must store the VM,
 * fetch the JVMPI interface and install notifyEvent before it parses the options, because the
 * options call straight into that interface. From then on notifyEvent runs on whichever thread
 * delivers an event, answers a class-load hook in place and appends the record. The exported
 * natives called from Java feed the same object and echo the communication and init0 calls on
 * standard error.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "simvm/recorder/Recorder.h"

namespace recorder {

namespace {

Recorder g_recorder;
// Per thread, so an event delivered by another thread while a request is running is not marked as
// part of that request.
thread_local bool t_insideRequest = false;
bool g_summary = false;
bool g_serve = false;
// Negative means no exit was asked for; 0 is a real status, so notifyEvent tests for >= 0.
int g_exitAtInit = -1;

// Used only for events=all; numbers given one by one are passed on without being checked against
// this list.
const jint kEnableable[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  33, 34, 35, 38, 39, 40, 41, 42, 43, 44,
                            45, 46, 47, 48, 49, 51, 52, 53, 54, 55, 56, 57, 58, 60, 61};

// Building a std::string from a null pointer is undefined, so null names become empty ones.
std::string str(const char* s) { return s ? s : ""; }

// Works on the copy from events(), so nothing is printed while the mutex is held. The map sorts by
// type, and requested events count with the others: types 42, 35, 42 print "35 1" and then "42 2".
void printSummary() {
  std::map<jint, int> counts;
  for (const Event& e : g_recorder.events()) ++counts[e.type];
  for (const auto& c : counts) std::fprintf(stderr, "recorder> %d %d\n", c.first, c.second);
  std::fflush(stderr);
}

// Copies names, arrays and dumps out of the event, so a record does not depend on the memory
// behind ev once the call has returned.
void JNICALL notifyEvent(JVMPI_Event* ev) {
  Event e;
  // With the flag stripped, count and eventsOf find enabled and requested events under the same
  // number; the requested field keeps the difference.
  e.type = ev->event_type & ~JVMPI_REQUESTED_EVENT;
  e.requested = (ev->event_type & JVMPI_REQUESTED_EVENT) != 0;
  e.env = ev->env_id;
  e.thread = pthread_self();
  e.insideRequest = t_insideRequest;
  switch (e.type) {
    case JVMPI_EVENT_METHOD_ENTRY:
    case JVMPI_EVENT_METHOD_EXIT: e.method = ev->u.method.method_id; break;
    case JVMPI_EVENT_METHOD_ENTRY2:
      e.method = ev->u.method_entry2.method_id;
      e.object2 = ev->u.method_entry2.obj_id;
      break;
    // Here object2 carries the class id of the new object.
    case JVMPI_EVENT_OBJECT_ALLOC:
      e.object = ev->u.obj_alloc.obj_id;
      e.object2 = ev->u.obj_alloc.class_id;
      e.kind = ev->u.obj_alloc.is_array;
      e.size = ev->u.obj_alloc.size;
      break;
    case JVMPI_EVENT_OBJECT_FREE: e.object = ev->u.obj_free.obj_id; break;
    // Here kind carries the arena the object moved to.
    case JVMPI_EVENT_OBJECT_MOVE:
      e.object = ev->u.obj_move.obj_id;
      e.object2 = ev->u.obj_move.new_obj_id;
      e.kind = ev->u.obj_move.new_arena_id;
      break;
    case JVMPI_EVENT_THREAD_START: {
      e.name = str(ev->u.thread_start.thread_name);
      e.group = str(ev->u.thread_start.group_name);
      e.object = ev->u.thread_start.thread_id;
      e.threadEnv = ev->u.thread_start.thread_env_id;
      // -Xcheck:jni stops the process when an environment is used off its thread.
      jclass c = ev->env_id ? ev->env_id->FindClass("java/lang/Thread") : nullptr;
      e.jniWorks = c != nullptr;
      if (c) ev->env_id->DeleteLocalRef(c);
      break;
    }
    case JVMPI_EVENT_CLASS_LOAD_HOOK: {
      auto& h = ev->u.class_load_hook;
      e.size = h.class_data_len;
      // A length of zero or less gives an empty vector instead of a range that runs backwards.
      e.classBytes.assign(h.class_data, h.class_data + (h.class_data_len > 0 ? h.class_data_len : 0));
      int mode = g_recorder.hookMode.load();
      std::vector<uint8_t> swapped;
      // A matching swap wins over the hook mode. Both replacing branches put the bytes in a buffer
      // from malloc_f, which is how the simulated VM tells a real rewrite from a foreign pointer.
      if (g_recorder.hookSwap(h.class_data, e.classBytes.size(), &swapped)) {
        auto* copy = static_cast<unsigned char*>(h.malloc_f(static_cast<unsigned>(swapped.size())));
        std::memcpy(copy, swapped.data(), swapped.size());
        h.new_class_data = copy;
        h.new_class_data_len = static_cast<jint>(swapped.size());
      } else if (mode == 1) {
        auto* copy = static_cast<unsigned char*>(h.malloc_f(static_cast<unsigned>(h.class_data_len)));
        std::memcpy(copy, h.class_data, h.class_data_len);
        h.new_class_data = copy;
        h.new_class_data_len = h.class_data_len;
      } else if (mode == 2) {
        // Static, so the bytes outlive this call; the point of this mode is that the pointer did
        // not come from malloc_f.
        static unsigned char foreign[4] = {0xCA, 0xFE, 0xBA, 0xBE};
        h.new_class_data = foreign;
        h.new_class_data_len = 4;
      } else {
        // Handing back the offered pointer and length means the class stays as it is.
        h.new_class_data = h.class_data;
        h.new_class_data_len = h.class_data_len;
      }
      break;
    }
    case JVMPI_EVENT_CLASS_LOAD: {
      auto& c = ev->u.class_load;
      e.name = str(c.class_name);
      e.object = c.class_id;
      e.numInterfaces = c.num_interfaces;
      e.numStatics = c.num_static_fields;
      e.numInstances = c.num_instance_fields;
      // The three vectors are filled together and share an index; name and signature are joined,
      // as in "price()I".
      for (jint i = 0; i < c.num_methods; ++i) {
        e.methodNames.push_back(str(c.methods[i].method_name) + str(c.methods[i].method_signature));
        e.methodIds.push_back(c.methods[i].method_id);
        e.methodLines.emplace_back(c.methods[i].start_lineno, c.methods[i].end_lineno);
      }
      break;
    }
    case JVMPI_EVENT_CLASS_UNLOAD: e.object = ev->u.class_unload.class_id; break;
    case JVMPI_EVENT_HEAP_DUMP:
      e.kind = ev->u.heap_dump.dump_level;
      // The flag lets a test tell a dump without a buffer from one whose buffer is empty.
      e.bufferNull = ev->u.heap_dump.begin == nullptr;
      if (!e.bufferNull) e.buffer.assign(ev->u.heap_dump.begin, ev->u.heap_dump.end);
      e.numTraces = ev->u.heap_dump.num_traces;
      break;
    case JVMPI_EVENT_MONITOR_DUMP:
      e.bufferNull = ev->u.monitor_dump.begin == nullptr;
      if (!e.bufferNull) e.buffer.assign(ev->u.monitor_dump.begin, ev->u.monitor_dump.end);
      e.numTraces = ev->u.monitor_dump.num_traces;
      // The status array runs parallel to the traces, so num_traces is its length too.
      e.statuses.assign(ev->u.monitor_dump.threads_status,
                        ev->u.monitor_dump.threads_status + ev->u.monitor_dump.num_traces);
      break;
    case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER:
    case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED:
    case JVMPI_EVENT_RAW_MONITOR_CONTENDED_EXIT:
      e.name = str(ev->u.raw_monitor.name);
      e.rawMonitor = ev->u.raw_monitor.id;
      break;
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTER:
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTERED:
    case JVMPI_EVENT_MONITOR_CONTENDED_EXIT: e.object = ev->u.monitor.object; break;
    case JVMPI_EVENT_MONITOR_WAIT:
    case JVMPI_EVENT_MONITOR_WAITED:
      e.object = ev->u.monitor_wait.object;
      e.timeout = ev->u.monitor_wait.timeout;
      break;
    default: break;
  }
  // Types without a case are stored as well, with just the common fields. Storing comes before the
  // summary, so the shutdown event is counted in it.
  g_recorder.record(e);
  if (e.type == JVMPI_EVENT_JVM_SHUT_DOWN && g_summary) printSummary();
  if (e.type == JVMPI_EVENT_JVM_INIT_DONE && g_exitAtInit >= 0) std::exit(g_exitAtInit);
}

// Counts itself before waiting, so a test can see that the thread has started while
// holdSystemThread still keeps it back. It then uses JNI and JVMPI once each from this thread; the
// results are dropped.
void systemThreadBody(void*) {
  ++g_recorder.systemThreadRuns;
  while (g_recorder.holdSystemThread.load()) usleep(1000);
  JNIEnv* env = nullptr;
  // The thread is attached: the saved (proxy) VM hands out its environment.
  g_recorder.vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8);
  if (env) {
    jclass c = env->FindClass("java/lang/Object");
    if (c) env->DeleteLocalRef(c);
  }
  g_recorder.jvmpi->GetCurrentThreadCpuTime();
}

// A file that cannot be opened gives an empty vector; as the FROM side of a swap that turns the
// swap off, since hookSwap never matches an empty pattern.
std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  unsigned char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// Applies the items from left to right, so a later hook mode replaces an earlier one; unknown
// items are skipped. In "events=42,summary" the first comma is at 9, so the next item starts at
// 10; the last one ends at size 17, and start becomes 18, which ends the loop.
void parseOptions(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    start = comma + 1;
    if (item == "events=all") {
      for (jint e : kEnableable) g_recorder.jvmpi->EnableEvent(e, nullptr);
    } else if (item.compare(0, 7, "events=") == 0) {
      const char* p = item.c_str() + 7;
      while (*p) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        // No digits were read. Without this stop, "events=x" would enable event 0.
        if (end == p) break;
        g_recorder.jvmpi->EnableEvent(static_cast<jint>(v), nullptr);
        // Steps over one separator, whichever character it is; at the end of the text p stays on
        // the terminator and the loop ends.
        p = *end ? end + 1 : end;
      }
    } else if (item == "system-thread") {
      g_recorder.createSystemThreadResult = g_recorder.jvmpi->CreateSystemThread(
          const_cast<char*>("_recorder_system"), JVMPI_NORMAL_PRIORITY, &systemThreadBody);
    } else if (item == "rewrite-hook") {
      g_recorder.hookMode = 1;
    } else if (item == "foreign-hook") {
      g_recorder.hookMode = 2;
    } else if (item == "summary") {
      g_summary = true;
    } else if (item == "serve") {
      g_serve = true;
    } else if (item.compare(0, 10, "swap-hook=") == 0) {
      std::string files = item.substr(10);
      // Splits at the first colon, so the FROM path cannot contain one; an item without a colon is
      // ignored. Both files are read now, not when a class is offered.
      size_t colon = files.find(':');
      if (colon != std::string::npos)
        g_recorder.setHookSwap(readFile(files.substr(0, colon)), readFile(files.substr(colon + 1)));
    } else if (item.compare(0, 13, "exit-at-init=") == 0) {
      // atoi gives 0 for text that is not a number, so such an item still ends the process, with
      // status 0.
      g_exitAtInit = std::atoi(item.c_str() + 13);
    }
  }
}

// Serves one client on an ephemeral port until it closes, as a front-end
// connection keeps the agent's communication thread busy.
void serveOneClient() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address leaves the port at 0, which lets the system choose one; getsockname then
  // writes the chosen port back into addr for the message below.
  socklen_t len = sizeof addr;
  // The chain stops at the first failing call, so the listener is closed only if it was opened.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) close(listener);
    return;
  }
  std::fprintf(stderr, "recorder> listening on %d\n", ntohs(addr.sin_port));
  // Flushed before accept blocks, so whoever waits for the port can read it and connect.
  std::fflush(stderr);
  int client = accept(listener, nullptr, nullptr);
  if (client >= 0) {
    char buf[256];
    // Input is thrown away; the loop ends when the client closes (0) or on an error (negative).
    while (read(client, buf, sizeof buf) > 0) {
    }
    close(client);
  }
  close(listener);
  std::fprintf(stderr, "recorder> client gone\n");
  std::fflush(stderr);
}

void enterCommunication(JNIEnv* env, jobject communication, jint port) {
  CommunicationCall call;
  call.env = env;
  call.port = port;
  if (communication) {
    jclass c = env->GetObjectClass(communication);
    jclass classClass = env->FindClass("java/lang/Class");
    // c is itself a Class object, so getName is looked up on java.lang.Class and called on c.
    jmethodID getName = env->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
    auto name = static_cast<jstring>(env->CallObjectMethod(c, getName));
    // Most JNI calls are not allowed while an exception is pending, and more follow.
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (name) {
      const char* chars = env->GetStringUTFChars(name, nullptr);
      call.communicationClass = chars ? chars : "";
      if (chars) env->ReleaseStringUTFChars(name, chars);
    }
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(classClass);
    env->DeleteLocalRef(c);
  }
  // Recorded before serving, so tests can see the call while this thread is still blocked on its
  // client.
  g_recorder.addCommunication(call);
  std::fprintf(stderr, "recorder> enterCommunication %s %d\n", call.communicationClass.c_str(), port);
  std::fflush(stderr);
  if (g_serve) serveOneClient();
}

void init0(JNIEnv* env, jstring options, jobjectArray locks) {
  Init0Call call;
  if (options) {
    const char* chars = env->GetStringUTFChars(options, nullptr);
    call.options = chars ? chars : "";
    if (chars) env->ReleaseStringUTFChars(options, chars);
  }
  if (locks) {
    call.locks = env->GetArrayLength(locks);
    for (jint i = 0; i < call.locks; ++i) {
      jobject o = env->GetObjectArrayElement(locks, i);
      // The comparison adds 0 or 1: three elements with one null are printed as "3 2".
      call.nonNull += o != nullptr;
      // Freed in each round, so a long array does not pile up local references.
      env->DeleteLocalRef(o);
    }
  }
  g_recorder.addInit0(call);
  std::fprintf(stderr, "recorder> init0 %s %d %d\n", call.options.c_str(), call.locks, call.nonNull);
  std::fflush(stderr);
}

}  // namespace

// Events from several threads are kept in the order in which they get the mutex.
void Recorder::record(const Event& e) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(e);
}

// Returns a copy, so a test can walk it while other threads go on recording.
std::vector<Event> Recorder::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<Event> Recorder::eventsOf(jint type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Event> out;
  for (const Event& e : events_)
    if (e.type == type) out.push_back(e);
  return out;
}

size_t Recorder::count(jint type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const Event& e : events_) n += e.type == type;
  return n;
}

// Drops the events only; communications, init0 calls, counters and the hook mode stay.
void Recorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

// Both sides change under one lock, so a hook on another thread never pairs a new pattern with an
// old answer.
void Recorder::setHookSwap(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  swapFrom_ = from;
  swapTo_ = to;
}

// Matches only the whole class, byte for byte; comparing lengths first keeps memcmp within both
// buffers. The output is left untouched when nothing matches.
bool Recorder::hookSwap(const uint8_t* data, size_t length, std::vector<uint8_t>* to) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (swapFrom_.empty() || length != swapFrom_.size() || std::memcmp(data, swapFrom_.data(), length) != 0)
    return false;
  *to = swapTo_;
  return true;
}

// Needs jvmpi, so it works only after JVM_OnLoad. Only events delivered on this thread before
// RequestEvent returns see the flag.
jint Recorder::request(jint type, void* arg) {
  t_insideRequest = true;
  jint rc = jvmpi->RequestEvent(type, arg);
  t_insideRequest = false;
  return rc;
}

void Recorder::addCommunication(const CommunicationCall& c) {
  std::lock_guard<std::mutex> lock(mutex_);
  communications_.push_back(c);
}

std::vector<CommunicationCall> Recorder::communications() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return communications_;
}

void Recorder::addInit0(const Init0Call& c) {
  std::lock_guard<std::mutex> lock(mutex_);
  init0_.push_back(c);
}

std::vector<Init0Call> Recorder::init0Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return init0_;
}

}  // namespace recorder

extern "C" {

// The library keeps ownership; callers must not delete the object.
JNIEXPORT recorder::Recorder* simvmRecorder() { return &recorder::g_recorder; }

JNIEXPORT jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void*) {
  using recorder::g_recorder;
  g_recorder.vm = vm;
  g_recorder.options = options ? options : "";
  g_recorder.getEnvResult = vm->GetEnv(reinterpret_cast<void**>(&g_recorder.jvmpi), JVMPI_VERSION_1);
  // The result stays in getEnvResult, so a test can still read why loading failed.
  if (g_recorder.getEnvResult != JNI_OK || !g_recorder.jvmpi) return JNI_ERR;
  g_recorder.jvmpi->NotifyEvent = &recorder::notifyEvent;
  recorder::parseOptions(g_recorder.options);
  return JNI_OK;
}

// The natives of the host's Java half: the simulated VM's own test classes
// and the stand-ins of the agent's Java half.
JNIEXPORT void JNICALL Java_simvmtest_FakeAgent_enterCommunication(JNIEnv* env, jclass, jobject c, jint port) {
  recorder::enterCommunication(env, c, port);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_enterCommunication(JNIEnv* env, jclass, jobject c,
                                                                         jint port) {
  recorder::enterCommunication(env, c, port);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_enterMethod(JNIEnv* env, jclass callee, jint,
                                                                                 jshort line, jboolean explicitEntry,
                                                                                 jlong, jboolean) {
  // The count and flag are set before the nested call below. That call must not reach this native
  // again, or it would go on calling itself.
  ++recorder::g_recorder.enterMethodCalls;
  recorder::g_recorder.lastExplicitEntry = explicitEntry == JNI_TRUE;
  jmethodID hook = env->GetStaticMethodID(callee, "__kelmorant_enterMethod", "(SSS)V");
  if (hook) env->CallStaticVoidMethod(callee, hook, jshort{1}, jshort{0}, line);
}

JNIEXPORT void JNICALL Java_simvmtest_FakeJavaAgentManager_init0(JNIEnv* env, jclass, jstring o, jobjectArray l) {
  recorder::init0(env, o, l);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_java_JavaAgentManager_init0(JNIEnv* env, jclass, jstring o,
                                                                           jobjectArray l) {
  recorder::init0(env, o, l);
}

}  // extern "C"
