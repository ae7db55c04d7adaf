#ifndef KELMORANT_SHARED_CLASSDATA_H
#define KELMORANT_SHARED_CLASSDATA_H

#include <jni.h>

#include <vector>

#include "platform/jvmpi.h"
#include "shared/Publication.h"

class CallStackTree;
class ClassProfilingSession;
class DataReader;
class DataWriter;
class Field;
class HeapItemClass;
class MethodDesc;

// The agent's record of one class: created by the registry at every class
// load, by the instrumentation for a class it meets by name, and by the
// snapshot reader. Trees, allocation records, heap rows and descriptions
// refer to it by pointer; on the wire and in snapshots it is identified by
// its own address. It lives as long as its registry; an unloaded class keeps
// its record and is only marked.
//
// Records are created and changed under the class monitor (1); other
// threads read the flags without a lock, so they are relaxed atomics, and
// the records hanging off this one are published (shared/Publication.h).
class ClassData {
 public:
  // Kinds: 0 an ordinary class, 1 to 49 component types, 50 the annotation
  // pseudo class, 80 the cumulation pseudo class. A kind of 50 or more marks
  // a pseudo class.
  static constexpr int KIND_ORDINARY = 0;
  static constexpr int KIND_ANNOTATION = 50;
  static constexpr int KIND_CUMULATION = 80;
  static constexpr int FIRST_PSEUDO_KIND = 50;

  // Not yet known / none, for referentIndex.
  static constexpr int REFERENT_UNKNOWN = -2;
  static constexpr int REFERENT_NONE = -1;

  unsigned int loadTime;            // ms since the agent clock's origin at registration; 0 when unknown
  CallStackTree* classAllocation;   // where the loading thread stood, while allocations are recorded
  jobjectID classId;                // the class object's identity; a snapshot record's own address
  jmethodID* methodIds;             // owned: the methods of the class-load event, in event order
  int numMethods;
  char* className;                  // owned, dotted ("java.lang.Object")
  unsigned int numInterfaces;
  std::vector<Field*> staticFields;    // owned, in event order
  std::vector<Field*> instanceFields;  // owned, in event order
  ClassData* superClassClassData;   // null until known (heap dumps, snapshots)
  bool isJavaLangObject;
  int referentIndex;                // REFERENT_*, else the total index of Reference.referent
  unsigned int numStaticFieldReferences;
  unsigned int* indexStaticReferenceToField;  // owned
  unsigned int staticDataSize;
  unsigned int numInstanceFieldReferences;
  unsigned int* indexInstanceReferenceToField;  // owned
  unsigned int instanceDataSize;
  unsigned int numTotalInstanceFieldReferences;
  unsigned int* indexTotalInstanceReferenceToField;  // owned, over the superclass chain
  unsigned int totalInstanceDataSize;
  bool totalsCalculated;
  bool sent;                        // described to the front end since the last change
  publication::Relaxed<bool> isUnloaded;
  bool hasLoadInformation;          // fields and method ids from a class load or a snapshot
  publication::Relaxed<bool> isViewFiltered;
  publication::Relaxed<bool> isAgentClass;
  publication::Relaxed<bool> isInstrumentationCallee;
  publication::Published<MethodDesc*> classMethodDesc;      // the class's pseudo method record
  publication::Published<MethodDesc*> packageMethodDesc;    // the pseudo method record of its package
  publication::Published<MethodDesc*> displayMethodDesc;    // the class pseudo record of the class the display name names
  unsigned char heapType;           // 2 for every class record; the table index for array records
  unsigned int instanceSize;        // bytes, from heap dumps
  int kind;
  publication::Published<char*> displayName;                // owned, or null
  HeapItemClass* heapItemClasses[3];  // rows live, collected, total heap; created by heap recording
  bool isJavaLangClass;
  bool isObjectArray;               // "[L..." or "[[..."
  bool isPrimitiveArray;            // "[" and a primitive type letter
  publication::Relaxed<bool> isHardFiltered;              // set at registration: kept out of dynamic instrumentation
  // Which telemetry counter the live registry counted the class in, while
  // countedInTelemetry is set.
  bool countedInTelemetry;
  bool countedAsFiltered;

