/*
 * Builds method records, decides whether they are filtered and writes or reads their descriptions.
 * A record made for one class hands out copies for concrete receiver classes, which it owns and
 * which carry their own filter flags. Filter updates and both write methods pass through the
 * record and then recursively through its copies. These walks share one iterator per record, reset
 * at the start, so two walks of the same record must not overlap.
 */
#include "shared/MethodDesc.h"

#include <cstring>

#include "shared/ClassData.h"
#include "shared/ClassProfilingSession.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/MethodPolicy.h"
#include "shared/MethodStats.h"
#include "shared/MethodStatsEntry.h"
#include "shared/ProfilingSession.h"
#include "shared/StringCopy.h"

namespace {

const char* const JSP_SERVICE_NAME = "_jspService";
const char* const JSP_SERVICE_SIGNATURE =
    "(Ljavax/servlet/http/HttpServletRequest;Ljavax/servlet/http/HttpServletResponse;)V";
const char* const NATIVE_WRAPPER_PREFIX = "__kelmorant_nmp_";
// Must equal the length of the prefix without its terminator: 2 + 9 + 5 = 16. With it strncmp
// compares only the start, so "__kelmorant_nmp_read" matches.
const size_t NATIVE_WRAPPER_PREFIX_LENGTH = 16;

bool isNativeWrapperName(const char* name) {
  return name != nullptr && std::strncmp(name, NATIVE_WRAPPER_PREFIX, NATIVE_WRAPPER_PREFIX_LENGTH) == 0;
}

int textLength(const char* text) { return text == nullptr ? 0 : static_cast<int>(std::strlen(text)); }

}  // namespace

bool MethodDesc::isJspServiceMethod(const char* name, const char* signature) {
  return name != nullptr && signature != nullptr && std::strcmp(name, JSP_SERVICE_NAME) == 0 &&
         std::strcmp(signature, JSP_SERVICE_SIGNATURE) == 0;
}

MethodDesc::MethodDesc()
    : classData(nullptr),
      methodName(nullptr),
      methodSignature(nullptr),
      isFiltered(false),
      filteredUnlessDisplayed(false),
      sent(false),
      isViewFiltered(false),
      hasDisplayName(false),
      nativeInstrumented(false),
      isNativeWrapper(false),
      classSpecificMethodDescs(nullptr),
      classSpecificIterator(nullptr),
      methodStatsEntries(nullptr),
      methodStatsTotals(nullptr),
      methodStatsBucketWidth(DEFAULT_BUCKET_WIDTH),
      policy(nullptr),
      callerClasses(new PointerHashSet<ClassData>(11, 0.75f)),
      instrumentationState(0),
      autoTuneSelfTime(0),
      autoTuneCount(0) {}

MethodDesc::MethodDesc(ClassData* owner, const char* name, int nameLength, const char* signature,
                       int signatureLength, ClassProfilingSession* registry,
                       const char* filterClassName)
    : MethodDesc() {
  // The delegated constructor has already nulled the pointers and cleared both filter flags, so
  // the JSP branch below can leave the flags of this record as they are.
  classData = owner;
  methodName = copyString(name, nameLength);
  methodSignature = copyString(signature, signatureLength);
  if (isJspServiceMethod(methodName, methodSignature)) {
    // A JSP page's service method is always profiled, and so is its class.
    if (owner != nullptr && owner->classMethodDesc != nullptr) {
      owner->classMethodDesc->isFiltered = false;
    }
  } else {
    computeFilters(registry, filterClassName);
  }
  isNativeWrapper = isNativeWrapperName(methodName);
}

MethodDesc::~MethodDesc() {
  delete[] methodName;
  delete[] methodSignature;
  // The copies are deleted while the map can still reach them, and the iterator goes before the
  // map it walks. classData is only referred to and is not deleted.
  if (classSpecificMethodDescs != nullptr) {
    classSpecificMethodDescs->deleteValues();
    delete classSpecificIterator;
    delete classSpecificMethodDescs;
  }
  delete policy;
  delete callerClasses;
  delete[] methodStatsEntries;
  delete[] methodStatsTotals;
}

void MethodDesc::computeFilters(ClassProfilingSession* registry, const char* filterClassName) {
  // Worked out first and stored once: recording threads read the flags
  // meanwhile, and must never see a filtered method as unfiltered in between.
  bool filtered = false;
  bool unlessDisplayed = false;
  if (filterClassName != nullptr && registry != nullptr) {
    filtered = registry->isFilteredClassName(filterClassName, true);
    // Asked only when the first check let the name pass, so the two flags are never computed as
    // both true. Without a name or a registry both stay false.
    if (!filtered) unlessDisplayed = registry->isFilteredClassName(filterClassName, false);
  }
  isFiltered = filtered;
  filteredUnlessDisplayed = unlessDisplayed;
}

