#ifndef KELMORANT_SHARED_EVENTDISPATCH_H
#define KELMORANT_SHARED_EVENTDISPATCH_H

#include "platform/jvmpi.h"

// The routing of the VM's events to the session parts, written once over a
// target type so that the live session and tests route alike. The targets
// offer cpu(), heap(), classes() and heapdump() (null while a part is
// absent), classData(jobjectID), isMyMonitor(JVMPI_RawMonitor), initDone()
// and shutDown(JNIEnv*).
namespace EventDispatch {

// The agent's type code of an allocation's object kind (JVMPI is_array):
// object 2, object array 3, boolean 4, byte 5, char 6, short 7, int 8,
// long 9, float 10, double 11; 0 for any other kind.
inline int typeCodeOf(jint isArray) {
  switch (isArray) {
    case JVMPI_NORMAL_OBJECT: return 2;
    case JVMPI_CLASS: return 3;
    case JVMPI_BOOLEAN: return 4;
    case JVMPI_BYTE: return 5;
    case JVMPI_CHAR: return 6;
    case JVMPI_SHORT: return 7;
    case JVMPI_INT: return 8;
    case JVMPI_LONG: return 9;
    case JVMPI_FLOAT: return 10;
    case JVMPI_DOUBLE: return 11;
    default: return 0;
  }
}

// Strips the requested-event flag from the record (passing it on only to
// CLASS_LOAD) and hands the event to its part; codes above MONITOR_DUMP and
// codes without a handler are ignored. Contention on the agent's own raw
// monitors is dropped.
template <class Targets>
void dispatch(Targets& t, JVMPI_Event* event) {
  bool requested = false;
  if ((event->event_type & JVMPI_REQUESTED_EVENT) != 0) {
    event->event_type &= ~JVMPI_REQUESTED_EVENT;
    requested = true;
  }
  const jint code = event->event_type;
  if (code > JVMPI_EVENT_MONITOR_DUMP) {
    return;
  }
  auto* cpu = t.cpu();
  auto* heap = t.heap();
  auto* classes = t.classes();
  JNIEnv* env = event->env_id;
  switch (code) {
    case JVMPI_EVENT_METHOD_ENTRY:
      if (cpu) cpu->handleMethodEntry(event);
      break;
    case JVMPI_EVENT_METHOD_ENTRY2:
      if (cpu) cpu->handleMethodEntry2(event);
      break;
    case JVMPI_EVENT_METHOD_EXIT:
      if (cpu) cpu->handleMethodExit(event);
      break;
    case JVMPI_EVENT_OBJECT_ALLOC:
      if (heap) {
        jobjectID classId = event->u.obj_alloc.class_id;
        heap->handleObjectAlloc(env, event->u.obj_alloc.obj_id, event->u.obj_alloc.size,
                                typeCodeOf(event->u.obj_alloc.is_array),
                                classId != nullptr ? t.classData(classId) : nullptr);
      }
      break;
    case JVMPI_EVENT_OBJECT_FREE:
      if (heap) heap->handleObjectFree(reinterpret_cast<long long>(event->u.obj_free.obj_id));
      break;
    case JVMPI_EVENT_OBJECT_MOVE:
      // The three identity maps are re-keyed without an internal monitor.
      if (heap) heap->handleObjectMove(event->u.obj_move.obj_id, event->u.obj_move.new_obj_id);
      if (classes) classes->handleObjectMove(event);
      if (cpu) cpu->handleObjectMove(event);
      break;
    case JVMPI_EVENT_THREAD_START:
      if (cpu) cpu->handleThreadStart(event);
      break;
    case JVMPI_EVENT_THREAD_END:
      if (cpu) cpu->handleThreadEnd(event);
      break;
    case JVMPI_EVENT_CLASS_LOAD_HOOK:
      if (classes) classes->handleClassLoadHook(event);
      break;
    case JVMPI_EVENT_HEAP_DUMP:
      if (auto* heapdump = t.heapdump()) heapdump->handleHeapDump(event);
      break;
    case JVMPI_EVENT_CLASS_LOAD:
      if (classes) classes->handleClassLoad(event, requested);
      break;
    case JVMPI_EVENT_CLASS_UNLOAD:
      if (classes) classes->handleClassUnload(event);
      break;
    case JVMPI_EVENT_JVM_INIT_DONE:
      t.initDone();
      break;
    case JVMPI_EVENT_JVM_SHUT_DOWN:
      t.shutDown(env);
      break;
    case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER:
      if (cpu && !t.isMyMonitor(event->u.raw_monitor.id)) {
        cpu->handleMonitorContendedEnter(true, env, env, event->u.raw_monitor.id, nullptr, false);
      }
      break;
    case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED:
      if (cpu && !t.isMyMonitor(event->u.raw_monitor.id)) {
        cpu->handleMonitorContendedEntered(true, env, env, event->u.raw_monitor.id);
      }
      break;
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTER:
      if (cpu) cpu->handleMonitorContendedEnter(false, env, env, event->u.monitor.object, nullptr, false);
      break;
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTERED:
      if (cpu) cpu->handleMonitorContendedEntered(false, env, env, event->u.monitor.object);
      break;
    case JVMPI_EVENT_MONITOR_WAIT:
      // The timeout is not passed on.
      if (cpu) cpu->handleMonitorWait(env, env, event->u.monitor_wait.object, false);
      break;
    case JVMPI_EVENT_MONITOR_WAITED:
      if (cpu) cpu->handleMonitorWaited(env, env, event->u.monitor_wait.object);
      break;
    case JVMPI_EVENT_MONITOR_DUMP:
      if (cpu) cpu->handleMonitorDump(event);
      break;
    default:
      break;
  }
}

}  // namespace EventDispatch

#endif