  // An empty record: heap type 2, no name (array records, the snapshot reader).
  ClassData();
  // A pseudo class: a copy of the name, the given kind.
  ClassData(const char* name, int kind);
  // A class of the given registry: a copy of the name, kind 0, view-filtered
  // when the registry has view filters that hide it.
  ClassData(const char* name, ClassProfilingSession* registry);
  ~ClassData();
  ClassData(const ClassData&) = delete;
  ClassData& operator=(const ClassData&) = delete;

  // Sets every member as the empty constructor leaves it, without freeing
  // what they held: for a record that holds nothing yet.
  void initCommon();

  // Fills the record from a CLASS_LOAD event: identity, method ids,
  // interface count and fields, then the reference tables and name flags.
  void addClassLoadInformation(JVMPI_Event* event);
  // Flags derived from the name (agent class, callee, java.lang.Object,
  // Reference.referent, java.lang.Class, array kinds). Nothing without a name.
  void checkSpecialClasses();
  // Reference tables and data sizes of the statics and instance fields.
  void calculateReferenceMappings();
  // Totals over the superclass chain.
  void calculateTotals();

  unsigned int getTotalInstanceDataSize();
  unsigned int getNumTotalInstanceFieldReferences();
  // The first position of the total reference table holding the field
  // index; 0 when none.
  unsigned int getTotalInstanceReferenceIndex(unsigned int fieldIndex);
  int getJavaLangRefReferenceReferentIndex();
  // Whether the total reference at `position` is Reference.referent.
  bool isFieldReferent(int position);
  // The superclass record. A missing one is fatal with the VM profiling
  // interface present (except for java.lang.Object); without it the class
  // has none.
  ClassData* getSuperClassClassData();

  // Setters of what the front end must see again: each clears `sent`.
  void setSuperClassClassData(ClassData* superClass);
  void setIsUnloaded(bool unloaded);
  void setDisplayName(const char* name);
  void setKind(int newKind);

  // The description record (marker, identity, name, ... ) of the wire and
  // snapshot forms.
  void write(DataWriter* writer);
  // Reads one description after its marker. Versions below 0 read the class
  // record of an HPROF heap dump. False when an impossible count or a read
  // error damaged the record.
  bool read(DataReader* reader, int version);

  const char* getClassName() const { return className; }
  jobjectID getClassId() const { return classId; }
  void setClassId(jobjectID id) { classId = id; }
  jmethodID* getMethodIds() const { return methodIds; }
  int getNumMethods() const { return numMethods; }
  unsigned int getNumInterfaces() const { return numInterfaces; }
  std::vector<Field*>& getStaticFields() { return staticFields; }
  std::vector<Field*>& getInstanceFields() { return instanceFields; }
  int getNumStaticFields() const { return static_cast<int>(staticFields.size()); }
  int getNumInstanceFields() const { return static_cast<int>(instanceFields.size()); }
  unsigned int getNumStaticFieldReferences() const { return numStaticFieldReferences; }
  unsigned int* getIndexStaticReferenceToField() const { return indexStaticReferenceToField; }
  unsigned int getStaticDataSize() const { return staticDataSize; }
  unsigned int getNumInstanceFieldReferences() const { return numInstanceFieldReferences; }
  unsigned int getInstanceDataSize() const { return instanceDataSize; }
  unsigned int* getIndexTotalInstanceReferenceToField() const {
    return indexTotalInstanceReferenceToField;
  }
  unsigned int getInstanceSize() const { return instanceSize; }
  void setInstanceSize(unsigned int size) { instanceSize = size; }
  bool getSent() const { return sent; }
  void setSent(bool value) { sent = value; }
  void setIsViewFiltered(bool value) { isViewFiltered = value; }
  bool getIsViewFiltered(bool useViewFilters) const { return useViewFilters && isViewFiltered; }
  bool isPseudoClass() const { return kind >= FIRST_PSEUDO_KIND; }

 private:
  bool totalsInProgress;  // guards the walks up the superclass chain against loops

  void freeContents();
  bool readFields(DataReader* reader, int version, std::vector<Field*>& fields);
  bool readHprof(DataReader* reader);
  // The superclass for the totals and the referent index, or null for none
  // (after the fatal check).
  ClassData* superClassForTotals();
};

#endif
