/*
 * Keeps the registry of loaded classes and their method records, fed by the VM's events, and
 * installs the filter settings that decide what is instrumented. Load events create or refresh a
 * class record, and requested ones also map method ids to method records. getMethodDesc reads that
 * map without a lock and, on a miss, asks the VM for a load event, which comes back through
 * handleClassLoad on the same thread. Registry changes run under the class monitor, which is
 * entered again by nested calls and must therefore be re-entrant. New settings come in through
 * updateConfig, which saves the old filters before replacing them.
 */
#include "shared/LiveClassProfilingSession.h"

#include <cstring>

#include "shared/AgentSwitches.h"
#include "shared/AnnotationInstrumentation.h"
#include "shared/AnnotationMethodAndClass.h"
#include "shared/ClassData.h"
#include "shared/Counter.h"
#include "shared/FilterConfig.h"
#include "shared/Instrumenter.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MessageUtil.h"
#include "shared/MethodDesc.h"
#include "shared/MethodPolicy.h"
#include "shared/SessionConfig.h"

namespace {

typedef LiveClassProfilingHelper Helper;
typedef SessionConfig::MethodKey MethodKey;

// Compared both with the session's call tree collection method and with a config's
// instrumentationType.
const int DYNAMIC_INSTRUMENTATION = 1;
const int ESTIMATED_CPU_TIME = 2;
// The MethodDesc constructor calls below pass its length as a literal 3, so the text and those
// calls must change together.
const char* const PSEUDO_SIGNATURE = "()V";

int textLength(const char* text) { return static_cast<int>(std::strlen(text)); }

// A null signature matches every overload, which is how any Object constructor is accepted. A
// record without a class or a method name matches nothing.
bool isMethod(const MethodDesc* methodDesc, const char* className, const char* name,
              const char* signature) {
  const ClassData* owner = methodDesc->classData;
  return owner != nullptr && owner->className != nullptr && methodDesc->methodName != nullptr &&
         std::strcmp(owner->className, className) == 0 &&
         std::strcmp(methodDesc->methodName, name) == 0 &&
         (signature == nullptr ||
          (methodDesc->methodSignature != nullptr &&
           std::strcmp(methodDesc->methodSignature, signature) == 0));
}

// The caller's filter arrays once taken over as the previous settings.
bool keptAsPrevious(char** filters) {
  // Compares pointers, not texts, because saveFiltersAndIgnored takes over the very arrays that
  // are installed. A null array is not treated as kept.
  return filters != nullptr && filters == Helper::prevInstrFilteredPackages;
}

void freeIgnoredMethods() {
  HashMap<MethodKey, MethodKey>* map = Helper::prevInstrIgnoredMethods;
  HMIterator<MethodKey, MethodKey>* iterator = map->getHMIterator();
  // The keys are collected first and freed after clear, so the map is not walked or emptied while
  // its entries point to freed memory. Key and value are one object, hence a single delete for
  // each entry.
  std::vector<MethodKey*> keys;
  while (iterator->hasNext()) keys.push_back(iterator->nextHMEntry()->getKey());
  delete iterator;
  map->clear();
  for (MethodKey* key : keys) {
    key->free();
    delete key;
  }
}

}  // namespace

// The session must really be a LiveProfilingSession, since the static_cast below does not check
// it.
LiveClassProfilingSession::LiveClassProfilingSession(ProfilingSession* session, JNIEnv* env)
    : ClassProfilingSession(session) {
  Helper::liveClassProfilingSession = this;
  Instrumenter::liveClassProfilingSession = this;
  Instrumenter::liveProfilingSession = static_cast<LiveProfilingSession*>(session);
  addClassData(Helper::annotationClassData, env);
  addClassData(Helper::cumulationClassData, env);
}

LiveClassProfilingSession::~LiveClassProfilingSession() {
  // The pseudo classes belong to the process, not to this registry.
  std::vector<ClassData*> own;
  // The base class destructor runs after this one, so the shared pseudo classes are taken out of
  // the list before it can see them.
  for (ClassData* classData : classDataList) {
    if (classData != Helper::annotationClassData && classData != Helper::cumulationClassData) {
      own.push_back(classData);
    }
  }
  classDataList.swap(own);
  // The static pointers are cleared only if they still refer to this registry; a newer one may
  // have replaced them in its constructor.
  if (Helper::liveClassProfilingSession == this) Helper::forgetRegistry();
  if (Instrumenter::liveClassProfilingSession == this) {
    Instrumenter::liveClassProfilingSession = nullptr;
    Instrumenter::liveProfilingSession = nullptr;
  }
}

