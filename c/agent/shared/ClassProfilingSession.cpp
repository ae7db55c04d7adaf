/*
 * Keeps the class and method records of a session in two owning lists, applies the user and view
 * filters to them, and moves both to and from the wire and snapshot forms. Registration,
 * description writing and view filter changes take the class monitor themselves, while the
 * snapshot readers fill the lists without taking it. Writers skip records already marked sent when
 * only news is wanted. Reading a snapshot has a fixed order: classes, methods, translation of the
 * stored addresses, removal of links that lead nowhere, and then the filters.
 */
#include "shared/ClassProfilingSession.h"

#include <cstring>

#include "shared/ClassData.h"
#include "shared/ClassProfilingHelper.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/MessageUtil.h"
#include "shared/MethodDesc.h"
#include "shared/MethodStats.h"
#include "shared/PointerHashSet.h"
#include "shared/ProfilingSession.h"
#include "shared/ReadBounds.h"
#include "shared/StringCopy.h"

namespace {

const int DYNAMIC_INSTRUMENTATION = 1;
const int MIN_STRING_BYTES = 2;  // the u2 length of an empty string

// Built once for the process and never freed: heap recording may still use
// them from VM threads while the process ends.
struct NonInstanceClasses {
  // Runs during static initialization, ahead of the array's definition further down. That works
  // because the array has no initializer: it is zeroed before any constructor runs and nothing
  // resets it afterwards.
  NonInstanceClasses() {
    for (ClassData*& record : g_nonInstanceClassData) record = new ClassData();
  }
} s_nonInstanceClasses;

// Reads up to `count` strings; stops at the first read error. False when the
// count cannot fit or a read failed.
bool readStrings(DataReader* reader, int count, std::vector<char*>& strings) {
  // The count is checked before anything is read. On failure the strings read so far stay in the
  // vector and belong to the caller: readFilterParameters frees them, handleCmdSetViewFilter
  // installs them.
  if (!countFits(reader, count, MIN_STRING_BYTES)) return false;
  for (int i = 0; i < count; ++i) {
    char* text = reader->readString(nullptr);
    if (reader->getError()) return false;
    strings.push_back(text);
  }
  return true;
}

void deleteStrings(std::vector<char*>& strings) {
  for (char* text : strings) delete[] text;
  strings.clear();
}

}  // namespace

ClassData* g_nonInstanceClassData[ClassProfilingSession::NUM_NON_INSTANCE_CLASSES];

ClassProfilingSession::ClassProfilingSession(ProfilingSession* session)
    : ProfilingSessionPart(session),
      filteredPackages(nullptr),
      filteredPackagesSlash(nullptr),
      numFilteredPackages(0),
      isInclusiveFilter(false),
      filtersSet(false),
      numViewFilters(0),
      viewFilters(nullptr) {
  // The empty constructor leaves heap type 2 in each record, so the index has to be stamped on
  // here. Every further session writes the same values again.
  for (int i = 0; i < NUM_NON_INSTANCE_CLASSES; ++i) {
    g_nonInstanceClassData[i]->heapType = static_cast<unsigned char>(i);
  }
}

ClassProfilingSession::~ClassProfilingSession() {
  // The dotted and slashed arrays share one count, because installFilters fills them in step.
  freeFilterArray(filteredPackages, numFilteredPackages);
  freeFilterArray(filteredPackagesSlash, numFilteredPackages);
  freeFilterArray(viewFilters, numViewFilters);
  for (MethodDesc* methodDesc : methodDescList) delete methodDesc;
  for (ClassData* classData : classDataList) delete classData;
}

void ClassProfilingSession::freeFilterArray(char** filters, int count) {
  if (filters == nullptr) return;
  for (int i = 0; i < count; ++i) delete[] filters[i];
  delete[] filters;
}

void ClassProfilingSession::addClassData(ClassData* classData, JNIEnv* env) {
  _session->enterMonitor(CLASS_MONITOR, env);
  classDataList.push_back(classData);
  _session->exitMonitor(CLASS_MONITOR, env);
}

void ClassProfilingSession::addMethodDesc(MethodDesc* methodDesc, JNIEnv* env) {
  if (methodDesc == nullptr) return;
  _session->enterMonitor(CLASS_MONITOR, env);
  methodDescList.push_back(methodDesc);
  _session->exitMonitor(CLASS_MONITOR, env);
}

