/*
 * The Java VM profiler interface, version 1: the services a VM offers a
 * profiling agent and the events it reports to it. No VM we build against
 * ships these declarations, so they are written here, laid out as version 1
 * was published, so that the agent also loads into a VM that offers it.
 *
 * The agent obtains the interface from the JavaVM:
 *   JVMPI_Interface* jvmpi;
 *   vm->GetEnv((void**)&jvmpi, JVMPI_VERSION_1);   // JNI_OK when present
 * and stores its event callback in jvmpi->NotifyEvent.
 */
#ifndef KELMORANT_PLATFORM_JVMPI_H
#define KELMORANT_PLATFORM_JVMPI_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JVMPI_VERSION_1 ((jint)0x10000001)

/* Set in event_type when the agent asked for the event with RequestEvent. */
#define JVMPI_REQUESTED_EVENT ((jint)0x10000000)

/* Results of EnableEvent, DisableEvent, RequestEvent and CreateSystemThread. */
#define JVMPI_SUCCESS ((jint)0)
#define JVMPI_NOT_AVAILABLE ((jint)1)
#define JVMPI_FAIL ((jint)-1)

/* Priorities of CreateSystemThread. */
#define JVMPI_MINIMUM_PRIORITY 1
#define JVMPI_NORMAL_PRIORITY 5
#define JVMPI_MAXIMUM_PRIORITY 10

/* Event numbers. */
#define JVMPI_EVENT_METHOD_ENTRY ((jint)1)
#define JVMPI_EVENT_METHOD_ENTRY2 ((jint)2)
#define JVMPI_EVENT_METHOD_EXIT ((jint)3)
#define JVMPI_EVENT_OBJECT_ALLOC ((jint)4)
#define JVMPI_EVENT_OBJECT_FREE ((jint)5)
#define JVMPI_EVENT_OBJECT_MOVE ((jint)6)
#define JVMPI_EVENT_COMPILED_METHOD_LOAD ((jint)7)
#define JVMPI_EVENT_COMPILED_METHOD_UNLOAD ((jint)8)
#define JVMPI_EVENT_INSTRUCTION_START ((jint)9)
#define JVMPI_EVENT_THREAD_START ((jint)33)
#define JVMPI_EVENT_THREAD_END ((jint)34)
#define JVMPI_EVENT_CLASS_LOAD_HOOK ((jint)35)
#define JVMPI_EVENT_HEAP_DUMP ((jint)37)
#define JVMPI_EVENT_JNI_GLOBALREF_ALLOC ((jint)38)
#define JVMPI_EVENT_JNI_GLOBALREF_FREE ((jint)39)
#define JVMPI_EVENT_JNI_WEAK_GLOBALREF_ALLOC ((jint)40)
#define JVMPI_EVENT_JNI_WEAK_GLOBALREF_FREE ((jint)41)
#define JVMPI_EVENT_CLASS_LOAD ((jint)42)
#define JVMPI_EVENT_CLASS_UNLOAD ((jint)43)
#define JVMPI_EVENT_DATA_DUMP_REQUEST ((jint)44)
#define JVMPI_EVENT_DATA_RESET_REQUEST ((jint)45)
#define JVMPI_EVENT_JVM_INIT_DONE ((jint)46)
#define JVMPI_EVENT_JVM_SHUT_DOWN ((jint)47)
#define JVMPI_EVENT_ARENA_NEW ((jint)48)
#define JVMPI_EVENT_ARENA_DELETE ((jint)49)
#define JVMPI_EVENT_OBJECT_DUMP ((jint)50)
#define JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER ((jint)51)
#define JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED ((jint)52)
#define JVMPI_EVENT_RAW_MONITOR_CONTENDED_EXIT ((jint)53)
#define JVMPI_EVENT_MONITOR_CONTENDED_ENTER ((jint)54)
#define JVMPI_EVENT_MONITOR_CONTENDED_ENTERED ((jint)55)
#define JVMPI_EVENT_MONITOR_CONTENDED_EXIT ((jint)56)
#define JVMPI_EVENT_MONITOR_WAIT ((jint)57)
#define JVMPI_EVENT_MONITOR_WAITED ((jint)58)
#define JVMPI_EVENT_MONITOR_DUMP ((jint)59)
#define JVMPI_EVENT_GC_START ((jint)60)
#define JVMPI_EVENT_GC_FINISH ((jint)61)

/* Thread status of GetThreadStatus: one state, possibly with flags. */
#define JVMPI_THREAD_RUNNABLE 1
#define JVMPI_THREAD_MONITOR_WAIT 2
#define JVMPI_THREAD_CONDVAR_WAIT 3
#define JVMPI_THREAD_SUSPENDED 0x8000
#define JVMPI_THREAD_INTERRUPTED 0x4000

/* Object kinds (is_array of OBJECT_ALLOC); the same numbers are the basic
 * types of values in the heap dump, where 2 stands for any object reference. */
#define JVMPI_NORMAL_OBJECT 0
#define JVMPI_CLASS 2
#define JVMPI_BOOLEAN 4
#define JVMPI_CHAR 5
#define JVMPI_FLOAT 6
#define JVMPI_DOUBLE 7
#define JVMPI_BYTE 8
#define JVMPI_SHORT 9
#define JVMPI_INT 10
#define JVMPI_LONG 11