void LiveClassProfilingSession::addClassData(ClassData* classData, JNIEnv* env) {
  _session->enterMonitor(CLASS_MONITOR, env);
  ClassProfilingSession::addClassData(classData, env);
  // The first clock reading fixes the agent's time origin; this registry's
  // pseudo classes take it at start-up.
  const long long now = Counter::getUsec();
  // Microseconds become milliseconds, so a reading of 2500000 is stored as 2500. A negative
  // reading is stored as 0, as the cast to unsigned would turn it into a huge time.
  classData->loadTime = now < 0 ? 0 : static_cast<unsigned int>(now / 1000);
  if (!classData->isPseudoClass()) {
    const char* name = classData->className;
    // An ordinary class also gets a record of its own, filed as a method of the cumulation pseudo
    // class and named after the class. Pseudo classes skip this, which also means that adding the
    // cumulation class does not create a record for itself.
    MethodDesc* classRecord = new MethodDesc(Helper::cumulationClassData, name, textLength(name),
                                             PSEUDO_SIGNATURE, 3, this, name);
    classData->classMethodDesc = classRecord;
    addMethodDesc(classRecord, env);
    classData->packageMethodDesc = Helper::getPackageMethodDesc(classData, env);
  }
  _session->exitMonitor(CLASS_MONITOR, env);
}

void LiveClassProfilingSession::addMethodDesc(MethodDesc* methodDesc, JNIEnv* env) {
  if (methodDesc == nullptr) return;
  _session->enterMonitor(CLASS_MONITOR, env);
  ClassProfilingSession::addMethodDesc(methodDesc, env);
  MethodPolicy::updatePolicy(methodDesc, env);
  // Once all three records are known, this test spares later methods the name comparisons. Within
  // the chain the first match is kept, so a second Object constructor or a reloaded class does not
  // replace it.
  if (Helper::sleepMethodDesc == nullptr || Helper::waitMethodDesc == nullptr ||
      Helper::objectInitMethodDesc == nullptr) {
    if (Helper::sleepMethodDesc == nullptr &&
        isMethod(methodDesc, "java.lang.Thread", "sleep", "(J)V")) {
      Helper::sleepMethodDesc = methodDesc;
    } else if (Helper::waitMethodDesc == nullptr &&
               isMethod(methodDesc, "java.lang.Object", "wait", "(J)V")) {
      Helper::waitMethodDesc = methodDesc;
    } else if (Helper::objectInitMethodDesc == nullptr &&
               isMethod(methodDesc, "java.lang.Object", "<init>", nullptr)) {
      Helper::objectInitMethodDesc = methodDesc;
    }
  }
  _session->exitMonitor(CLASS_MONITOR, env);
}

// Handles load events from the VM as well as those that getMethodDesc requests. Only a requested
// event maps method ids; an ordinary load registers the class and leaves its methods until they
// are asked for.
void LiveClassProfilingSession::handleClassLoad(JVMPI_Event* event, bool requested) {
  const auto& load = event->u.class_load;
  _session->enterMonitor(CLASS_MONITOR, nullptr);
  // The VM may hand out an id again once its class is gone.
  Helper::unresolvedMethodIds->clear();
  // An unrequested load does not trust the id map, as the id may still be mapped to a class that
  // is gone. It goes by name and then overwrites the mapping.
  ClassData* classData = requested ? Helper::getClassData(load.class_id) : nullptr;
  if (classData == nullptr) {
    classData = Helper::getLoadedClassData(load.class_name, true, nullptr);
    classData->addClassLoadInformation(event);
    if (load.class_id != nullptr) Helper::_classIdToClassData->put(load.class_id, classData);
    Helper::setClassAllocation(classData, event->env_id);
  }
  if (requested && load.methods != nullptr) {
    for (int i = 0; i < load.num_methods; ++i) {
      const JVMPI_Method& method = load.methods[i];
      // A mapped id keeps its record: another thread may already hold it.
      if (method.method_id == nullptr ||
          Helper::_methodIdToMethodDesc->get(method.method_id) != nullptr) {
        continue;
      }
      // A missing name or signature becomes an empty text, because textLength cannot take null.
      const char* name = method.method_name != nullptr ? method.method_name : "";
      const char* signature = method.method_signature != nullptr ? method.method_signature : "";
      MethodDesc* methodDesc = new MethodDesc(classData, name, textLength(name), signature,
                                              textLength(signature), this, classData->className);
      Helper::_methodIdToMethodDesc->put(method.method_id, methodDesc);
      addMethodDesc(methodDesc, nullptr);
    }
  }
  _session->exitMonitor(CLASS_MONITOR, nullptr);
}

