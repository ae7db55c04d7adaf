/*
 * Holds the record of one class, filled from a name, a JVMPI class-load event, a snapshot or an
 * HPROF stream, and writes it to a DataWriter. However the fields arrive, they are first split
 * into references and plain data for this class alone. Totals over the superclass chain are
 * computed on the first request and then kept. Their tables list the class's own fields before the
 * inherited ones, so a field's index there depends on the fields of the classes below it. Changing
 * the superclass, display name, kind or unloaded state clears the sent flag.
 */
#include "shared/ClassData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/ClassProfilingSession.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/Field.h"
#include "shared/HeapItemClass.h"
#include "shared/LiveProfiling.h"
#include "shared/MethodDesc.h"
#include "shared/ReadBounds.h"
#include "shared/StringCopy.h"
#include "shared/TypeUtil.h"

namespace {

const int REFERENCE_TYPE = 2;

bool startsWith(const char* text, const char* prefix, size_t length) {
  return std::strncmp(text, prefix, length) == 0;
}

// One field's description; the index from snapshot version 9 on.
void writeField(DataWriter* writer, const Field* field) {
  writer->writeString(field->fieldName);
  writer->writeString(field->fieldSignature);
  writer->writeByte(static_cast<unsigned char>(field->fieldType));
  writer->writeU4(field->fieldIndex);
}

void writeFields(DataWriter* writer, const std::vector<Field*>& fields) {
  writer->writeU4(static_cast<int>(fields.size()));
  for (const Field* field : fields) writeField(writer, field);
}

void deleteFields(std::vector<Field*>& fields) {
  for (Field* field : fields) delete field;
  fields.clear();
}

// Builds one reference table: the indexes of the object-typed fields, and
// the bytes of the primitive ones.
void mapReferences(const std::vector<Field*>& fields, unsigned int*& table, unsigned int& count,
                   unsigned int& dataSize) {
  // The caller's pointer must be null or own its array, since a repeated mapping frees the old
  // table. The new one has room for every field, but only the first count entries are set.
  delete[] table;
  table = new unsigned int[fields.size()];
  count = 0;
  dataSize = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->fieldType == REFERENCE_TYPE) {
      // Fields of types object, int, object give the table {0, 2} and count 2; the int adds its
      // length to dataSize.
      table[count++] = static_cast<unsigned int>(i);
    } else {
      dataSize += static_cast<unsigned int>(TypeUtil::getTypeLength(fields[i]->fieldType));
    }
  }
}

}  // namespace

ClassData::ClassData() : methodIds(nullptr), className(nullptr),
      indexStaticReferenceToField(nullptr), indexInstanceReferenceToField(nullptr),
      indexTotalInstanceReferenceToField(nullptr), displayName(nullptr) {
  initCommon();
}

ClassData::ClassData(const char* name, int classKind) : ClassData() {
  className = copyString(name);
  kind = classKind;
  checkSpecialClasses();
}

ClassData::ClassData(const char* name, ClassProfilingSession* registry) : ClassData() {
  className = copyString(name);
  // The filters are asked only if the registry has some; without a registry the class counts as
  // not filtered.
  isViewFiltered = registry != nullptr && registry->hasViewFilters() &&
                   registry->isViewFilteredClassName(className);
  checkSpecialClasses();
}

ClassData::~ClassData() {
  // The heap rows belong to the record, with their trees.
  for (HeapItemClass*& entry : heapItemClasses) {
    delete entry;
    entry = nullptr;
  }
  freeContents();
}

// Pointers are set to null and the field lists emptied after freeing, so a second call finds
// nothing left to free. The heap rows are not touched; the destructor deletes them itself.
void ClassData::freeContents() {
  delete[] methodIds;
  methodIds = nullptr;
  delete[] className;
  className = nullptr;
  deleteFields(staticFields);
  deleteFields(instanceFields);
  delete[] indexStaticReferenceToField;
  indexStaticReferenceToField = nullptr;
  delete[] indexInstanceReferenceToField;
  indexInstanceReferenceToField = nullptr;
  delete[] indexTotalInstanceReferenceToField;
  indexTotalInstanceReferenceToField = nullptr;
  delete[] displayName;
  displayName = nullptr;
}