/* Heap-dump levels, the argument of RequestEvent(HEAP_DUMP). */
#define JVMPI_DUMP_LEVEL_0 0
#define JVMPI_DUMP_LEVEL_1 1
#define JVMPI_DUMP_LEVEL_2 2

/*
 * Heap-dump buffer (HEAP_DUMP, begin to end). IDs (object, class and thread
 * identities, JNI environments) are 8 bytes in the host's byte order; u2 and
 * u4 counts and primitive values are big-endian; u1 is one byte. Values are
 * as wide as their basic type: object 8, boolean and byte 1, char and short 2,
 * int and float 4, long and double 8.
 *
 * Level 0: one record per object: u1 object kind (JVMPI_NORMAL_OBJECT,
 * JVMPI_CLASS for object arrays, a primitive kind for primitive arrays), ID
 * object. Class objects are normal objects here.
 *
 * Levels 1 and 2: records, each a u1 tag and its data:
 *   JVMPI_GC_CLASS_DUMP: ID class, ID super class, ID class loader, ID
 *     signers, ID protection domain, ID class name, ID reserved, u4 instance
 *     size, one ID per interface (as many as CLASS_LOAD reported), u2
 *     constant-pool count, per entry u2 index, u1 basic type and the value,
 *     then the static field values in CLASS_LOAD's order (level 1: only the
 *     object-typed ones).
 *   JVMPI_GC_INSTANCE_DUMP: ID object, ID class, u4 byte count, the instance
 *     field values (level 1: only the object-typed ones).
 *   JVMPI_GC_OBJ_ARRAY_DUMP: ID array, u4 element count n, ID element class,
 *     n IDs.
 *   JVMPI_GC_PRIM_ARRAY_DUMP: ID array, u4 element count n, u1 element basic
 *     type, then (level 2 only) the n values.
 *   any root tag below: ID object, then the root's data:
 *     JVMPI_GC_ROOT_UNKNOWN, _STICKY_CLASS, _MONITOR_USED: nothing;
 *     JVMPI_GC_ROOT_JNI_GLOBAL: ID of the global reference;
 *     JVMPI_GC_ROOT_JNI_LOCAL, _JAVA_FRAME: ID JNI environment, u4 frame depth;
 *     JVMPI_GC_ROOT_NATIVE_STACK, _THREAD_BLOCK: ID JNI environment;
 *     JVMPI_GC_ROOT_THREAD_OBJ: ID JNI environment of the thread.
 */
#define JVMPI_GC_ROOT_UNKNOWN 0xff
#define JVMPI_GC_ROOT_JNI_GLOBAL 0x01
#define JVMPI_GC_ROOT_JNI_LOCAL 0x02
#define JVMPI_GC_ROOT_JAVA_FRAME 0x03
#define JVMPI_GC_ROOT_NATIVE_STACK 0x04
#define JVMPI_GC_ROOT_STICKY_CLASS 0x05
#define JVMPI_GC_ROOT_THREAD_BLOCK 0x06
#define JVMPI_GC_ROOT_MONITOR_USED 0x07
#define JVMPI_GC_ROOT_THREAD_OBJ 0x08
#define JVMPI_GC_CLASS_DUMP 0x20
#define JVMPI_GC_INSTANCE_DUMP 0x21
#define JVMPI_GC_OBJ_ARRAY_DUMP 0x22
#define JVMPI_GC_PRIM_ARRAY_DUMP 0x23

/*
 * Monitor-dump buffer (MONITOR_DUMP, begin to end), same encodings: records
 * of u1 kind; for JVMPI_MONITOR_RAW the ID of the monitor's name (a char*);
 * ID monitor (the object, or the JVMPI_RawMonitor); ID owner (its thread's
 * JNI environment, 0 for none); u4 entry count of the owner; u4 n, n IDs of
 * the threads waiting to enter; u4 m, m IDs of the threads waiting to be
 * notified.
 */
#define JVMPI_MONITOR_JAVA 0x01
#define JVMPI_MONITOR_RAW 0x02

/* Identity of an object in the VM; opaque, valid until the object moves. */
struct _jobjectID;
typedef struct _jobjectID* jobjectID;

/* Handle of a raw monitor; opaque. */
struct _JVMPI_RawMonitor;
typedef struct _JVMPI_RawMonitor* JVMPI_RawMonitor;

typedef struct {
  char* method_name;
  char* method_signature;
  jint start_lineno;
  jint end_lineno;
  jmethodID method_id;
} JVMPI_Method;

typedef struct {
  char* field_name;
  char* field_signature;
} JVMPI_Field;

typedef struct {
  jint lineno;
  jmethodID method_id;
} JVMPI_CallFrame;

/* GetCallTrace fills frames (innermost first) and num_frames for env_id. */
typedef struct {
  JNIEnv* env_id;
  jint num_frames;
  JVMPI_CallFrame* frames;
} JVMPI_CallTrace;