void ClassProfilingSession::resetDifferentialDataTransfer(JNIEnv* env) {
  // The writers hold this monitor for a whole list, so a reset cannot fall into the middle of one
  // and leave it half marked.
  _session->enterMonitor(CLASS_MONITOR, env);
  for (ClassData* classData : classDataList) {
    if (classData != nullptr) classData->sent = false;
  }
  for (MethodDesc* methodDesc : methodDescList) {
    if (methodDesc != nullptr) methodDesc->sent = false;
  }
  _session->exitMonitor(CLASS_MONITOR, env);
}

// A registry of many methods lies scattered over the heap, so writing it is
// bound by memory latency: each record and then its names are asked for a
// few iterations before they are written.
void ClassProfilingSession::prefetchAhead(size_t index, size_t count) const {
  // Records are requested twice as far ahead as names, because finding a name means reading its
  // record first. At index 20 this asks for record 36 and for the names of record 28, which was
  // itself requested at index 12.
  const size_t records = index + 16;
  if (records < count) __builtin_prefetch(methodDescList[records]);
  const size_t names = index + 8;
  if (names < count && methodDescList[names] != nullptr) {
    __builtin_prefetch(methodDescList[names]->methodName);
    __builtin_prefetch(methodDescList[names]->methodSignature);
  }
}

void ClassProfilingSession::writeMethodDescriptions(DataWriter* writer, bool onlyNew,
                                                    bool withStatistics) {
  JNIEnv* env = writer->getJNIEnv();
  _session->enterMonitor(CLASS_MONITOR, env);
  const size_t count = methodDescList.size();
  for (size_t i = 0; i < count; ++i) {
    prefetchAhead(i, count);
    MethodDesc* methodDesc = methodDescList[i];
    if (methodDesc == nullptr || (onlyNew && methodDesc->sent)) continue;
    if (withStatistics) {
      methodDesc->writeWithStatistics(writer);
    } else {
      methodDesc->write(writer);
    }
    // Only the incremental form touches the flag. A snapshot written in between leaves it alone,
    // so the front end still gets what it has not seen.
    if (onlyNew) methodDesc->sent = true;
  }
  // Ends the list: the reader takes a marker byte before each entry and stops at 0.
  writer->writeByte(0);
  _session->exitMonitor(CLASS_MONITOR, env);
}

void ClassProfilingSession::writeClassDescriptions(DataWriter* writer, bool onlyNew) {
  JNIEnv* env = writer->getJNIEnv();
  _session->enterMonitor(CLASS_MONITOR, env);
  for (ClassData* classData : classDataList) {
    if (classData == nullptr || (onlyNew && classData->sent)) continue;
    classData->write(writer);
    if (onlyNew) classData->sent = true;
  }
  writer->writeByte(0);
  _session->exitMonitor(CLASS_MONITOR, env);
}

void ClassProfilingSession::handleCmdGetClasses(DataWriter* writer) {
  writeMethodDescriptions(writer, true, false);
  writeClassDescriptions(writer, true);
}

bool ClassProfilingSession::isFilteredClassName(const char* className, bool packageCheck) {
  // Hard filters are tested before filtersSet, so they apply even while no user list is installed.
  if (_session != nullptr && _session->getCallTreeCollectionMethod() == DYNAMIC_INSTRUMENTATION &&
      LiveClassProfilingHelper::isHardFilteredClass(className)) {
    return true;
  }
  if (!filtersSet) return false;
  // The separator decides what happens to a class without a package. With the inclusive list
  // com.a., the name Main stays unfiltered when the package check is on, but is filtered when it
  // is off.
  return ClassProfilingHelper::isFilteredClassName(className, filteredPackages, numFilteredPackages,
                                                   packageCheck ? '.' : 0, isInclusiveFilter, false);
}

bool ClassProfilingSession::isFilteredClassNameSlash(const char* className, bool packageCheck) {
  if (_session != nullptr && _session->getCallTreeCollectionMethod() == DYNAMIC_INSTRUMENTATION &&
      LiveClassProfilingHelper::isHardFilteredClass(className)) {
    return true;
  }
  if (!filtersSet) return false;
  return ClassProfilingHelper::isFilteredClassName(className, filteredPackagesSlash,
                                                   numFilteredPackages, packageCheck ? '/' : 0,
                                                   isInclusiveFilter, false);
}

bool ClassProfilingSession::isUserFilteredClassName(const char* className, bool slash, char separator) {
  // A null name counts as unfiltered here, since the helper asserts that it gets one.
  if (!filtersSet || className == nullptr) return false;
  return ClassProfilingHelper::isFilteredClassName(className, slash ? filteredPackagesSlash : filteredPackages,
                                                   numFilteredPackages, separator, isInclusiveFilter, false);
}

