#ifndef KELMORANT_SHARED_LIVECLASSPROFILINGSESSION_H
#define KELMORANT_SHARED_LIVECLASSPROFILINGSESSION_H

#include <jni.h>

#include <vector>

#include "platform/jvmpi.h"
#include "shared/ClassProfilingSession.h"
#include "shared/DataWriter.h"

class ClassData;
class DataWriter;
class MethodDesc;
class SessionConfig;

// The class part of the running agent: it handles the VM's class events,
// resolves method ids to records and applies configuration changes to the
// filters and to the instrumentation's method lists. Its static state lives
// in LiveClassProfilingHelper. Built once at start-up and kept to the end of
// the process.
class LiveClassProfilingSession : public ClassProfilingSession {
 public:
  // Publishes itself (LiveClassProfilingHelper, Instrumenter) and registers
  // the two pseudo classes.
  LiveClassProfilingSession(ProfilingSession* session, JNIEnv* env);
  // Unpublishes itself and forgets the maps' entries into its records; the
  // process-wide pseudo classes stay.
  ~LiveClassProfilingSession() override;

  // Registration: the load time, and for ordinary classes the class and
  // package pseudo records.
  void addClassData(ClassData* classData, JNIEnv* env) override;
  // Registration: the record's policy, and the special methods remembered.
  void addMethodDesc(MethodDesc* methodDesc, JNIEnv* env) override;

  // VM class events, on the thread that reports them. `requested`: the agent
  // asked for this CLASS_LOAD itself, to resolve a method id; then the
  // class's method ids not mapped yet get records.
  void handleClassLoad(JVMPI_Event* event, bool requested);
  void handleClassUnload(JVMPI_Event* event);
  // Hands the class bytes to the class-load driver under the class monitor;
  // new bytes, when the driver made any, come from the event's allocator.
  void handleClassLoadHook(JVMPI_Event* event);
  // Re-keys the class identity map when a class object moves; no lock.
  void handleObjectMove(JVMPI_Event* event);

  // The record of a method id: from the identity map without a lock, else by
  // asking the VM for the method's class and requesting its CLASS_LOAD
  // (with garbage collection disabled while the VM names the class). Null
  // when neither works; an id that stays unresolved is not asked for again
  // until the next class load or unload. `registerMissing` has no effect.
  MethodDesc* getMethodDesc(jmethodID methodId, JNIEnv* env, bool registerMissing);

  // The pseudo record of a probe or annotation name, created on first use.
  MethodDesc* getAnnotationMethodDesc(const char* name, JNIEnv* env);

  // Installs a new class filter list and recounts the telemetry counters.
  // The replaced lists are freed unless kept as the previous
  // instrumentation settings (`release` asks for it explicitly).
  void setFilters(std::vector<char*>& filters, bool inclusive, JNIEnv* env, bool release);
  // Applies a new session configuration against the previous one (null for
  // none): filters, and the instrumentation's invocation and exceptional
  // methods when they changed; with a writer, appends the set-parameters
  // reply (u4 0, u1 0, u1 1).
  void updateConfig(SessionConfig* previous, SessionConfig* next, DataWriter* writer, JNIEnv* env);
  // Keeps the previous dynamic-instrumentation settings.
  void saveFiltersAndIgnored(SessionConfig* previous, SessionConfig* next);

 private:
  // Counts every class from a class load that is still loaded as filtered
  // or unfiltered. Requires the class monitor.
  void recountTelemetry();
  // Remembers a method id that stayed unresolved.
  void rememberUnresolved(jmethodID methodId, JNIEnv* env);
  void rebuildInstrumentedMethods(SessionConfig* next);
};

#endif