// The class record stays in the registry, marked as unloaded; only the ids that led to it are
// taken out of use.
void LiveClassProfilingSession::handleClassUnload(JVMPI_Event* event) {
  const jobjectID classId = event->u.class_unload.class_id;
  _session->enterMonitor(CLASS_MONITOR, nullptr);
  Helper::unresolvedMethodIds->clear();
  ClassData* classData = classId != nullptr ? Helper::_classIdToClassData->remove(classId) : nullptr;
  if (classData != nullptr) {
    classData->setIsUnloaded(true);
    if (classData->countedInTelemetry) {
      // countedAsFiltered tells which counter holds this class, so the subtraction hits the one it
      // was added to. Clearing countedInTelemetry afterwards prevents a second subtraction.
      --(classData->countedAsFiltered ? Helper::numFilteredClasses : Helper::numUnfilteredClasses);
      classData->countedInTelemetry = false;
    }
    // With dynamic instrumentation the method ids are left mapped.
    if (_session->getCallTreeCollectionMethod() != DYNAMIC_INSTRUMENTATION) {
      for (int i = 0; i < classData->numMethods; ++i) {
        const jmethodID methodId = classData->methodIds[i];
        // The owner is compared below because an id may by now be mapped to another class's
        // record, which must stay reachable.
        MethodDesc* methodDesc = Helper::_methodIdToMethodDesc->get(methodId);
        // Mapped to no record rather than removed: the recording threads
        // read the map without a lock, so its entries are never freed.
        if (methodDesc != nullptr && methodDesc->classData == classData) {
          Helper::_methodIdToMethodDesc->put(methodId, nullptr);
        }
      }
    }
  }
  _session->exitMonitor(CLASS_MONITOR, nullptr);
}

void LiveClassProfilingSession::handleClassLoadHook(JVMPI_Event* event) {
  auto& hook = event->u.class_load_hook;
  // The VM's own bytes are set as the result first, so every path that fails or changes nothing
  // hands back the original class.
  hook.new_class_data = hook.class_data;
  hook.new_class_data_len = hook.class_data_len;
  if (hook.class_data == nullptr || hook.class_data_len <= 0) return;
  _session->enterMonitor(CLASS_MONITOR, nullptr);
  unsigned char* rewritten = nullptr;
  jint rewrittenLength = hook.class_data_len;
  // The last three arguments say that this is a first definition and not a transformer call. With
  // transformerAccepts false, call-tree hooks depend on dynamic collection being on.
  Helper::doInstrumentation(nullptr, hook.class_data, hook.class_data_len, &rewritten, &rewrittenLength, false,
                            false, false);
  if (rewritten != nullptr) {
    // The VM frees what it defines with its own allocator.
    unsigned char* copy = hook.malloc_f != nullptr
                              ? static_cast<unsigned char*>(hook.malloc_f(static_cast<unsigned int>(rewrittenLength)))
                              : nullptr;
    // Without an allocator, or if it fails, the class is loaded with its original bytes.
    if (copy != nullptr) {
      std::memcpy(copy, rewritten, static_cast<size_t>(rewrittenLength));
      hook.new_class_data = copy;
      hook.new_class_data_len = rewrittenLength;
    }
    // The driver's array is released here whether or not it was copied.
    delete[] rewritten;
  }
  _session->exitMonitor(CLASS_MONITOR, nullptr);
}

// JVMPI sends object moves during a garbage collection with the other threads stopped, so waiting
// for the class monitor here could deadlock.
void LiveClassProfilingSession::handleObjectMove(JVMPI_Event* event) {
  const jobjectID oldId = event->u.obj_move.obj_id;
  const jobjectID newId = event->u.obj_move.new_obj_id;
  if (oldId == nullptr) return;
  // Moves the entry to the new id. Most moved objects are not classes and have no entry, hence the
  // null test.
  ClassData* classData = Helper::_classIdToClassData->changeKey(oldId, newId);
  if (classData != nullptr) classData->classId = newId;
}

// Ids noted here make getMethodDesc return null at once, until a class load or unload clears the
// set and the VM is asked again.
void LiveClassProfilingSession::rememberUnresolved(jmethodID methodId, JNIEnv* env) {
  _session->enterMonitor(CLASS_MONITOR, env);
  Helper::unresolvedMethodIds->add(methodId);
  _session->exitMonitor(CLASS_MONITOR, env);
}