/* Argument of RequestEvent(JVMPI_EVENT_HEAP_DUMP). */
typedef struct {
  jint heap_dump_level;
} JVMPI_HeapDumpArg;

typedef struct {
  jint event_type; /* may carry JVMPI_REQUESTED_EVENT */
  JNIEnv* env_id;  /* the thread the event concerns */
  union {
    struct {
      jmethodID method_id;
    } method; /* METHOD_ENTRY, METHOD_EXIT */

    struct {
      jmethodID method_id;
      jobjectID obj_id; /* the receiver; null for a static method */
    } method_entry2;

    struct {
      jint arena_id;
      jobjectID class_id; /* null for primitive arrays */
      jint is_array;      /* an object kind */
      jint size;          /* bytes */
      jobjectID obj_id;
    } obj_alloc;

    struct {
      jobjectID obj_id;
    } obj_free;

    struct {
      jint arena_id;
      jobjectID obj_id;
      jint new_arena_id;
      jobjectID new_obj_id;
    } obj_move;

    struct {
      char* thread_name;
      char* group_name;
      char* parent_name;
      jobjectID thread_id;
      JNIEnv* thread_env_id;
    } thread_start;

    struct {
      char* class_name; /* internal form, "java/lang/String" */
      char* source_name;
      jint num_interfaces;
      jint num_methods;
      JVMPI_Method* methods;
      jint num_static_fields;
      JVMPI_Field* statics;
      jint num_instance_fields;
      JVMPI_Field* instances;
      jobjectID class_id;
    } class_load;

    struct {
      jobjectID class_id;
    } class_unload;

    /* The agent leaves new_class_data equal to class_data to keep the class
     * unchanged, or points it at new bytes obtained from malloc_f. */
    struct {
      unsigned char* class_data;
      jint class_data_len;
      unsigned char* new_class_data;
      jint new_class_data_len;
      void* (*malloc_f)(unsigned int);
    } class_load_hook;

    /* begin and end are valid only during the event. */
    struct {
      jint dump_level;
      char* begin;
      char* end;
      jint num_traces;
      JVMPI_CallTrace* traces;
    } heap_dump;

    struct {
      char* name;
      JVMPI_RawMonitor id;
    } raw_monitor;

    struct {
      jobjectID object;
    } monitor;

    struct {
      jobjectID object;
      jlong timeout; /* MONITOR_WAIT: the timeout in ms; MONITOR_WAITED: ms waited */
    } monitor_wait;

    struct {
      char* begin;
      char* end;
      jint num_traces;
      JVMPI_CallTrace* traces;
      jint* threads_status; /* one per trace */
    } monitor_dump;
  } u;
} JVMPI_Event;

typedef struct {
  jint version;

  /* Set by the agent: the VM calls it for every enabled or requested event. */
  void (*NotifyEvent)(JVMPI_Event* event);

  jint (*EnableEvent)(jint event_type, void* arg);
  jint (*DisableEvent)(jint event_type, void* arg);
  /* Requested events are delivered on the calling thread before it returns. */
  jint (*RequestEvent)(jint event_type, void* arg);

  void (*GetCallTrace)(JVMPI_CallTrace* trace, jint depth);

  void (*ProfilerExit)(jint exit_code);

  /* Raw monitors are re-entrant; each call creates a new monitor. */
  JVMPI_RawMonitor (*RawMonitorCreate)(char* lock_name);
  void (*RawMonitorEnter)(JVMPI_RawMonitor lock_id);
  void (*RawMonitorExit)(JVMPI_RawMonitor lock_id);
  void (*RawMonitorWait)(JVMPI_RawMonitor lock_id, jlong ms);
  void (*RawMonitorNotifyAll)(JVMPI_RawMonitor lock_id);
  void (*RawMonitorDestroy)(JVMPI_RawMonitor lock_id);

  /* Nanoseconds. */
  jlong (*GetCurrentThreadCpuTime)(void);
  void (*SuspendThread)(JNIEnv* env);
  void (*ResumeThread)(JNIEnv* env);
  jint (*GetThreadStatus)(JNIEnv* env);
  jboolean (*ThreadHasRun)(JNIEnv* env);
  jint (*CreateSystemThread)(char* name, jint priority, void (*f)(void*));

  void (*SetThreadLocalStorage)(JNIEnv* env_id, void* ptr);
  void* (*GetThreadLocalStorage)(JNIEnv* env_id);

  /* DisableGC and EnableGC nest. */
  void (*DisableGC)(void);
  void (*EnableGC)(void);
  void (*RunGC)(void);

  jobjectID (*GetThreadObject)(JNIEnv* env);
  jobjectID (*GetMethodClass)(jmethodID mid);

  jobject (*jobjectID2jobject)(jobjectID jid);
  jobjectID (*jobject2jobjectID)(jobject jobj);

  void (*SuspendThreadList)(jint reqCount, JNIEnv** reqList, jint* results);
  void (*ResumeThreadList)(jint reqCount, JNIEnv** reqList, jint* results);
} JVMPI_Interface;

#ifdef __cplusplus
}
#endif

#endif /* KELMORANT_PLATFORM_JVMPI_H */
