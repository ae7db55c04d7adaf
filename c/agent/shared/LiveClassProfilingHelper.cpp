/*
 * Keeps the process-wide tables that lead from VM identities and names to the profiler's records,
 * and decides which classes stay out of instrumentation. A loaded class enters through
 * getLoadedClassData, which converts the VM name, registers a record and applies a component type
 * that was announced before the class arrived. The registry pointer must be set before that, since
 * the class monitor is reached through it. Name-table keys borrow their characters from the
 * records, so forgetRegistry empties those tables when the registry goes.
 */
#include "shared/LiveClassProfilingHelper.h"

#include <cstring>

#include "shared/AgentSwitches.h"
#include "shared/ClassData.h"
#include "shared/Instrumenter.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"
#include "shared/StringCopy.h"

LiveClassProfilingSession* LiveClassProfilingHelper::liveClassProfilingSession = nullptr;
LiveClassProfilingHelper::ClassIdMap* LiveClassProfilingHelper::_classIdToClassData =
    new LiveClassProfilingHelper::ClassIdMap(CLASS_ID_BUCKETS, 0.0f);
LiveClassProfilingHelper::MethodIdMap* LiveClassProfilingHelper::_methodIdToMethodDesc =
    new LiveClassProfilingHelper::MethodIdMap(METHOD_ID_SLOTS);
LiveClassProfilingHelper::ClassNameMap* LiveClassProfilingHelper::classNameToClassData =
    new LiveClassProfilingHelper::ClassNameMap(11, 0.75f);
LiveClassProfilingHelper::MethodNameMap* LiveClassProfilingHelper::packageNameToMethodDesc =
    new LiveClassProfilingHelper::MethodNameMap(11, 0.75f);
LiveClassProfilingHelper::MethodNameMap* LiveClassProfilingHelper::annotationMethodMapClass =
    new LiveClassProfilingHelper::MethodNameMap(11, 0.75f);
ClassData* LiveClassProfilingHelper::annotationClassData =
    new ClassData("_kelmorant_annotation_class", ClassData::KIND_ANNOTATION);
ClassData* LiveClassProfilingHelper::cumulationClassData =
    new ClassData("_kelmorant_cumul_class", ClassData::KIND_CUMULATION);
publication::Published<MethodDesc*> LiveClassProfilingHelper::sleepMethodDesc = nullptr;
publication::Published<MethodDesc*> LiveClassProfilingHelper::waitMethodDesc = nullptr;
publication::Published<MethodDesc*> LiveClassProfilingHelper::objectInitMethodDesc = nullptr;
std::atomic<int> LiveClassProfilingHelper::numFilteredClasses{0};
std::atomic<int> LiveClassProfilingHelper::numUnfilteredClasses{0};
std::vector<LiveClassProfilingHelper::PendingComponent>*
    LiveClassProfilingHelper::annotatedComponentClassNames =
        new std::vector<LiveClassProfilingHelper::PendingComponent>();
PointerHashSet<void>* LiveClassProfilingHelper::unresolvedMethodIds =
    new PointerHashSet<void>(11, 0.75f);
bool LiveClassProfilingHelper::prevInstrSet = false;
bool LiveClassProfilingHelper::prevInstrLineNumbers = false;
bool LiveClassProfilingHelper::prevInstrComponentDetection = false;
char** LiveClassProfilingHelper::prevInstrFilteredPackages = nullptr;
char** LiveClassProfilingHelper::prevInstrFilteredPackagesSlash = nullptr;
int LiveClassProfilingHelper::prevInstrNumFilteredPackages = 0;
bool LiveClassProfilingHelper::prevInstrIsInclusiveFilter = false;
HashMap<LiveClassProfilingHelper::MethodKey, LiveClassProfilingHelper::MethodKey>*
    LiveClassProfilingHelper::prevInstrIgnoredMethods =
        new HashMap<LiveClassProfilingHelper::MethodKey, LiveClassProfilingHelper::MethodKey>(11, 0.75f);