// Overwrites pointers without freeing what they held, so it may run only on a record that owns
// nothing yet, as in the default constructor.
void ClassData::initCommon() {
  loadTime = 0;
  classAllocation = nullptr;
  classId = nullptr;
  methodIds = nullptr;
  numMethods = 0;
  className = nullptr;
  numInterfaces = 0;
  staticFields.clear();
  instanceFields.clear();
  superClassClassData = nullptr;
  isJavaLangObject = false;
  referentIndex = REFERENT_UNKNOWN;
  numStaticFieldReferences = 0;
  indexStaticReferenceToField = nullptr;
  staticDataSize = 0;
  numInstanceFieldReferences = 0;
  indexInstanceReferenceToField = nullptr;
  instanceDataSize = 0;
  numTotalInstanceFieldReferences = 0;
  indexTotalInstanceReferenceToField = nullptr;
  totalInstanceDataSize = 0;
  totalsCalculated = false;
  sent = false;
  isUnloaded = false;
  hasLoadInformation = false;
  isViewFiltered = false;
  isAgentClass = false;
  isInstrumentationCallee = false;
  classMethodDesc = nullptr;
  packageMethodDesc = nullptr;
  displayMethodDesc = nullptr;
  heapType = 2;
  instanceSize = 0;
  kind = KIND_ORDINARY;
  displayName = nullptr;
  heapItemClasses[0] = heapItemClasses[1] = heapItemClasses[2] = nullptr;
  isJavaLangClass = false;
  isObjectArray = false;
  isPrimitiveArray = false;
  isHardFiltered = false;
  countedInTelemetry = false;
  countedAsFiltered = false;
  totalsInProgress = false;
}

// Derives the flags from the class name and, for java.lang.ref.Reference, from its instance
// fields. It has to run again whenever either changes; without a name the flags stay as they were.
void ClassData::checkSpecialClasses() {
  if (className == nullptr) return;
  isAgentClass = startsWith(className, "com.kelmorant.agent", 19) ||
                 startsWith(className, "com.kelmorant.api", 17);
  isInstrumentationCallee = startsWith(className, "com.kelmorant.agent.InstrumentationCallee", 41);
  isJavaLangObject = std::strcmp(className, "java.lang.Object") == 0;
  if (isJavaLangObject) {
    referentIndex = REFERENT_NONE;
  } else {
    referentIndex = REFERENT_UNKNOWN;
    if (std::strcmp(className, "java.lang.ref.Reference") == 0) {
      // The constructors that take a name get here before there are fields, so the index stays
      // unknown until a load event or a snapshot has filled them and this check runs again.
      for (size_t i = 0; i < instanceFields.size(); ++i) {
        if (std::strcmp(instanceFields[i]->fieldName, "referent") == 0) {
          referentIndex = static_cast<int>(i);
          break;
        }
      }
    }
  }
  isJavaLangClass = std::strcmp(className, "java.lang.Class") == 0;
  isObjectArray = false;
  isPrimitiveArray = false;
  // "[I" is a primitive array, while "[Ljava.lang.String;" and "[[I" are object arrays, because
  // their elements are references. A lone "[" is neither.
  if (className[0] == '[' && className[1] != '\0') {
    if (className[1] == 'L' || className[1] == '[') {
      isObjectArray = true;
    } else {
      isPrimitiveArray = true;
    }
  }
}