bool ClassProfilingSession::isViewFilteredClassName(const char* className) {
  // An empty list must leave early: the helper is called as inclusive below and would report every
  // name as hidden.
  if (numViewFilters <= 0 || className == nullptr) return false;
  // View filters name what stays visible, as whole-name patterns. With com.a.* alone, com.a.X
  // gives false and org.Y gives true; separator 0 means that names without a package get no
  // exemption.
  return ClassProfilingHelper::isFilteredClassName(className, viewFilters, numViewFilters, 0, true,
                                                   true);
}

void ClassProfilingSession::handleCmdSetViewFilter(DataReader* reader, JNIEnv* env) {
  std::vector<char*> filters;
  // A damaged list keeps the filters that arrived whole.
  const int count = reader->readU4(0);
  // A failure without a reader error means that the count was rejected, which is the only case
  // reported here.
  if (!readStrings(reader, count, filters) && !reader->getError()) {
    MessageUtil::refusal("View filter count %d does not fit the request, ignored.", count);
  }
  _session->enterMonitor(CLASS_MONITOR, env);
  freeFilterArray(viewFilters, numViewFilters);
  numViewFilters = static_cast<int>(filters.size());
  viewFilters = new char*[filters.size()];
  // The strings themselves move into the array, which owns them from now on, so the vector must
  // not free them.
  for (size_t i = 0; i < filters.size(); ++i) viewFilters[i] = filters[i];
  for (ClassData* classData : classDataList) {
    if (classData == nullptr || classData->isPseudoClass()) continue;
    classData->isViewFiltered = isViewFilteredClassName(classData->className);
  }
  for (MethodDesc* methodDesc : methodDescList) {
    // Records under a pseudo class are tested by their own method name, as the class name says
    // nothing about them. Methods of ordinary classes are passed over; their class carries the
    // flag set in the loop above.
    if (methodDesc == nullptr || methodDesc->classData == nullptr ||
        !methodDesc->classData->isPseudoClass()) {
      continue;
    }
    methodDesc->isViewFiltered = isViewFilteredClassName(methodDesc->methodName);
  }
  _session->exitMonitor(CLASS_MONITOR, env);
}

void ClassProfilingSession::installFilters(const std::vector<char*>& filters, bool inclusive,
                                           char*** oldDotted, char*** oldSlashed, int* oldCount) {
  const size_t count = filters.size();
  // Even for no filters these arrays are non-null, and the helper tells the two apart: a null list
  // filters nothing, while an empty inclusive one filters the names that reach that test.
  char** dotted = new char*[count];
  char** slashed = new char*[count];
  for (size_t i = 0; i < count; ++i) {
    dotted[i] = copyString(filters[i]);
    // Derived from the dotted copy, so com.a. becomes com/a/ at the same index.
    slashed[i] = copyReplacing(dotted[i], '.', '/');
  }
  *oldDotted = filteredPackages;
  *oldSlashed = filteredPackagesSlash;
  *oldCount = numFilteredPackages;
  filteredPackages = dotted;
  filteredPackagesSlash = slashed;
  numFilteredPackages = static_cast<int>(count);
  isInclusiveFilter = inclusive;
  filtersSet = true;
  // updateFilters is handed this session, so the new lists, count and flags have to be in place
  // before the records are refreshed.
  for (MethodDesc* methodDesc : methodDescList) {
    if (methodDesc != nullptr) methodDesc->updateFilters(this);
  }
}

void ClassProfilingSession::writeFilterParameters(DataWriter* writer) {
  writer->writeU4(numFilteredPackages);
  // Only the dotted form is stored; installFilters rebuilds the slashed one on reading.
  for (int i = 0; i < numFilteredPackages; ++i) writer->writeString(filteredPackages[i]);
  writer->writeByte(isInclusiveFilter ? 1 : 0);
}

void ClassProfilingSession::write(DataWriter* writer) {
  JNIEnv* env = writer->getJNIEnv();
  // Held across all three parts so that they describe one state of the registry. The two
  // description writers enter the same monitor again, so it must allow re-entry by its owner.
  _session->enterMonitor(CLASS_MONITOR, env);
  writeClassDescriptions(writer, false);
  writeMethodDescriptions(writer, false, true);
  writeFilterParameters(writer);
  _session->exitMonitor(CLASS_MONITOR, env);
}