// Picks the name to test by the kind of class. A record under the cumulation class holds the class
// or package name in methodName; annotation records and JSP service methods are always unfiltered.
void MethodDesc::updateFilters(ClassProfilingSession* registry) {
  if (classData == nullptr) return;
  if (classData->kind == ClassData::KIND_CUMULATION) {
    computeFilters(registry, methodName);
  } else if (classData->kind == ClassData::KIND_ANNOTATION) {
    isFiltered = false;
    filteredUnlessDisplayed = false;
  } else if (isJspServiceMethod(methodName, methodSignature)) {
    isFiltered = false;
    filteredUnlessDisplayed = false;
  } else {
    computeFilters(registry, classData->className);
  }
  isNativeWrapper = isNativeWrapperName(methodName);
  if (classSpecificMethodDescs != nullptr) {
    classSpecificIterator->reset();
    while (classSpecificIterator->hasNext()) {
      // Each copy is tested by its own class, so it can come out filtered while this record is
      // not.
      MethodDesc* copy = classSpecificIterator->next();
      if (copy != nullptr) copy->updateFilters(registry);
    }
  }
}

bool MethodDesc::getIsFiltered(bool filterFlagOnly, bool componentKindsFiltered) const {
  // These cases come before both parameters: a record without a class, one of an agent class and a
  // native wrapper are filtered whatever the caller asks for.
  if (classData == nullptr || classData->isAgentClass || isNativeWrapper) return true;
  if (componentKindsFiltered && (classData->kind == 10 || classData->kind == 12)) return true;
  // Callers that want the plain flag stop here and do not see filteredUnlessDisplayed.
  if (filterFlagOnly) return isFiltered;
  if (isFiltered) return true;
  // A display name on the record or on its class lifts the weaker filter. With
  // filteredUnlessDisplayed set and no name the answer is true; once the class gets a name it
  // turns false, with no recomputation of the flags.
  return filteredUnlessDisplayed && !hasDisplayName && classData->displayName == nullptr;
}

bool MethodDesc::getIsViewFiltered(bool useViewFilters) const {
  if (!useViewFilters) return false;
  // A real class decides for all its methods. Records under a pseudo class stand for different
  // things, so each uses its own flag.
  if (classData != nullptr && !classData->isPseudoClass()) return classData->isViewFiltered;
  return isViewFiltered;
}

MethodDesc* MethodDesc::getMethodDescForSpecificClassData(ClassData* concreteClass,
                                                          ProfilingSession* session) {
  if (concreteClass == nullptr || concreteClass == classData) return this;
  const InternalMonitor monitors = CLASS_MONITOR | HEAP_MONITOR;
  // Entered before the map is looked at, so that two threads asking for the same class cannot both
  // create a copy. The common case above returns without a monitor.
  session->enterMonitor(monitors, nullptr);
  if (classSpecificMethodDescs == nullptr) {
    classSpecificMethodDescs = new CopyMap(11, 0.75f);
    // Set after the map has become visible, so code that sees the map may use the iterator only
    // under the class monitor.
    classSpecificIterator = classSpecificMethodDescs->getPHMIterator();
  }
  MethodDesc* copy = classSpecificMethodDescs->get(concreteClass);
  if (copy == nullptr) {
    // Filtered by the name of the concrete class, so the flags may differ from those of this
    // record.
    copy = new MethodDesc(concreteClass, methodName, textLength(methodName), methodSignature,
                          textLength(methodSignature),
                          session->getClassProfilingSession(), concreteClass->className);
    classSpecificMethodDescs->put(concreteClass, copy);
    // The description carries the copies, so it must go out again.
    sent = false;
  }
  session->exitMonitor(monitors, nullptr);
  return copy;
}

// Order matters: after the leading byte, read() expects the record ID, class ID, name and
// signature in just this sequence.
void MethodDesc::writeHead(DataWriter* writer) {
  writer->writeByte(1);
  writer->writeID(this);
  writer->writeID(classData);
  writer->writeString(methodName);
  writer->writeString(methodSignature);
}

// No count precedes the copies; each one starts with its own leading byte like an independent
// record.
void MethodDesc::write(DataWriter* writer) {
  writeHead(writer);
  if (classSpecificMethodDescs == nullptr) return;
  classSpecificIterator->reset();
  while (classSpecificIterator->hasNext()) {
    MethodDesc* copy = classSpecificIterator->next();
    if (copy != nullptr) copy->write(writer);
  }
}

void MethodDesc::writeWithStatistics(DataWriter* writer) {
  writeHead(writer);
  // Follows the head directly, before any copy, so that each statistics block stays with the
  // record it belongs to.
  MethodStats::write(writer, this);
  if (classSpecificMethodDescs == nullptr) return;
  classSpecificIterator->reset();
  while (classSpecificIterator->hasNext()) {
    MethodDesc* copy = classSpecificIterator->next();
    if (copy != nullptr) copy->writeWithStatistics(writer);
  }
}

bool MethodDesc::read(DataReader* reader, int version) {
  (void)version;
  reader->readOldID(this);
  reader->readUpdatableID(reinterpret_cast<void**>(&classData));
  delete[] methodName;
  // The record takes over the returned text and later frees it with delete[], as it does the
  // previous name just before.
  methodName = reader->readString(nullptr);
  delete[] methodSignature;
  methodSignature = reader->readString(nullptr);
  // Derived again because the flag is not part of the description.
  isNativeWrapper = isNativeWrapperName(methodName);
  // Errors are checked once, after all fields, so a record for which this returns false may be
  // only partly filled.
  return !reader->getError();
}