// Replaces methods and fields with those of the event, so a repeated load event does not add them
// twice. Method ids and field descriptions are taken over into the record's own arrays and lists.
void ClassData::addClassLoadInformation(JVMPI_Event* event) {
  const auto& load = event->u.class_load;
  classId = load.class_id;
  delete[] methodIds;
  numMethods = load.methods != nullptr && load.num_methods > 0 ? load.num_methods : 0;
  methodIds = new jmethodID[static_cast<unsigned int>(numMethods)];
  for (int i = 0; i < numMethods; ++i) methodIds[i] = load.methods[i].method_id;
  numInterfaces = load.num_interfaces > 0 ? static_cast<unsigned int>(load.num_interfaces) : 0;
  deleteFields(staticFields);
  deleteFields(instanceFields);
  if (load.statics != nullptr) {
    for (int i = 0; i < load.num_static_fields; ++i) {
      staticFields.push_back(new Field(load.statics[i].field_name, load.statics[i].field_signature));
    }
  }
  if (load.instances != nullptr) {
    for (int i = 0; i < load.num_instance_fields; ++i) {
      instanceFields.push_back(
          new Field(load.instances[i].field_name, load.instances[i].field_signature));
    }
  }
  // The old totals were built from the fields just deleted; the next getter that needs them
  // computes them anew.
  totalsCalculated = false;
  calculateReferenceMappings();
  // Comes after the fields are filled, since the search for the referent field reads them.
  checkSpecialClasses();
  hasLoadInformation = true;
}

void ClassData::calculateReferenceMappings() {
  mapReferences(staticFields, indexStaticReferenceToField, numStaticFieldReferences, staticDataSize);
  mapReferences(instanceFields, indexInstanceReferenceToField, numInstanceFieldReferences,
                instanceDataSize);
  hasLoadInformation = true;
}

// While g_profilingInterface is set, a missing superclass ends the process, except for
// java.lang.Object, which has none. Without the interface, as when a snapshot lacks the class,
// null is returned and callers treat the chain as ended.
ClassData* ClassData::superClassForTotals() {
  if (superClassClassData == nullptr && !isJavaLangObject && g_profilingInterface != nullptr) {
    fprintf(stderr, "could not find super class for %s\n", className != nullptr ? className : "");
    fflush(stderr);
    abort();
  }
  return superClassClassData;
}

// Callers of the getter are subject to the same abort, so it is no harmless way to ask whether a
// superclass is known.
ClassData* ClassData::getSuperClassClassData() { return superClassForTotals(); }

void ClassData::calculateTotals() {
  // The chain is walked without recursion, and a superclass loop (possible
  // in a damaged snapshot) ends it as if the class had no superclass.
  std::vector<ClassData*> chain;
  ClassData* top = this;
  while (top != nullptr && !top->totalsCalculated && !top->totalsInProgress) {
    // Marks the class as part of this walk; meeting a marked class again means that the chain is a
    // loop. The mark is taken off below once the class has its totals.
    top->totalsInProgress = true;
    chain.push_back(top);
    top = top->superClassForTotals();
  }
  // The walk may stop at a class whose totals are ready, which then serves as the starting point.
  // At the end of the chain or in a loop there is no base and nothing is inherited.
  ClassData* base = top != nullptr && top->totalsCalculated ? top : nullptr;
  // Runs from the topmost class down, because each class copies from the finished table of its
  // superclass.
  for (size_t i = chain.size(); i-- > 0;) {
    ClassData* c = chain[i];
    ClassData* super = i + 1 < chain.size() ? chain[i + 1] : base;
    const unsigned int own = c->numInstanceFieldReferences;
    const unsigned int inherited = super != nullptr ? super->numTotalInstanceFieldReferences : 0;
    delete[] c->indexTotalInstanceReferenceToField;
    c->indexTotalInstanceReferenceToField = new unsigned int[own + inherited];
    for (unsigned int k = 0; k < own; ++k) {
      c->indexTotalInstanceReferenceToField[k] = c->indexInstanceReferenceToField[k];
    }
    // Inherited indexes move up by the number of all own instance fields, not just the references.
    // With three own fields, references at 0 and 2, and a superclass reference at 1, the table
    // becomes {0, 2, 4}.
    const unsigned int shift = static_cast<unsigned int>(c->instanceFields.size());
    for (unsigned int k = 0; k < inherited; ++k) {
      c->indexTotalInstanceReferenceToField[own + k] =
          super->indexTotalInstanceReferenceToField[k] + shift;
    }
    c->numTotalInstanceFieldReferences = own + inherited;
    c->totalInstanceDataSize =
        c->instanceDataSize + (super != nullptr ? super->totalInstanceDataSize : 0);
    c->totalsCalculated = true;
    c->totalsInProgress = false;
  }
}

