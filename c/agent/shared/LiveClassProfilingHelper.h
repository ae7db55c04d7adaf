#ifndef KELMORANT_SHARED_LIVECLASSPROFILINGHELPER_H
#define KELMORANT_SHARED_LIVECLASSPROFILINGHELPER_H

#include <jni.h>

#include <atomic>
#include <vector>

#include "platform/jvmpi.h"
#include "shared/AnnotationMethodAndClass.h"
#include "shared/HashMap.h"
#include "shared/IdentityMap.h"
#include "shared/PointerHashMap.h"
#include "shared/PointerHashSet.h"
#include "shared/Publication.h"
#include "shared/String.h"

class ClassData;
class LiveClassProfilingSession;
namespace dravencor {
class ClassFile;
}
class MethodDesc;
class SessionConfig;

// Static state of the live class part and of the instrumenter it drives: the
// identity maps, the name maps, the pseudo classes, the three remembered
// special methods, the telemetry counters and the hard filters.
//
// The maps are created when the library is loaded and never freed: VM threads
// may still read them while the process ends. The class identity map has a
// fixed size and publishes its chain heads and entries (HashChains.h), the
// method identity map publishes its slots and arrays (IdentityMap.h), so
// both are read without a lock; everything else changes under the class
// monitor (1).
class LiveClassProfilingHelper {
 public:
  typedef AnnotationInstrumentation::AnnotationMethodAndClass MethodKey;
  typedef PointerHashMap<ClassData, jobjectID> ClassIdMap;
  typedef IdentityMap<MethodDesc, jmethodID> MethodIdMap;
  typedef HashMap<kelmorant::String, ClassData> ClassNameMap;
  typedef HashMap<kelmorant::String, MethodDesc> MethodNameMap;

  // A component registration waiting for its class to be registered.
  struct PendingComponent {
    char* className;  // owned, dotted
    int type;
  };

  static constexpr int CLASS_ID_BUCKETS = 50000;
  static constexpr int METHOD_ID_SLOTS = 200000;  // rounded up to a power of two

  // Diagnostic switches of the agent options verbose-instr, save-all-classes
  // and save-instr-classes.
  static inline bool verboseInstrumentation = false;
  static inline bool saveInstrumentedClasses = false;
  static inline bool saveAllClasses = false;

  // The class-load driver (LiveClassProfilingHelperDriver.cpp).
  // What the driver did with the last class, for the offline rewriting.
  enum DriverOutcome { UNCHANGED, REWRITTEN, UNREADABLE, POOL_TOO_LARGE, POOL_FULL };
  static constexpr int MAX_CONSTANT_POOL_COUNT = 65450;
  static inline DriverOutcome lastOutcome = UNCHANGED;
  // The saved classes' directory ("km_cls", made on first use), owned.
  static inline char* debugInstrClassDir = nullptr;
  // The application's main class, slash form, set once; owned.
  static inline char* mainClassName = nullptr;
  // Only filled: classes that had probe, component or lock hooks considered,
  // and classes with special methods that the call-tree hooks skipped.
  static HashMap<kelmorant::String, kelmorant::String>* annoAndOptionalClasses;
  static HashMap<kelmorant::String, kelmorant::String>* possiblySpecialInstrumentedClasses;

  // Rewrites one class as it loads; answers its component type code (0 for
  // none). The new bytes (delete[] by the caller) and their length are
  // stored only when the class changed. env may be null.
  static int doInstrumentation(JNIEnv* env, const unsigned char* bytes, int length, unsigned char** newBytes,
                               int* newLength, bool redefining, bool fromTransformer, bool transformerAccepts);
  static bool checkForSpecialMethods(JNIEnv* env, const char* className, dravencor::ClassFile* cf, bool& main,
                                     bool& componentMarker, bool& jsp, bool& nativeWrapped,
                                     bool& classLoaderOverride);
  static int checkAnnotatedComponentClass(dravencor::ClassFile* cf, const char* className, bool fromTransformer);
  static bool hasMainMethod(dravencor::ClassFile* cf, const char* className);
  static bool isSpecialMainClass(const char* className);
  static bool isComponentClass(const char* className);
  static bool isComponentMarkerMethod(const char* name, int nameLength, const char* descriptor,
                                      int descriptorLength, int accessFlags);
  static bool isMethodEqual(const char* name, const char* descriptor, int flags, const char* candidateName,
                            int candidateNameLength, const char* candidateDescriptor,
                            int candidateDescriptorLength, int candidateFlags);
  static void getClassName(dravencor::ClassFile* cf, char* buffer, int size);
  // Saves class bytes in the class directory under the class name with '.'
  // for '/', the suffix and ".class"; the file must not exist yet.
  static void writeClassFile(const char* className, const char* suffix, const unsigned char* bytes, int length);
  static void verboseOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void setVerboseInstrumentation(bool verbose) { verboseInstrumentation = verbose; }
  static void setSaveInstrumentedClasses(bool save, bool all) {
    saveInstrumentedClasses = save;
    saveAllClasses = all;
  }
  static void addToAnnoAndOptionalClasses(const char* className);
  // Over a raw constant pool (count as in the class file, length bytes):
  // adds the NameAndType index of every Methodref; false for an unknown tag
  // (logged) or a pool cut short. Not called at present.
  static bool addMethodRefs(int count, int length, const unsigned char* pool, PointerHashSet<void>& nameAndTypes);
  // Whether some Methodref names sleep (J)V or park (ZJ)V. Not called at present.
  static bool hasSleepNameAndTypeEntry(int count, int length, const unsigned char* pool);
  // Attaching to a running VM needs nothing of the driver.
  static void initAttach(JNIEnv* env) { (void)env; }
  static void addToPossiblyInstrumentedClasses(const char* className);

