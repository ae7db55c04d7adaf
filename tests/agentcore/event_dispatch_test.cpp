// The routing of VM events to the session parts (EventDispatch), over
// recording parts: each code reaches its handler with the translated
// arguments, the requested flag is stripped and passed on to CLASS_LOAD
// only, the agent's own raw monitors are left out, other codes are ignored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/EventDispatch.h"

namespace {

typedef std::vector<std::string> Calls;

// Addresses become decimal text, so a null pointer reads "0"; that is where "owner=0" and
// "class=0" in the expected lines come from.
std::string id(const void* pointer) { return std::to_string(reinterpret_cast<uintptr_t>(pointer)); }

// One recording part plays all four parts; each call is a line.
struct Recorder {
  // Points to the list of the running test, which has to outlive the recorder.
  Calls* calls;
  void add(const std::string& line) { calls->push_back(line); }

  void handleMethodEntry(JVMPI_Event*) { add("cpu.methodEntry"); }
  void handleMethodEntry2(JVMPI_Event*) { add("cpu.methodEntry2"); }
  void handleMethodExit(JVMPI_Event*) { add("cpu.methodExit"); }
  void handleThreadStart(JVMPI_Event*) { add("cpu.threadStart"); }
  void handleThreadEnd(JVMPI_Event*) { add("cpu.threadEnd"); }
  void handleMonitorDump(JVMPI_Event*) { add("cpu.monitorDump"); }
  void handleMonitorContendedEnter(bool raw, JNIEnv* env, JNIEnv* thread, void* monitor, JNIEnv* owner,
                                   bool flag) {
    add("cpu.contendedEnter raw=" + std::to_string(raw) + " env=" + id(env) + " thread=" + id(thread) +
        " monitor=" + id(monitor) + " owner=" + id(owner) + " flag=" + std::to_string(flag));
  }
  void handleMonitorContendedEntered(bool raw, JNIEnv* env, JNIEnv* thread, void* monitor) {
    add("cpu.contendedEntered raw=" + std::to_string(raw) + " env=" + id(env) + " thread=" + id(thread) +
        " monitor=" + id(monitor));
  }
  void handleMonitorWait(JNIEnv* env, JNIEnv* thread, void* monitor, bool flag) {
    add("cpu.wait env=" + id(env) + " thread=" + id(thread) + " monitor=" + id(monitor) +
        " flag=" + std::to_string(flag));
  }
  void handleMonitorWaited(JNIEnv* env, JNIEnv* thread, void* monitor) {
    add("cpu.waited env=" + id(env) + " thread=" + id(thread) + " monitor=" + id(monitor));
  }
  // Called for two different parts, the class registry and the CPU part, so the line names
  // neither. The heap table uses the overload with two pointers further down.
  void handleObjectMove(JVMPI_Event* event) {
    add("move " + id(event->u.obj_move.obj_id) + "->" + id(event->u.obj_move.new_obj_id));
  }
  void handleObjectAlloc(JNIEnv* env, void* object, int size, int typeCode, void* classData) {
    add("heap.alloc env=" + id(env) + " object=" + id(object) + " size=" + std::to_string(size) +
        " type=" + std::to_string(typeCode) + " class=" + id(classData));
  }
  // The object arrives as a number here, not as a pointer. Its decimal text equals what id() gives
  // for the same address: 512 for OBJECT.
  void handleObjectFree(long long object) { add("heap.free " + std::to_string(object)); }
  void handleObjectMove(void* from, void* to) { add("heap.move " + id(from) + "->" + id(to)); }
  void handleClassLoadHook(JVMPI_Event*) { add("classes.hook"); }
  // Records the event type as well, which shows that the requested flag was already removed when
  // the handler ran.
  void handleClassLoad(JVMPI_Event* event, bool requested) {
    add("classes.load requested=" + std::to_string(requested) + " type=" + std::to_string(event->event_type));
  }
  void handleClassUnload(JVMPI_Event*) { add("classes.unload"); }
  void handleHeapDump(JVMPI_Event*) { add("heapdump.dump"); }
};

// Made-up addresses that are compared and printed but not read through. The class and its record
// differ, so a test notices if the dispatcher passes the id on without looking it up.
void* const KNOWN_CLASS = reinterpret_cast<void*>(0x5000);
void* const KNOWN_CLASS_DATA = reinterpret_cast<void*>(0x5001);
JVMPI_RawMonitor const AGENT_MONITOR = reinterpret_cast<JVMPI_RawMonitor>(0x7000);

// Has no base class: the dispatcher works with any type that offers these members, so names and
// parameters here must match what EventDispatch calls.
struct Targets {
  Recorder* recorder;
  bool partsPresent = true;
  Recorder* cpu() { return partsPresent ? recorder : nullptr; }
  Recorder* heap() { return partsPresent ? recorder : nullptr; }
  Recorder* classes() { return partsPresent ? recorder : nullptr; }
  Recorder* heapdump() { return partsPresent ? recorder : nullptr; }
  void* classData(jobjectID classId) { return classId == KNOWN_CLASS ? KNOWN_CLASS_DATA : nullptr; }
  bool isMyMonitor(JVMPI_RawMonitor monitor) { return monitor == AGENT_MONITOR; }
  // Start-up and shut-down are handled by the targets object itself and not by one of the four
  // parts, so they do not depend on partsPresent.
  void initDone() { recorder->add("initDone"); }
  void shutDown(JNIEnv* env) { recorder->add("shutDown env=" + id(env)); }
};

JNIEnv* const ENV = reinterpret_cast<JNIEnv*>(0x100);
void* const OBJECT = reinterpret_cast<void*>(0x200);

// Sets what the events have in common. A test fills in the member of the union u that belongs to
// its event type.
JVMPI_Event eventOf(jint type) {
  JVMPI_Event event{};
  event.event_type = type;
  event.env_id = ENV;
  return event;
}

// Takes the event by value: the dispatcher clears the requested flag in the record it is given,
// and here that is the copy. A caller's event keeps its flag and can be dispatched again.
Calls dispatch(JVMPI_Event event, bool partsPresent = true) {
  Calls calls;
  Recorder recorder{&calls};
  Targets targets{&recorder, partsPresent};
  EventDispatch::dispatch(targets, &event);
  return calls;
}

struct Case {
  jint type;
  std::string expected;
};

TEST(EventDispatch, EachEventReachesItsHandler) {
  const std::string env = id(ENV), object = id(OBJECT);
  // In the monitor lines env and thread show the same value, because the event carries one env_id
  // and the dispatcher passes it for both. The owner is not known from these events and stays
  // null.
  const Case cases[] = {
      {JVMPI_EVENT_METHOD_ENTRY, "cpu.methodEntry"},
      {JVMPI_EVENT_METHOD_ENTRY2, "cpu.methodEntry2"},
      {JVMPI_EVENT_METHOD_EXIT, "cpu.methodExit"},
      {JVMPI_EVENT_THREAD_START, "cpu.threadStart"},
      {JVMPI_EVENT_THREAD_END, "cpu.threadEnd"},
      {JVMPI_EVENT_CLASS_LOAD_HOOK, "classes.hook"},
      {JVMPI_EVENT_HEAP_DUMP, "heapdump.dump"},
      {JVMPI_EVENT_CLASS_LOAD, "classes.load requested=0 type=42"},
      {JVMPI_EVENT_CLASS_UNLOAD, "classes.unload"},
      {JVMPI_EVENT_JVM_INIT_DONE, "initDone"},
      {JVMPI_EVENT_JVM_SHUT_DOWN, "shutDown env=" + env},
      {JVMPI_EVENT_MONITOR_CONTENDED_ENTER,
       "cpu.contendedEnter raw=0 env=" + env + " thread=" + env + " monitor=" + object + " owner=0 flag=0"},
      {JVMPI_EVENT_MONITOR_CONTENDED_ENTERED,
       "cpu.contendedEntered raw=0 env=" + env + " thread=" + env + " monitor=" + object},
      {JVMPI_EVENT_MONITOR_DUMP, "cpu.monitorDump"},
  };
  for (const Case& c : cases) {
    JVMPI_Event event = eventOf(c.type);
    // Filled in for every case to keep the loop simple; of the expected lines, those of the
    // contended events show it.
    event.u.monitor.object = static_cast<jobjectID>(OBJECT);
    // Comparing with a list of one line also fails when an event is delivered twice or to a second
    // handler.
    EXPECT_EQ(dispatch(event), Calls{c.expected}) << "event " << c.type;
  }
}

TEST(EventDispatch, WaitsPassTheObjectButNotTheTimeout) {
  JVMPI_Event wait = eventOf(JVMPI_EVENT_MONITOR_WAIT);
  wait.u.monitor_wait.object = static_cast<jobjectID>(OBJECT);
  // A value that would show up if it were passed on; the expected line has flag=0 and no 250.
  wait.u.monitor_wait.timeout = 250;
  EXPECT_EQ(dispatch(wait), Calls{"cpu.wait env=" + id(ENV) + " thread=" + id(ENV) + " monitor=" + id(OBJECT) +
                                  " flag=0"});
  JVMPI_Event waited = eventOf(JVMPI_EVENT_MONITOR_WAITED);
  waited.u.monitor_wait.object = static_cast<jobjectID>(OBJECT);
  EXPECT_EQ(dispatch(waited),
            Calls{"cpu.waited env=" + id(ENV) + " thread=" + id(ENV) + " monitor=" + id(OBJECT)});
}

TEST(EventDispatch, AllocationsCarryTheTypeCodeAndTheClassRecord) {
  // Pairs the kind reported by the VM with the type code the heap part expects. The codes are the
  // agent's own: JVMPI_INT, for example, becomes 8. The last four rows are kinds without a code,
  // two in gaps between the constants and two outside their range, and all give 0.
  const struct {
    jint kind;
    int typeCode;
  } kinds[] = {{JVMPI_NORMAL_OBJECT, 2}, {JVMPI_CLASS, 3},  {JVMPI_BOOLEAN, 4}, {JVMPI_BYTE, 5},
               {JVMPI_CHAR, 6},          {JVMPI_SHORT, 7},  {JVMPI_INT, 8},     {JVMPI_LONG, 9},
               {JVMPI_FLOAT, 10},        {JVMPI_DOUBLE, 11}, {1, 0},            {3, 0},
               {12, 0},                  {-1, 0}};
  for (const auto& k : kinds) {
    JVMPI_Event event = eventOf(JVMPI_EVENT_OBJECT_ALLOC);
    event.u.obj_alloc.class_id = static_cast<jobjectID>(KNOWN_CLASS);
    // Despite its name the field holds the kind of object, not a yes or no.
    event.u.obj_alloc.is_array = k.kind;
    event.u.obj_alloc.size = 24;
    event.u.obj_alloc.obj_id = static_cast<jobjectID>(OBJECT);
    EXPECT_EQ(dispatch(event), Calls{"heap.alloc env=" + id(ENV) + " object=" + id(OBJECT) + " size=24 type=" +
                                     std::to_string(k.typeCode) + " class=" + id(KNOWN_CLASS_DATA)})
        << "kind " << k.kind;
  }
  JVMPI_Event unknown = eventOf(JVMPI_EVENT_OBJECT_ALLOC);
  // An id the class registry does not know. The allocation must still be reported, with its size
  // and type code and a null class record, and not be dropped.
  unknown.u.obj_alloc.class_id = reinterpret_cast<jobjectID>(0x5999);
  unknown.u.obj_alloc.is_array = JVMPI_INT;
  unknown.u.obj_alloc.size = 40;
  unknown.u.obj_alloc.obj_id = static_cast<jobjectID>(OBJECT);
  EXPECT_EQ(dispatch(unknown),
            Calls{"heap.alloc env=" + id(ENV) + " object=" + id(OBJECT) + " size=40 type=8 class=0"});
}

TEST(EventDispatch, FreesAndMovesReachTheirMaps) {
  JVMPI_Event free = eventOf(JVMPI_EVENT_OBJECT_FREE);
  free.u.obj_free.obj_id = static_cast<jobjectID>(OBJECT);
  EXPECT_EQ(dispatch(free), Calls{"heap.free " + id(OBJECT)});
  JVMPI_Event move = eventOf(JVMPI_EVENT_OBJECT_MOVE);
  move.u.obj_move.obj_id = static_cast<jobjectID>(OBJECT);
  move.u.obj_move.new_obj_id = reinterpret_cast<jobjectID>(0x300);
  const std::string moved = id(OBJECT) + "->" + id(reinterpret_cast<void*>(0x300));
  // Heap table, then the class registry, then the CPU part's monitor map.
  EXPECT_EQ(dispatch(move), (Calls{"heap.move " + moved, "move " + moved, "move " + moved}));
}

TEST(EventDispatch, TheRequestedFlagIsStrippedAndPassedOnlyToClassLoad) {
  JVMPI_Event load = eventOf(JVMPI_EVENT_CLASS_LOAD | JVMPI_REQUESTED_EVENT);
  EXPECT_EQ(dispatch(load), Calls{"classes.load requested=1 type=42"});
  // Goes around the helper, which would hide the change in its copy. load still carries the flag
  // here, because the dispatch above worked on a copy too.
  JVMPI_Event* record = &load;
  Calls calls;
  Recorder recorder{&calls};
  Targets targets{&recorder};
  EventDispatch::dispatch(targets, record);
  EXPECT_EQ(record->event_type, JVMPI_EVENT_CLASS_LOAD);  // cleared in the record itself

  // Other handlers have no parameter for the flag, so a requested thread start must look just like
  // an ordinary one.
  JVMPI_Event start = eventOf(JVMPI_EVENT_THREAD_START | JVMPI_REQUESTED_EVENT);
  EXPECT_EQ(dispatch(start), Calls{"cpu.threadStart"});
}

TEST(EventDispatch, TheAgentsOwnRawMonitorsAreLeftOut) {
  for (jint type : {JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER, JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED}) {
    JVMPI_Event own = eventOf(type);
    // Contention on the monitors the agent itself uses would otherwise turn up in the profile of
    // the application.
    own.u.raw_monitor.id = AGENT_MONITOR;
    EXPECT_TRUE(dispatch(own).empty()) << type;
  }
  JVMPI_Event enter = eventOf(JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER);
  // Any id other than AGENT_MONITOR counts as the application's. The event then takes the same
  // handler as an object monitor, told apart by raw=1.
  enter.u.raw_monitor.id = reinterpret_cast<JVMPI_RawMonitor>(0x7100);
  const std::string monitor = id(reinterpret_cast<void*>(0x7100));
  EXPECT_EQ(dispatch(enter), Calls{"cpu.contendedEnter raw=1 env=" + id(ENV) + " thread=" + id(ENV) +
                                   " monitor=" + monitor + " owner=0 flag=0"});
  JVMPI_Event entered = eventOf(JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED);
  entered.u.raw_monitor.id = reinterpret_cast<JVMPI_RawMonitor>(0x7100);
  EXPECT_EQ(dispatch(entered), Calls{"cpu.contendedEntered raw=1 env=" + id(ENV) + " thread=" + id(ENV) +
                                     " monitor=" + monitor});
}

TEST(EventDispatch, OtherCodesAreIgnored) {
  // Each code must produce an empty list, so there is no fallback handler. Codes that gain a
  // handler have to leave this list and join the tests above.
  for (jint type : {7, 8, 9, 36, 38, 39, 40, 41, 44, 45, 48, 49, 50, 53, 56, 60, 61, 62, 0, 10, 32}) {
    EXPECT_TRUE(dispatch(eventOf(type)).empty()) << type;
  }
}

TEST(EventDispatch, EventsBeforeThePartsExistAreDropped) {
  for (jint type : {JVMPI_EVENT_METHOD_ENTRY, JVMPI_EVENT_OBJECT_ALLOC, JVMPI_EVENT_CLASS_LOAD,
                    JVMPI_EVENT_HEAP_DUMP, JVMPI_EVENT_MONITOR_WAIT, JVMPI_EVENT_OBJECT_MOVE}) {
    // With partsPresent false the accessors return null, so the dispatcher has to test each part
    // before it calls it. The move event matters most here, as it goes to three parts.
    EXPECT_TRUE(dispatch(eventOf(type), false).empty()) << type;
  }
  // The end of VM initialisation must get through even without parts, because it is handled by the
  // targets object.
  EXPECT_EQ(dispatch(eventOf(JVMPI_EVENT_JVM_INIT_DONE), false), Calls{"initDone"});
}

}  // namespace