unsigned int ClassData::getTotalInstanceDataSize() {
  // Totals wait for the first request because they need the superclass to be linked, which loading
  // the class alone does not do.
  if (!totalsCalculated) calculateTotals();
  return totalInstanceDataSize;
}

unsigned int ClassData::getNumTotalInstanceFieldReferences() {
  if (!totalsCalculated) calculateTotals();
  return numTotalInstanceFieldReferences;
}

// Turns a field's index over the whole chain into its position among the references, by a linear
// search of the table. For the table {0, 2, 4}, field index 4 gives position 2.
unsigned int ClassData::getTotalInstanceReferenceIndex(unsigned int fieldIndex) {
  if (!totalsCalculated) calculateTotals();
  for (unsigned int i = 0; i < numTotalInstanceFieldReferences; ++i) {
    if (indexTotalInstanceReferenceToField[i] == fieldIndex) return i;
  }
  return 0;
}

// Finds where the referent field lies, counted over the chain from this class up. The walk goes up
// to the nearest class whose index is known, then fills in every class passed on the way, so later
// calls return at once.
int ClassData::getJavaLangRefReferenceReferentIndex() {
  if (referentIndex != REFERENT_UNKNOWN) return referentIndex;
  std::vector<ClassData*> chain;
  ClassData* top = this;
  int known = REFERENT_NONE;
  while (true) {
    if (top->referentIndex != REFERENT_UNKNOWN) {
      known = top->referentIndex;
      break;
    }
    if (top->totalsInProgress) break;  // a superclass loop: no referent
    // Borrows the mark of calculateTotals to detect a loop; the second loop takes it off every
    // class in the chain, so the totals can still be computed afterwards.
    top->totalsInProgress = true;
    chain.push_back(top);
    top = top->superClassForTotals();
    if (top == nullptr) break;
  }
  for (size_t i = chain.size(); i-- > 0;) {
    ClassData* c = chain[i];
    c->totalsInProgress = false;
    // Own fields come first, so each subclass pushes the referent back by its field count. If it
    // is at 0 in Reference, a subclass with two fields has it at 2, and a subclass of that one
    // with one field at 3.
    if (known != REFERENT_NONE) known += static_cast<int>(c->instanceFields.size());
    c->referentIndex = known;
  }
  return referentIndex;
}

// The position counts references, while the referent index counts all fields; the totals table
// translates between them. Positions out of range and classes without a referent give false.
bool ClassData::isFieldReferent(int position) {
  if (!totalsCalculated) calculateTotals();
  if (position < 0 || static_cast<unsigned int>(position) >= numTotalInstanceFieldReferences) {
    return false;
  }
  const int referent = getJavaLangRefReferenceReferentIndex();
  return referent >= 0 &&
         indexTotalInstanceReferenceToField[position] == static_cast<unsigned int>(referent);
}

void ClassData::setSuperClassClassData(ClassData* superClass) {
  superClassClassData = superClass;
  // Marks the record as changed since it was last sent; write itself does not set the flag again.
  sent = false;
}

void ClassData::setIsUnloaded(bool unloaded) {
  isUnloaded = unloaded;
  sent = false;
}

void ClassData::setDisplayName(const char* name) {
  delete[] displayName;
  displayName = copyStringOrNull(name);
  // The class's method record carries its own flag for this, which is set here even if the name
  // passed is null.
  if (classMethodDesc != nullptr) classMethodDesc->hasDisplayName = true;
  sent = false;
}

void ClassData::setKind(int newKind) {
  kind = newKind;
  sent = false;
}