// Returns the record for a method id, or null if it cannot be found. The caller must not hold the
// class monitor when the id may be unknown, because the lookup may go through the VM.
MethodDesc* LiveClassProfilingSession::getMethodDesc(jmethodID methodId, JNIEnv* env,
                                                     bool registerMissing) {
  (void)registerMissing;
  if (methodId == nullptr) return nullptr;
  MethodDesc* methodDesc = Helper::_methodIdToMethodDesc->get(methodId);
  if (methodDesc != nullptr) return methodDesc;
  JVMPI_Interface* jvmpi = g_profilingInterface;
  if (jvmpi == nullptr) return nullptr;
  _session->enterMonitor(CLASS_MONITOR, env);
  const bool unresolved = Helper::unresolvedMethodIds->contains(methodId);
  _session->exitMonitor(CLASS_MONITOR, env);
  if (unresolved) return nullptr;
  // No registry lock is held here: the requested CLASS_LOAD arrives on this
  // thread before RequestEvent returns and takes the class monitor itself.
  jvmpi->DisableGC();
  // The class id stands for an object that a collection could move, so garbage collection is held
  // off while it is fetched.
  const jobjectID classId = jvmpi->GetMethodClass(methodId);
  jvmpi->EnableGC();
  if (classId != nullptr) {
    jvmpi->RequestEvent(JVMPI_EVENT_CLASS_LOAD, classId);
    // The requested event has been handled by now, so a second look at the map shows whether it
    // brought this method.
    methodDesc = Helper::_methodIdToMethodDesc->get(methodId);
  }
  if (methodDesc == nullptr) rememberUnresolved(methodId, env);
  return methodDesc;
}

MethodDesc* LiveClassProfilingSession::getAnnotationMethodDesc(const char* name, JNIEnv* env) {
  if (name == nullptr) return nullptr;
  // The thread monitor is taken first and addMethodDesc then takes the class monitor inside it.
  // Code that takes both must keep this order, or two threads could block each other.
  _session->enterMonitor(THREAD_MONITOR, env);
  kelmorant::String key;
  key.initInstance(name, textLength(name));
  MethodDesc* methodDesc = Helper::annotationMethodMapClass->get(&key);
  if (methodDesc == nullptr) {
    methodDesc = new MethodDesc(Helper::annotationClassData, name, textLength(name),
                                PSEUDO_SIGNATURE, 3, this, nullptr);
    addMethodDesc(methodDesc, env);
    // The lasting key is built on the record's own name rather than on the caller's text, which
    // may not outlive this call.
    kelmorant::String* permanent = new kelmorant::String();
    permanent->initInstance(methodDesc->methodName, textLength(methodDesc->methodName));
    Helper::annotationMethodMapClass->put(permanent, methodDesc);
  }
  _session->exitMonitor(THREAD_MONITOR, env);
  return methodDesc;
}

// Sorts the counted classes anew under the filters now installed: of three counted classes with
// one filtered, the counters become 1 and 2. It must run after installFilters and under the class
// monitor, as setFilters does.
void LiveClassProfilingSession::recountTelemetry() {
  int filtered = 0;
  int unfiltered = 0;
  for (ClassData* classData : classDataList) {
    if (classData == nullptr || !classData->countedInTelemetry) continue;
    classData->countedAsFiltered = isFilteredClassName(classData->className, true);
    ++(classData->countedAsFiltered ? filtered : unfiltered);
  }
  Helper::numFilteredClasses = filtered;
  Helper::numUnfilteredClasses = unfiltered;
}

void LiveClassProfilingSession::setFilters(std::vector<char*>& filters, bool inclusive, JNIEnv* env,
                                           bool release) {
  (void)release;
  _session->enterMonitor(CLASS_MONITOR, env);
  char** oldDotted = nullptr;
  char** oldSlashed = nullptr;
  int oldCount = 0;
  installFilters(filters, inclusive, &oldDotted, &oldSlashed, &oldCount);
  // Arrays kept as the previous instrumentation settings now belong there.
  if (!keptAsPrevious(oldDotted)) {
    // One count serves both arrays, since the slashed array holds the same filters as the dotted
    // one.
    freeFilterArray(oldDotted, oldCount);
    freeFilterArray(oldSlashed, oldCount);
  }
  recountTelemetry();
  _session->exitMonitor(CLASS_MONITOR, env);
}