namespace {

const char* const DEFAULT_PACKAGE = "[default package]";

// Ignores the difference between "." and "/", so one slash-form prefix covers both spellings:
// "com.kelmorant.agent.X" matches "com/kelmorant/agent/". A name shorter than the prefix fails at
// its terminator.
bool startsWithClassName(const char* name, const char* prefix) {
  return LiveClassProfilingHelper::isEqualClassName(name, prefix,
                                                    static_cast<int>(std::strlen(prefix)));
}

// Compares exact characters, unlike startsWithClassName, so callers have to test the dotted and
// the slash form separately.
bool startsWith(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

bool equals(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool attachedWithSharing() { return g_attach && g_sharing; }

// A key that points at characters it does not own, for look-ups.
kelmorant::String lookupKey(const char* text) {
  kelmorant::String key;
  key.initInstance(text, static_cast<int>(std::strlen(text)));
  return key;
}

// A key for a map that lives as long as the process; its characters belong
// to a record that does too.
kelmorant::String* permanentKey(const char* text) {
  kelmorant::String* key = new kelmorant::String();
  key->initInstance(text, static_cast<int>(std::strlen(text)));
  return key;
}

SessionConfig* currentConfig(ProfilingSession* session) {
  return static_cast<LiveProfilingSession*>(session)->getSessionConfig();
}

// Applies and removes the first pending component registration of the name.
void applyPendingComponent(ClassData* classData) {
  // Called from getLoadedClassData with the class monitor held. A second registration of the same
  // name stays in the list, because the search ends at the first match.
  std::vector<LiveClassProfilingHelper::PendingComponent>& pending =
      *LiveClassProfilingHelper::annotatedComponentClassNames;
  for (size_t i = 0; i < pending.size(); ++i) {
    if (!equals(pending[i].className, classData->className)) continue;
    classData->setKind(pending[i].type);
    // Must come before the delete below, as the name passed here is the list's own copy.
    Instrumenter::registerComponentType(pending[i].className, pending[i].type);
    delete[] pending[i].className;
    pending.erase(pending.begin() + static_cast<long>(i));
    return;
  }
}

// Drops every key object of a name map; the values belong to the registry.
template <class V>
void clearNameMap(HashMap<kelmorant::String, V>* map) {
  // The keys are gathered first and deleted only after clear(), so the map never holds a pointer
  // to a freed key while it is being walked or emptied.
  HMIterator<kelmorant::String, V>* iterator = map->getHMIterator();
  std::vector<kelmorant::String*> keys;
  while (iterator->hasNext()) keys.push_back(iterator->nextHMEntry()->getKey());
  delete iterator;
  map->clear();
  for (kelmorant::String* key : keys) delete key;
}

}  // namespace

// "Ljava/lang/String;" ends at the semicolon and loses its "L", leaving 16 characters that become
// "java.lang.String". An array descriptor such as "[Ljava/lang/String;" starts with a bracket, so
// it keeps its "L" and becomes "[Ljava.lang.String". Null gives an empty string. The caller frees
// the result with delete[].
char* LiveClassProfilingHelper::toDottedClassName(const char* vmClassName) {
  if (vmClassName == nullptr) vmClassName = "";
  const char* end = std::strchr(vmClassName, ';');
  const char* start = vmClassName;
  // Only a descriptor loses its leading "L": a class may be named "LinkedList".
  if (end != nullptr && start[0] == 'L') ++start;
  const int length = static_cast<int>(end != nullptr ? end - start : std::strlen(start));
  char* dotted = copyString(start, length);
  for (char* c = dotted; *c != '\0'; ++c) {
    if (*c == '/') *c = '.';
  }
  return dotted;
}

ClassData* LiveClassProfilingHelper::getLoadedClassData(const char* vmClassName,
                                                        bool updateTelemetry, JNIEnv* env) {
  LiveClassProfilingSession* registry = liveClassProfilingSession;
  ProfilingSession* session = registry->getSession();
  char* name = toDottedClassName(vmClassName);
  session->enterMonitor(CLASS_MONITOR, env);
  // From here on the name is read from the record, because the converted copy is freed on the next
  // line.
  ClassData* classData = new ClassData(name, registry);
  delete[] name;
  // Set before registration, so the record already carries the flag when it enters the registry.
  classData->isHardFiltered = isHardFilteredClass(classData->className);
  registry->addClassData(classData, env);
  SessionConfig* config = currentConfig(session);
  if (config != nullptr && config->componentDetection) {
    addClassDataToNameMap(classData);
    // Picks up a type that rememberComponentName stored before this class was loaded.
    applyPendingComponent(classData);
  }
  if (updateTelemetry) {
    const bool filtered = registry->isFilteredClassName(classData->className, true);
    // The record notes that it was counted and on which side, so the choice can be read back
    // without evaluating the filters again.
    classData->countedInTelemetry = true;
    classData->countedAsFiltered = filtered;
    ++(filtered ? numFilteredClasses : numUnfilteredClasses);
  }
  session->exitMonitor(CLASS_MONITOR, env);
  return classData;
}

void LiveClassProfilingHelper::addClassDataToNameMap(ClassData* classData) {
  kelmorant::String key = lookupKey(classData->className);
  // The first record of a name wins. A later class with the same name, for example from another
  // class loader, is registered but cannot be found through this map.
  if (classNameToClassData->get(&key) != nullptr) return;
  classNameToClassData->put(permanentKey(classData->className), classData);
}

// Packages are represented as methods of the cumulation pseudo class: "com.foo.Bar" yields a
// method named "com.foo", and a class without a dot yields "[default package]".
MethodDesc* LiveClassProfilingHelper::getPackageMethodDesc(ClassData* classData, JNIEnv* env) {
  LiveClassProfilingSession* registry = liveClassProfilingSession;
  const char* lastDot = std::strrchr(classData->className, '.');
  char* package = lastDot != nullptr
                      ? copyString(classData->className,
                                   static_cast<int>(lastDot - classData->className))
                      : copyString(DEFAULT_PACKAGE);
  ProfilingSession* session = registry->getSession();
  // The look-up and the insertion share one hold of the monitor, so two threads cannot both create
  // a record for the same package.
  session->enterMonitor(CLASS_MONITOR, env);
  kelmorant::String key = lookupKey(package);
  MethodDesc* methodDesc = packageNameToMethodDesc->get(&key);
  if (methodDesc == nullptr) {
    methodDesc = new MethodDesc(cumulationClassData, package, static_cast<int>(std::strlen(package)),
                                "()V", 3, registry, package);
    registry->addMethodDesc(methodDesc, env);
    // The key uses the record's own name, because the local package string is deleted before
    // returning.
    packageNameToMethodDesc->put(permanentKey(methodDesc->methodName), methodDesc);
  }
  session->exitMonitor(CLASS_MONITOR, env);
  delete[] package;
  return methodDesc;
}

void LiveClassProfilingHelper::setClassAllocation(ClassData* classData, JNIEnv* env) {
  LiveProfilingSession* session =
      static_cast<LiveProfilingSession*>(liveClassProfilingSession->getSession());
  LiveHeapProfilingSession* heap = session->getLiveHeapProfilingSession();
  if (heap == nullptr || !heap->isAllocRecording()) return;
  // Cleared ahead of the remaining checks, so a missing configuration, environment or recorder
  // leaves null instead of an older call position. When allocations are not being recorded, the
  // field is left untouched.
  classData->classAllocation = nullptr;
  const SessionConfig* config = session->getSessionConfig();
  if (config == nullptr || config->disableCPUProfiling || env == nullptr) return;
  // This runs under the class monitor, so the recorder comes from the
  // thread's own storage only: the list look-up would take the thread
  // monitor after the class monitor.
  JVMPI_Interface* jvmpi = g_profilingInterface;
  if (jvmpi == nullptr || jvmpi->GetThreadLocalStorage == nullptr) return;
  auto* recorder = static_cast<LiveThreadManager*>(jvmpi->GetThreadLocalStorage(env));
  if (recorder != nullptr) classData->classAllocation = recorder->getCurrentCallStackTree(env, true);
}

// The two counters are read separately, so a class load between the reads can show in one and not
// in the other.
void LiveClassProfilingHelper::getTelemetryData(int* filtered, int* unfiltered) {
  *filtered = numFilteredClasses.load(std::memory_order_relaxed);
  *unfiltered = numUnfilteredClasses.load(std::memory_order_relaxed);
}

// The instrumenter is told even when no record is found, which is the normal case while the name
// map is empty because component detection is off.
void LiveClassProfilingHelper::registerComponentType(const char* className, int type) {
  if (className == nullptr) return;
  kelmorant::String key = lookupKey(className);
  ClassData* classData = classNameToClassData->get(&key);
  if (classData != nullptr) classData->setKind(type);
  Instrumenter::registerComponentType(className, type);
}

void LiveClassProfilingHelper::registerDisplayName(const char* className, const char* displayName,
                                                   int type) {
  if (className == nullptr || displayName == nullptr) return;
  kelmorant::String key = lookupKey(className);
  ClassData* classData = classNameToClassData->get(&key);
  // A display name sticks once set: a second registration for the same class returns here and
  // changes neither the name nor the type.
  if (classData == nullptr || classData->displayName != nullptr) return;
  classData->setDisplayName(displayName);
  registerComponentType(className, type);
  ClassData* instrumenterRecord = Instrumenter::registerDisplayName(className, displayName);
  kelmorant::String displayKey = lookupKey(displayName);
  // The display name may itself be the name of a known class. In that case both the registry's
  // record and the instrumenter's record point to that class's method record; otherwise
  // displayMethodDesc is left alone.
  ClassData* displayed = classNameToClassData->get(&displayKey);
  if (displayed != nullptr) {
    classData->displayMethodDesc = displayed->classMethodDesc;
    if (instrumenterRecord != nullptr) instrumenterRecord->displayMethodDesc = displayed->classMethodDesc;
  }
}

void LiveClassProfilingHelper::rememberComponentName(const char* className, int type) {
  if (className == nullptr) return;
  // Stored in dotted form because applyPendingComponent compares it exactly with the record's
  // dotted className. The list owns the copy until the registration is applied.
  annotatedComponentClassNames->push_back({copyReplacing(className, '/', '.'), type});
}

// With count 5, "java.awt" equals "java/" because the separators match at index 4, while "java"
// does not, since its terminator meets a slash there. A name that ends early counts as a mismatch,
// so neither string is read beyond its terminator. A count of zero gives true.
bool LiveClassProfilingHelper::isEqualClassName(const char* a, const char* b, int count) {
  for (int i = 0; i < count; ++i) {
    const char x = a[i];
    const char y = b[i];
    if (x == '\0' && y == '\0') return true;
    const bool separators = (x == '.' || x == '/') && (y == '.' || y == '/');
    if (x != y && !separators) return false;
  }
  return true;
}

bool LiveClassProfilingHelper::isMainClassException(const char* className) {
  // Has to precede the "sun/" and "sun." tests, which would otherwise answer true for this class.
  if (equals(className, "sun/plugin/JavaRunTime") || equals(className, "sun.plugin.JavaRunTime")) {
    return false;
  }
  static const char* const exceptions[] = {
      "com/tc/net/NIOWorkarounds",          "com.tc.net.NIOWorkarounds",
      "com.sun.corba.se.impl.util.JDKBridge", "com/sun/corba/se/impl/util/JDKBridge",
      "org.apache.xerces.impl.Constants",   "org/apache/xerces/impl/Constants"};
  for (const char* exception : exceptions) {
    if (equals(className, exception)) return true;
  }
  // The whole package tree is excepted apart from two classes: "sun/misc/Launcher" gives true and
  // "sun/applet/AppletViewer" gives false.
  if (startsWith(className, "sun/")) {
    return !equals(className, "sun/applet/AppletViewer") &&
           !equals(className, "sun/rmi/server/ActivationGroupInit");
  }
  if (startsWith(className, "sun.")) {
    return !equals(className, "sun.applet.AppletViewer") &&
           !equals(className, "sun.rmi.server.ActivationGroupInit");
  }
  return false;
}

// The rules run in order and the first match decides, so exemptions stand ahead of the broader
// prefixes they cut into. Null counts as not filtered.
bool LiveClassProfilingHelper::isHardFilteredClass(const char* className) {
  if (className == nullptr) return false;
  // Stands before the "java/" rule, which would filter this class whenever g_instrumentJre is off.
  // Being a prefix test, it exempts nested classes of InvocationEvent too.
  if (!attachedWithSharing() && startsWithClassName(className, "java/awt/event/InvocationEvent")) {
    return false;
  }
  if (startsWithClassName(className, "com/kelmorant/agent/") ||
      startsWithClassName(className, "com/kelmorant/api/") ||
      startsWithClassName(className, "com/kelmorant/core/")) {
    return true;
  }
  if (!g_instrumentJre && startsWithClassName(className, "java/")) return true;
  if (startsWithClassName(className, "apple/") || startsWithClassName(className, "sun/reflect/") ||
      startsWithClassName(className, "sun/misc/")) {
    return true;
  }
  // Filters nearly all "sun" classes in every mode. The few that isMainClassException lets through
  // are still caught by the "sun/" prefix below when attached with sharing.
  if (isMainClassException(className)) return true;
  if (!attachedWithSharing()) return false;
  if (startsWithClassName(className, "javax/") || startsWithClassName(className, "sun/")) {
    return true;
  }
  if (startsWithClassName(className, "com/sun/")) {
    // Generated proxies stay open to instrumentation: "com/sun/proxy/$Proxy12" gives false, while
    // any other "com/sun/" class gives true.
    return !startsWithClassName(className, "com/sun/proxy/$Proxy");
  }
  return startsWithClassName(className, "org/w3c/dom/") ||
         startsWithClassName(className, "org/xml/sax/");
}

bool LiveClassProfilingHelper::areAnnotationAndExceptionalMethodsIdentical(SessionConfig* previous,
                                                                           SessionConfig* next) {
  if (previous == nullptr || next == nullptr) return false;
  SessionConfig::MethodSet* pairs[][2] = {
      {&previous->_invocationMethods, &next->_invocationMethods},
      {&previous->_exceptionalMethods, &next->_exceptionalMethods}};
  // Equal sizes make a one-way check sufficient: {a, b} against {a, b, c} fails here, and {a, b}
  // against {a, c} fails below when b is not found. With unique keys, no extra entry can hide in
  // the second set.
  for (auto& pair : pairs) {
    if (pair[0]->size() != pair[1]->size()) return false;
  }
  for (auto& pair : pairs) {
    HMIterator<MethodKey, MethodKey>* iterator = pair[0]->getHMIterator();
    bool found = true;
    // Stops at the first missing key but still reaches the delete below, so the iterator is
    // released on both outcomes.
    while (found && iterator->hasNext()) {
      found = pair[1]->get(iterator->nextHMEntry()->getKey()) != nullptr;
    }
    delete iterator;
    if (!found) return false;
  }
  return true;
}

bool LiveClassProfilingHelper::areRelevantOptionsDifferent(SessionConfig* previous,
                                                           SessionConfig* next) {
  // The null test comes first, so a missing previous configuration counts as different without
  // reading next. Otherwise next must not be null.
  return previous == nullptr || previous->componentDetection != next->componentDetection ||
         previous->utilConcurrentHandling != next->utilConcurrentHandling;
}

// Drops references only; the class and method records themselves are not deleted here. Pending
// component registrations and the prevInstr settings are kept.
void LiveClassProfilingHelper::forgetRegistry() {
  liveClassProfilingSession = nullptr;
  _classIdToClassData->clear();
  _methodIdToMethodDesc->clear();
  // The name maps need more than clear(), because their key objects were allocated separately by
  // permanentKey.
  clearNameMap(classNameToClassData);
  clearNameMap(packageNameToMethodDesc);
  clearNameMap(annotationMethodMapClass);
  sleepMethodDesc = waitMethodDesc = objectInitMethodDesc = nullptr;
  numFilteredClasses = numUnfilteredClasses = 0;
  unresolvedMethodIds->clear();
  // The two pseudo classes live as long as the process and outlast the registry, so only their
  // sent mark is reset.
  for (ClassData* pseudo : {annotationClassData, cumulationClassData}) pseudo->sent = false;
}
