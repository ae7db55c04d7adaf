#ifndef KELMORANT_SHARED_CLASSPROFILINGSESSION_H
#define KELMORANT_SHARED_CLASSPROFILINGSESSION_H

#include <jni.h>

#include <vector>

#include "shared/ProfilingSessionPart.h"

class ClassData;
class DataReader;
class DataWriter;
class MethodDesc;

// The class part of a session: every class and method record with the class
// filters and the front end's view filters. It serves loaded snapshots as it
// is; LiveClassProfilingSession handles the running VM's class events.
//
// The class monitor (1) guards the lists, the filters and the view filters;
// the recording threads read the records' flags without it.
class ClassProfilingSession : public ProfilingSessionPart {
 protected:
  char** filteredPackages;       // owned, dotted, as configured
  char** filteredPackagesSlash;  // owned, the same with "/" for "."
  int numFilteredPackages;
  bool isInclusiveFilter;        // the filters name the classes to profile
  bool filtersSet;               // a list was installed; until then no user filter applies
  std::vector<MethodDesc*> methodDescList;  // owned, in registration order
  std::vector<ClassData*> classDataList;    // owned, in registration order
  int numViewFilters;
  char** viewFilters;            // owned

 public:
  static constexpr int NUM_NON_INSTANCE_CLASSES = 112;

  explicit ClassProfilingSession(ProfilingSession* session);
  // Frees the filters, then every method record and every class record of
  // the lists (the process-wide pseudo classes excepted).
  virtual ~ClassProfilingSession();
  ClassProfilingSession(const ClassProfilingSession&) = delete;
  ClassProfilingSession& operator=(const ClassProfilingSession&) = delete;

  // Register a record under the class monitor (a null method record is
  // ignored).
  virtual void addMethodDesc(MethodDesc* methodDesc, JNIEnv* env);
  virtual void addClassData(ClassData* classData, JNIEnv* env);

  // Marks every record unsent, so that a new front end receives all of them.
  void resetDifferentialDataTransfer(JNIEnv* env);

  bool areFiltersSet() const { return filtersSet; }
  bool hasViewFilters() const { return numViewFilters > 0; }

  // The method and class description lists, each ended by the byte 0, under
  // the class monitor. With onlyNew, only the records not sent since their
  // last change, which are then marked sent. With statistics (snapshots),
  // each method entry carries its statistics block and per-class copies
  // follow as entries of their own.
  void writeMethodDescriptions(DataWriter* writer, bool onlyNew, bool withStatistics);
  void writeClassDescriptions(DataWriter* writer, bool onlyNew);
  // Command 60: the new method descriptions, then the new class descriptions.
  void handleCmdGetClasses(DataWriter* writer);

  // The filter test of the recording: hard filters under dynamic
  // instrumentation, then the user filters once set ("." separated; the
  // package check leaves classes without package and proxies unfiltered).
  bool isFilteredClassName(const char* className, bool packageCheck);
  // The same for a name with "/" separators.
  bool isFilteredClassNameSlash(const char* className, bool packageCheck);
  // The user filters alone (false until set) for the instrumentation: the
  // dotted list with "." as package separator, or the slash list with the
  // separator given (0 for none).
  bool isUserFilteredClassName(const char* className, bool slash, char separator = '.');
  // Whether the view filters hide a dotted class name.
  bool isViewFilteredClassName(const char* className);
  // Command 34: installs the front end's view filters (u4 count, strings)
  // and recomputes the view flags. Writes nothing.
  void handleCmdSetViewFilter(DataReader* reader, JNIEnv* env);

  // The snapshot class section: all class descriptions, all method
  // descriptions with statistics, the filter parameters.
  void write(DataWriter* writer);
  // u4 filter count, the dotted filters, u1 inclusive flag.
  void writeFilterParameters(DataWriter* writer);
  // Reads the section written by a snapshot of the given format version;
  // the reader must have identity update on (DataReader::enableIDUpdate).
  // False when it is damaged (a read error or an impossible count); what was
  // read stays registered. Links that do not lead to a record of the right
  // kind read in the section are dropped.
  bool read(DataReader* reader, int version);
  bool readClassDescriptions(DataReader* reader, int version);
  bool readMethodDescriptions(DataReader* reader, int version);
  bool readFilterParameters(DataReader* reader, int version);
  // One class record of an HPROF heap dump, appended to the class list.
  ClassData* readHprofLoadClass(DataReader* reader, int version);

  // The lists as they stand; the caller holds the class monitor.
  std::vector<ClassData*>& getClassDataList() { return classDataList; }
  std::vector<MethodDesc*>& getMethodDescList() { return methodDescList; }
  int getNumFilteredPackages() const { return numFilteredPackages; }
  char** getFilteredPackages() const { return filteredPackages; }
  char** getFilteredPackagesSlash() const { return filteredPackagesSlash; }
  bool getIsInclusiveFilter() const { return isInclusiveFilter; }
  int getNumViewFilters() const { return numViewFilters; }
  char** getViewFilters() const { return viewFilters; }

 protected:
  // Installs copies of the filters (dotted and slashed) and refreshes every
  // method record's filter flags; hands the replaced arrays to the caller,
  // who frees or keeps them. The caller holds the class monitor.
  void installFilters(const std::vector<char*>& filters, bool inclusive, char*** oldDotted,
                      char*** oldSlashed, int* oldCount);
  static void freeFilterArray(char** filters, int count);

 private:
  // Nulls every class and method link of the records that does not point at
  // a class or method record of this registry.
  void dropForeignLinks();
  // Asks for the records and names a few iterations ahead of the writer.
  void prefetchAhead(size_t index, size_t count) const;
};

// The nameless records that stand for array allocations: entry t for the
// agent heap type t. Created once for the process and never registered.
extern ClassData* g_nonInstanceClassData[ClassProfilingSession::NUM_NON_INSTANCE_CLASSES];

#endif