// Takes over the installed filter arrays without copying them, so setFilters must follow before
// the next call here. Otherwise that call would free arrays that are still in use as the current
// filters.
void LiveClassProfilingSession::saveFiltersAndIgnored(SessionConfig* previous, SessionConfig* next) {
  (void)next;
  // Settings are saved only if they drove dynamic instrumentation with CPU profiling and filters
  // in place. In other cases the settings saved earlier stay valid.
  if (previous == nullptr || previous->instrumentationType != DYNAMIC_INSTRUMENTATION ||
      previous->disableCPUProfiling || !filtersSet) {
    return;
  }
  freeFilterArray(Helper::prevInstrFilteredPackages, Helper::prevInstrNumFilteredPackages);
  freeFilterArray(Helper::prevInstrFilteredPackagesSlash, Helper::prevInstrNumFilteredPackages);
  freeIgnoredMethods();
  Helper::prevInstrLineNumbers = previous->lineNumbers;
  Helper::prevInstrComponentDetection = previous->componentDetection;
  Helper::prevInstrFilteredPackages = filteredPackages;
  Helper::prevInstrFilteredPackagesSlash = filteredPackagesSlash;
  Helper::prevInstrNumFilteredPackages = numFilteredPackages;
  Helper::prevInstrIsInclusiveFilter = isInclusiveFilter;
  HMIterator<MethodKey, MethodKey>* iterator = previous->_ignoredMethods.getHMIterator();
  while (iterator->hasNext()) {
    const MethodKey* method = iterator->nextHMEntry()->getKey();
    // The saved set gets key objects of its own, because freeIgnoredMethods deletes them later and
    // the previous config still owns the originals.
    MethodKey* copy =
        new MethodKey(method->getClassName(), method->getMethodName(), method->getSignature());
    Helper::prevInstrIgnoredMethods->put(copy, copy);
  }
  delete iterator;
  Helper::prevInstrSet = true;
}

// Starts by removing the old entries, so methods that are absent from the new config do not
// linger. The caller holds the class monitor.
void LiveClassProfilingSession::rebuildInstrumentedMethods(SessionConfig* next) {
  AnnotationInstrumentation::removeTriggerAndExceptionalMethods();
  HMIterator<MethodKey, MethodKey>* iterator = next->_invocationMethods.getHMIterator();
  while (iterator->hasNext()) {
    const MethodKey* method = iterator->nextHMEntry()->getKey();
    AnnotationInstrumentation::addAnnotationMethod(
        method->getClassName(), method->getMethodName(), method->getSignature(),
        AnnotationInstrumentation::INVOCATION_METHOD_ID, 0, -2);
  }
  delete iterator;
  // Exceptional methods compare elapsed times, so with estimated CPU times they are not
  // registered, and a warning appears if the config names some.
  if (next->timeType != ESTIMATED_CPU_TIME) {
    iterator = next->_exceptionalMethods.getHMIterator();
    while (iterator->hasNext()) {
      const MethodKey* method = iterator->nextHMEntry()->getKey();
      AnnotationInstrumentation::addAnnotationMethod(
          method->getClassName(), method->getMethodName(), method->getSignature(),
          AnnotationInstrumentation::EXCEPTIONAL_METHOD_ID, 2, -2);
    }
    delete iterator;
  } else if (next->_exceptionalMethods.size() > 0) {
    MessageUtil::message(
        "WARNING: Exceptional methods are only supported when recording elapsed times.");
  }
}

void LiveClassProfilingSession::updateConfig(SessionConfig* previous, SessionConfig* next,
                                             DataWriter* writer, JNIEnv* env) {
  if (next != nullptr) {
    _session->enterMonitor(CLASS_MONITOR, env);
    // Must come before setFilters, which replaces the arrays being saved. Holding the monitor
    // across both keeps a class load from seeing the state in between.
    saveFiltersAndIgnored(previous, next);
    setFilters(next->_filterConfig->getFilters(), next->_filterConfig->isFilterInclusive(), env,
               false);
    _session->exitMonitor(CLASS_MONITOR, env);
    const bool identical = Helper::areAnnotationAndExceptionalMethodsIdentical(previous, next);
    // Unchanged method lists are not rebuilt, except on the first update of an attached agent,
    // where the rebuild runs regardless.
    if (!identical || (g_attach && g_firstConfigUpdate)) {
      _session->enterMonitor(CLASS_MONITOR, env);
      rebuildInstrumentedMethods(next);
      _session->exitMonitor(CLASS_MONITOR, env);
    }
  }
  // The same values are written whether or not a new config was given, so a caller with a writer
  // gets an answer even when next is null.
  if (writer != nullptr) {
    writer->writeU4(0);
    writer->writeByte(0);
    writer->writeByte(1);
  }
}
