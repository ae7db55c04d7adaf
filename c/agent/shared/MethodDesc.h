#ifndef KELMORANT_SHARED_METHODDESC_H
#define KELMORANT_SHARED_METHODDESC_H

#include "shared/PointerHashMap.h"
#include "shared/PointerHashSet.h"
#include "shared/Publication.h"

class ClassData;
class ClassProfilingSession;
class DataReader;
class DataWriter;
class MethodPolicy;
class ProfilingSession;
struct MethodStatsEntry;
struct MethodStatsTotals;

// The agent's record of one method. Call-tree nodes, frame stacks, hot spots
// and method statistics refer to it by pointer; the front end learns its
// class, name and signature from the method descriptions. Besides the
// registry's records there are pseudo records (a class or package under the
// cumulation pseudo class, a probe or annotation under the annotation pseudo
// class) and per-class copies for a concrete receiver class.
//
// The recording threads read the flags without a lock; they change only
// under the class monitor (filters) or the view-filter command. So the flags
// are relaxed atomics and the records hanging off the record are published
// (shared/Publication.h).
class MethodDesc {
 public:
  typedef PointerHashMap<MethodDesc, ClassData*> CopyMap;

  ClassData* classData;   // the method's class; the pseudo class for pseudo records
  char* methodName;       // owned; the class or package name for their pseudo records
  char* methodSignature;  // owned; "()V" for class and package pseudo records
  publication::Relaxed<bool> isFiltered;        // the method's class is filtered
  // The class matched the filters although the package check let it pass (a
  // class without a package, a proxy): filtered unless a display name is known.
  publication::Relaxed<bool> filteredUnlessDisplayed;
  bool sent;                // described to the front end since the last change
  publication::Relaxed<bool> isViewFiltered;      // for records of pseudo classes
  publication::Relaxed<bool> hasDisplayName;      // on a class pseudo record once its class has a display name
  bool nativeInstrumented;  // the instrumentation wrapped this native method
  bool isNativeWrapper;     // the name starts with "__kelmorant_nmp_"
  // Per-class copies (owned, with their map), created on first use under the
  // class and heap monitors (3); the descriptions walk them under the class
  // monitor.
  publication::Published<CopyMap*> classSpecificMethodDescs;
  PHMIterator<MethodDesc, ClassData*>* classSpecificIterator;
  // Method statistics: 23 buckets and 5 totals, allocated on the first
  // recorded invocation; the bucket width in microseconds.
  publication::Published<MethodStatsEntry*> methodStatsEntries;
  publication::Published<MethodStatsTotals*> methodStatsTotals;
  int methodStatsBucketWidth;
  publication::Published<MethodPolicy*> policy;  // owned, or null
  // Classes whose instrumented code calls this method (instrumentation).
  PointerHashSet<ClassData>* callerClasses;
  // 0 not instrumented; 1 and 2 as the instrumentation sets them.
  publication::Relaxed<int> instrumentationState;
  // Accumulators of the automatic tuning: self time (us) and invocations.
  long long autoTuneSelfTime;
  int autoTuneCount;

  static constexpr int DEFAULT_BUCKET_WIDTH = 50;  // us

  // Copies exactly the given lengths of name and signature. The filter flags
  // follow the registry's filters for filterClassName (null: unfiltered).
  MethodDesc(ClassData* classData, const char* name, int nameLength, const char* signature,
             int signatureLength, ClassProfilingSession* registry, const char* filterClassName);
  // An empty record (snapshot reading).
  MethodDesc();
  ~MethodDesc();
  MethodDesc(const MethodDesc&) = delete;
  MethodDesc& operator=(const MethodDesc&) = delete;

  // Recomputes both filter flags after the filters changed; also on the copies.
  void updateFilters(ClassProfilingSession* registry);
  // The recording code's filter query.
  bool getIsFiltered(bool filterFlagOnly, bool componentKindsFiltered) const;
  bool getIsViewFiltered(bool useViewFilters) const;
  // The record for a call on an object of the given concrete class: this
  // record for its own class (or none), else the copy for that class,
  // created on first use.
  MethodDesc* getMethodDescForSpecificClassData(ClassData* concreteClass, ProfilingSession* session);

  // The description: the record, then each copy as a record of its own.
  void write(DataWriter* writer);
  // The snapshot entries: the record with its statistics block, then each
  // copy the same way.
  void writeWithStatistics(DataWriter* writer);
  // Reads one description after its marker, without copies or statistics.
  bool read(DataReader* reader, int version);

  void setIsViewFiltered(bool value) { isViewFiltered = value; }
  void setSent(bool value) { sent = value; }
  bool getSent() const { return sent; }
  ClassData* getClassData() const { return classData; }
  const char* getMethodName() const { return methodName; }
  const char* getMethodSignature() const { return methodSignature; }

  // True for the JSP service method with its servlet signature.
  static bool isJspServiceMethod(const char* name, const char* signature);

 private:
  void writeHead(DataWriter* writer);
  // Filter flags for a class name (null: unfiltered).
  void computeFilters(ClassProfilingSession* registry, const char* filterClassName);
};

#endif