// The order of the writes is the format, and read has to take the values in the same order. It
// starts at the identity, so the leading 1 must be consumed before read is called.
void ClassData::write(DataWriter* writer) {
  writer->writeByte(1);
  writer->writeID(this);
  writer->writeString(className);
  writer->writeByte(displayName != nullptr ? 1 : 0);
  if (displayName != nullptr) writer->writeString(displayName);
  writer->writeU4(kind);
  writer->writeID(classMethodDesc);
  writer->writeID(packageMethodDesc);
  writer->writeID(displayMethodDesc);
  writer->writeByte(hasLoadInformation ? 1 : 0);
  // Without load information the record ends here, and neither the superclass nor the unloaded
  // state is sent.
  if (!hasLoadInformation) return;
  writeFields(writer, staticFields);
  writeFields(writer, instanceFields);
  writer->writeID(superClassClassData);
  writer->writeByte(isUnloaded ? 1 : 0);
}

bool ClassData::readFields(DataReader* reader, int version, std::vector<Field*>& fields) {
  const int count = reader->readU4(0);
  // Name and signature lengths, the type byte, and the index from version 9.
  if (!countFits(reader, count, version >= 9 ? 9 : 5)) return false;
  for (int i = 0; i < count; ++i) {
    char* name = reader->readString(nullptr);
    char* signature = reader->readString(nullptr);
    const char type = static_cast<char>(reader->readByte(0));
    const int index = version >= 9 ? reader->readU4(0) : 0;
    if (reader->getError()) {
      // Until a Field is made from them, both strings belong to this method. Fields already added
      // stay in the list and are freed with the record.
      delete[] name;
      delete[] signature;
      return false;
    }
    fields.push_back(new Field(name, signature, type, index));
  }
  return true;
}

// A negative version selects the HPROF layout. Otherwise this mirrors write, and false means that
// the stream failed or a field count did not fit.
bool ClassData::read(DataReader* reader, int version) {
  if (version < 0) return readHprof(reader);
  reader->readOldID(this);
  // The record's own address serves as class id here, which keeps ids distinct among the records
  // in memory.
  classId = reinterpret_cast<jobjectID>(this);
  delete[] className;
  className = reader->readString(nullptr);
  // Older snapshots go straight from the class name to the load-information byte, so display name,
  // kind and method links keep their initial values.
  if (version >= 9) {
    const bool hasDisplayName = reader->readByte(0) != 0;
    if (hasDisplayName && !reader->getError()) {
      delete[] displayName;
      displayName = reader->readString(nullptr);
    }
    kind = reader->readU4(0);
    reader->readUpdatableID(reinterpret_cast<void**>(&classMethodDesc));
    reader->readUpdatableID(reinterpret_cast<void**>(&packageMethodDesc));
    reader->readUpdatableID(reinterpret_cast<void**>(&displayMethodDesc));
  }
  if (reader->readByte(0) == 0) {
    checkSpecialClasses();
    return !reader->getError();
  }
  const bool fieldsRead = readFields(reader, version, staticFields) &&
                          readFields(reader, version, instanceFields);
  if (fieldsRead) {
    reader->readUpdatableID(reinterpret_cast<void**>(&superClassClassData));
    isUnloaded = reader->readByte(0) != 0;
  }
  // Runs even after a failed read, so that tables and counts match the fields that did arrive.
  calculateReferenceMappings();
  checkSpecialClasses();
  return fieldsRead && !reader->getError();
}

// Takes only the identity and the name from an HPROF load-class record; the two serial numbers are
// read just to move past them. Fields and superclass are not filled here.
bool ClassData::readHprof(DataReader* reader) {
  reader->readU4(0);  // class serial number
  reader->readOldID(this);
  classId = reinterpret_cast<jobjectID>(this);
  reader->readU4(0);  // stack-trace serial number
  const char* name = static_cast<const char*>(reader->readAndUpdateID());
  delete[] className;
  // HPROF names use slashes, while checkSpecialClasses compares dotted names: "java/lang/Object"
  // has to become "java.lang.Object" to be recognised. An unresolved name leaves className null.
  className = name != nullptr ? copyReplacing(name, '/', '.') : nullptr;
  checkSpecialClasses();
  return !reader->getError();
}