  // The live class part; set by its constructor.
  static LiveClassProfilingSession* liveClassProfilingSession;
  static ClassIdMap* _classIdToClassData;     // fixed size, read without a lock
  static MethodIdMap* _methodIdToMethodDesc;  // read without a lock
  // Filled only while component detection is on: the instrumentation's
  // component and display-name registration looks classes up in it.
  static ClassNameMap* classNameToClassData;
  static MethodNameMap* packageNameToMethodDesc;
  // Probe or annotation name to its pseudo method record (thread monitor).
  static MethodNameMap* annotationMethodMapClass;
  static ClassData* annotationClassData;  // "_kelmorant_annotation_class", kind 50
  static ClassData* cumulationClassData;  // "_kelmorant_cumul_class", kind 80
  // The first registered records of Thread.sleep(J)V, Object.wait(J)V and
  // Object.<init>; null until met. Set under the class monitor, compared on
  // the recording path.
  static publication::Published<MethodDesc*> sleepMethodDesc;
  static publication::Published<MethodDesc*> waitMethodDesc;
  static publication::Published<MethodDesc*> objectInitMethodDesc;
  // Loaded classes that the filters filter, and those they do not; changed
  // under the class monitor, read by the telemetry rows without it.
  static std::atomic<int> numFilteredClasses;
  static std::atomic<int> numUnfilteredClasses;
  static std::vector<PendingComponent>* annotatedComponentClassNames;
  // Method ids a requested class load did not resolve: each costs one
  // request, not one per event, until the next class load or unload.
  static PointerHashSet<void>* unresolvedMethodIds;

  // The instrumentation settings of the configuration before the last one
  // that changed them (dynamic instrumentation with CPU profiling on).
  static bool prevInstrSet;
  static bool prevInstrLineNumbers;
  static bool prevInstrComponentDetection;
  static char** prevInstrFilteredPackages;
  static char** prevInstrFilteredPackagesSlash;
  static int prevInstrNumFilteredPackages;
  static bool prevInstrIsInclusiveFilter;
  static HashMap<MethodKey, MethodKey>* prevInstrIgnoredMethods;

  // The record mapped to a VM class identity, or null; takes no lock.
  static ClassData* getClassData(jobjectID classId) {
    return classId == nullptr ? nullptr : _classIdToClassData->get(classId);
  }
  static ClassIdMap* getClassIdToClassData() { return _classIdToClassData; }
  static MethodIdMap* getMethodIdToMethodDesc() { return _methodIdToMethodDesc; }

  // A new class record for a class name as the VM reports it (internal or
  // descriptor form), registered with the live class part; with
  // updateTelemetry the class is counted as filtered or unfiltered.
  static ClassData* getLoadedClassData(const char* vmClassName, bool updateTelemetry, JNIEnv* env);
  // The dotted form of a VM class name: a descriptor ("Lpkg/Name;") loses
  // its "L", "/" becomes "." and the name ends at the first ";". Owned copy.
  static char* toDottedClassName(const char* vmClassName);
  // Enters the record under its name unless a record is stored under it.
  static void addClassDataToNameMap(ClassData* classData);
  // The pseudo record of the record's package, created on first use.
  static MethodDesc* getPackageMethodDesc(ClassData* classData, JNIEnv* env);
  // Where the loading thread stood when the class loaded, while allocations
  // are recorded.
  static void setClassAllocation(ClassData* classData, JNIEnv* env);
  static void getTelemetryData(int* filtered, int* unfiltered);

  // Component registrations through the Java half.
  static void registerComponentType(const char* className, int type);
  static void registerDisplayName(const char* className, const char* displayName, int type);
  static void rememberComponentName(const char* className, int type);

  // The classes kept out of dynamic instrumentation ("." and "/" alike).
  static bool isHardFilteredClass(const char* className);
  // Classes never handled as a main class.
  static bool isMainClassException(const char* className);
  static bool isMacFilteredClass(const char* className) { return isMainClassException(className); }
  // Equal over at most `count` characters, "." and "/" counting alike; equal
  // when the count is reached or both names end together.
  static bool isEqualClassName(const char* a, const char* b, int count);

  // Whether both configurations hook the same invocation and exceptional
  // methods (false without a previous one).
  static bool areAnnotationAndExceptionalMethodsIdentical(SessionConfig* previous,
                                                          SessionConfig* next);
  static bool areRelevantOptionsDifferent(SessionConfig* previous, SessionConfig* next);

  // Forgets every map entry, remembered record and counter that points into
  // a live class part that is going away.
  static void forgetRegistry();
};

#endif