bool ClassProfilingSession::readClassDescriptions(DataReader* reader, int version) {
  while (reader->readByte(0) != 0 && !reader->getError()) {
    // Registered even when damaged: the reader's identity map already
    // points at it.
    ClassData* classData = new ClassData();
    const bool whole = classData->read(reader, version);
    classDataList.push_back(classData);
    if (!whole) return false;
  }
  return !reader->getError();
}

bool ClassProfilingSession::readMethodDescriptions(DataReader* reader, int version) {
  while (reader->readByte(0) != 0 && !reader->getError()) {
    MethodDesc* methodDesc = new MethodDesc();
    // Damage shows only in the reader's error state here: the record is registered in any case,
    // and the loop test then ends the list.
    methodDesc->read(reader, version);
    MethodStats::read(reader, methodDesc, version);
    methodDescList.push_back(methodDesc);
  }
  return !reader->getError();
}

bool ClassProfilingSession::readFilterParameters(DataReader* reader, int version) {
  std::vector<char*> filters;
  const int count = reader->readU4(0);
  if (!readStrings(reader, count, filters)) {
    deleteStrings(filters);
    return false;
  }
  // Version 1 has no inclusive byte, so none may be consumed for it.
  const bool inclusive = version == 1 ? false : reader->readByte(0) != 0;
  char** oldDotted = nullptr;
  char** oldSlashed = nullptr;
  int oldCount = 0;
  // installFilters copies the strings, so both the replaced arrays and the strings just read are
  // freed afterwards.
  installFilters(filters, inclusive, &oldDotted, &oldSlashed, &oldCount);
  freeFilterArray(oldDotted, oldCount);
  freeFilterArray(oldSlashed, oldCount);
  deleteStrings(filters);
  return !reader->getError();
}

bool ClassProfilingSession::read(DataReader* reader, int version) {
  // Without identity update the links would keep addresses of the process
  // that wrote the snapshot.
  if (reader->getOldToNewPointer() == nullptr) return false;
  bool whole = readClassDescriptions(reader, version) && readMethodDescriptions(reader, version);
  // Done for a damaged section too, because the records read so far stay registered and still hold
  // addresses of the writing process.
  reader->updateIDs();
  // Before the filters are applied: they follow every method's class link.
  dropForeignLinks();
  if (whole) whole = readFilterParameters(reader, version);
  reader->updateIDs();
  // The flag is derived again from the display name. Following classMethodDesc is possible because
  // dropForeignLinks left it either null or pointing at a registered method record.
  for (ClassData* classData : classDataList) {
    if (classData->displayName != nullptr && classData->classMethodDesc != nullptr) {
      classData->classMethodDesc->hasDisplayName = true;
    }
  }
  return whole;
}

void ClassProfilingSession::dropForeignLinks() {
  // Classes and methods are kept in separate sets, so a class link that leads to a method record
  // is dropped as well. Links are looked up among the known records instead of being followed.
  PointerHashSet<ClassData> classes(1031, 0.75f);
  PointerHashSet<MethodDesc> methods(1031, 0.75f);
  for (ClassData* classData : classDataList) classes.add(classData);
  for (MethodDesc* methodDesc : methodDescList) methods.add(methodDesc);
  auto keepMethod = [&methods](publication::Published<MethodDesc*>& link) {
    if (link != nullptr && !methods.contains(link)) link = nullptr;
  };
  for (ClassData* classData : classDataList) {
    if (classData->superClassClassData != nullptr && !classes.contains(classData->superClassClassData)) {
      classData->superClassClassData = nullptr;
    }
    keepMethod(classData->classMethodDesc);
    keepMethod(classData->packageMethodDesc);
    keepMethod(classData->displayMethodDesc);
  }
  for (MethodDesc* methodDesc : methodDescList) {
    if (methodDesc->classData != nullptr && !classes.contains(methodDesc->classData)) {
      // The method record stays registered without a class, so code that walks the list has to
      // expect a null classData.
      methodDesc->classData = nullptr;
    }
  }
}

ClassData* ClassProfilingSession::readHprofLoadClass(DataReader* reader, int version) {
  ClassData* classData = new ClassData();
  // A negative version selects the heap dump layout in ClassData::read. Negative values pass
  // through, so -2 stays -2, and anything else, such as 3, becomes -1.
  classData->read(reader, version < 0 ? version : -1);
  classDataList.push_back(classData);
  return classData;
}
