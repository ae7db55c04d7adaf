/*
 * Holds one Java class file in memory, parses it from a byte input and writes it back. Control
 * enters through readHead, then optionally readMethodNamesAndAnnotations, then readTail; the light
 * pass and the tail both start at the fields count, so an input used for the first must be put
 * back there for the second. The constant pool is the shared state: later read steps check their
 * indices against it, and failRead raises readError, which the stages test before going on. For
 * writing, the pool goes out as the bytes it was read from unless something has called
 * forgetReadConstantPool. Equal constants are found through a hash map that is filled from the
 * pool at the first look-up or registration after the tail stage begins.
 */
#include "dravencorc/structures/ClassFile_dv.h"

#include <cstdarg>

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/AbstractStructureHelper_dv.h"
#include "dravencorc/structures/AttributeHelper_dv.h"
#include "dravencorc/structures/CPInfo_dv.h"
#include "dravencorc/structures/ConstantClassInfo_dv.h"
#include "dravencorc/structures/ConstantPoolUtil_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"
#include "dravencorc/structures/FieldInfo_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"
#include "shared/KelmorantAssert.h"

namespace dravencor {

DV_DEFINE_POOLED(ClassFile)

static const int CONSTANT_POOL_MAP_CAPACITY = 11;
static const float CONSTANT_POOL_MAP_LOAD_FACTOR = 0.75f;
static const int SPARSE_MAP_FACTOR = 64;  // buckets per entry beyond which the map is rebuilt

ClassFile* ClassFile::getInstance() { return takeInitializedInstance(instancePool); }

ClassFile::ClassFile()
    : minorVersion(0),
      majorVersion(0),
      originalMajorVersion(0),
      accessFlags(0),
      thisClass(0),
      superClass(0),
      constantPoolMap(new dv_helper::HashMap<CPInfo, int>(CONSTANT_POOL_MAP_CAPACITY,
                                                          CONSTANT_POOL_MAP_LOAD_FACTOR)),
      constantPoolMapPending(false),
      readError(false),
      constantPoolError(false),
      readLength(0),
      readConstantPoolBytes(nullptr),
      readConstantPoolLength(0),
      stackMapTableNameIndex(-1),
      throwableClassIndex(-1),
      ownedClassBytes(nullptr) {
  // A class file is its own owner, so the inherited classFile link points back at this object;
  // initInstance sets it again for each reuse.
  classFile = this;
}

ClassFile::~ClassFile() {
  deleteAll();
  delete constantPoolMap;
  delete[] ownedClassBytes;
}

void ClassFile::initInstance() {
  // deleteAll also forgets the read pool bytes and clears annotationTypes, which is why neither is
  // reset below. It does not touch interfaces, so those are cleared separately.
  if (initialized) deleteAll();
  emptyConstantPoolMap();
  interfaces.clear();
  minorVersion = 0;
  majorVersion = 0;
  originalMajorVersion = 0;
  accessFlags = 0;
  thisClass = 0;
  superClass = 0;
  readError = false;
  constantPoolError = false;
  readLength = 0;
  stackMapTableNameIndex = -1;
  throwableClassIndex = -1;
  // Freed only after deleteAll has released the structures whose texts may point into these bytes.
  // Because a fresh start drops the array, adoptClassBytes has to come after initInstance for the
  // same class.
  delete[] ownedClassBytes;
  ownedClassBytes = nullptr;
  classFile = this;
  AbstractStructureWithAttributes::initInstance();
}

// Emptying the map must not look at its keys: a class file is released when
// it is taken again, after the caller may have freed the class bytes that
// the keys' texts point into. clear() walks the buckets only. The map keeps
// the capacity of the largest pool it ever held, though, so when it has
// become sparse a new small map (cheaper than walking every bucket of the
// old one for each class read after) takes its place.
void ClassFile::emptyConstantPoolMap() {
  constantPoolMapPending = false;
  // An empty map is kept at whatever capacity it has, as there is nothing to clear.
  if (constantPoolMap->isEmpty()) return;
  // With 10 entries the limit is 64 * 10 + 11 = 651 buckets: a map of 2048 buckets is replaced,
  // one of 512 is cleared in place.
  if (constantPoolMap->getCapacity() > SPARSE_MAP_FACTOR * constantPoolMap->size() + CONSTANT_POOL_MAP_CAPACITY) {
    delete constantPoolMap;
    constantPoolMap = new dv_helper::HashMap<CPInfo, int>(CONSTANT_POOL_MAP_CAPACITY,
                                                           CONSTANT_POOL_MAP_LOAD_FACTOR);
  } else {
    constantPoolMap->clear();
  }
}

void ClassFile::deleteConstantPool() {
  // The map's keys and the annotation types are entries of the pool.
  forgetReadConstantPool();
  emptyConstantPoolMap();
  annotationTypes.clear();
  for (CPInfo* entry : constantPool) {
    // Slot 0 and the second slot of a Long or Double are null, so the walk has to expect gaps.
    if (entry != nullptr) entry->freeInstance();
  }
  constantPool.clear();
  // The cached indices mean nothing without the entries they named; -1 makes the getters search
  // the next pool.
  stackMapTableNameIndex = -1;
  throwableClassIndex = -1;
}

void ClassFile::deleteFields() {
  for (FieldInfo* field : fields) {
    if (field != nullptr) field->freeInstance();
  }
  fields.clear();
}

void ClassFile::deleteMethods() {
  for (MethodInfo* method : methods) {
    if (method != nullptr) method->freeInstance();
  }
  methods.clear();
}

// The pool goes first. Whatever runs while fields, methods and attributes are freed must therefore
// not look up constants: the pool is already empty, findConstantPoolEntry would answer null and
// getConstantPoolEntry would stop on the invalid index.
void ClassFile::deleteAll() {
  deleteConstantPool();
  deleteFields();
  deleteMethods();
  deleteAttributes();
}

// The array must come from new char[] and belongs to this object from here on. An array adopted
// earlier is freed at once, so nothing still in use may point into it.
void ClassFile::adoptClassBytes(char* bytes) {
  delete[] ownedClassBytes;
  ownedClassBytes = bytes;
}

const char* ClassFile::getFormattedAccessFlags() const {
  return AbstractStructureHelper::printAccessFlags(accessFlags);
}

// ---------------------------------------------------------------- failures

void ClassFile::failRead(const char* format, ...) {
  // Only the first failure is logged, since later ones tend to follow from it. A null format marks
  // the class without a message, and that too silences the failures after it.
  if (!readError && format != nullptr) {
    va_list args;
    va_start(args, format);
    Log::output(stderr, "[error]", format, args);
    va_end(args);
  }
  readError = true;
}

// The slow half of checkConstantIndex, which also does the reporting. An empty slot counts as
// invalid: with a Long at index 3, index 4 is in range but fails here. A null className accepts an
// entry of any kind.
bool ClassFile::checkConstantIndexFully(int index, const char* className, bool zeroAllowed) {
  if (index == 0 && zeroAllowed) return true;
  if (index <= 0 || index >= static_cast<int>(constantPool.size()) || constantPool[index] == nullptr) {
    failRead("invalid constant pool index %d", index);
    return false;
  }
  if (className != nullptr && !constantPool[index]->instanceOf(className)) {
    failRead("constant pool entry %d is not a %s", index, className);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- reading

void ClassFile::read(DataInput* in) {
  readHead(in);
  if (!readError) readTail(in);
}

void ClassFile::readHead(DataInput* in) {
  // Taken before anything is read, and counting what was already consumed: 8 bytes read and 992
  // remaining give 1000.
  readLength = in->getBytesRead() + in->remaining();
  readMagicNumber(in);
  if (readError) return;
  readVersion(in);
  readConstantPool(in);
  // The steps from here on check indices against the pool, so they must not run on one that was
  // read only in part.
  if (readError) return;
  readAccessFlags(in);
  readThisClass(in);
  if (readError) return;
  readSuperClass(in);
  if (readError) return;
  readInterfaces(in);
  // readInterfaces just stops when the input runs out; the failure is raised here.
  if (!readError && in->hasOverrun()) failRead("class ends before its interfaces");
}

void ClassFile::readMagicNumber(DataInput* in) {
  unsigned int magic = static_cast<unsigned int>(in->readInt());
  if (magic != MAGIC) {
    Log::error("Invalid magic number %x instead of %x", magic, MAGIC);
    failRead(nullptr);
  }
}

void ClassFile::readVersion(DataInput* in) {
  minorVersion = in->readUnsignedShort();
  majorVersion = in->readUnsignedShort();
  // setMajorVersion changes majorVersion alone, so this keeps the version the class was loaded
  // with. writeVersion writes majorVersion.
  originalMajorVersion = majorVersion;
}

void ClassFile::readConstantPool(DataInput* in) {
  deleteConstantPool();
  int count = in->readUnsignedShort();
  if (in->hasOverrun()) {
    failRead("class ends before its constant pool");
    return;
  }
  // All slots exist from the start and are null, so the second slot of a Long or Double stays
  // empty without being set.
  constantPool.assign(static_cast<size_t>(count), nullptr);
  const char* start = in->getCurrentPosition();
  int startOffset = in->getBytesRead();
  for (int i = 1; i < count;) {
    CPInfo* entry = CPInfo::create(in, this);
    if (entry == nullptr) {
      failRead(nullptr);  // the unknown tag has been logged
      return;
    }
    if (in->hasOverrun()) {
      // The entry is not in the pool yet, so deleteConstantPool would not find it; it has to be
      // freed here.
      entry->freeInstance();
      failRead("constant pool entry %d runs past the end of the class", i);
      return;
    }
    // Stored before the slot check so that the pool owns the entry even when the check fails. With
    // a count of 5, a Long at index 3 fits (3 + 2 = 5), while one at index 4 needs slot 5 and
    // fails (4 + 2 = 6).
    constantPool[i] = entry;
    if (i + entry->getSlotCount() > count) {
      failRead("constant pool entry %d needs a slot past the pool count %d", i, count);
      return;
    }
    i += entry->getSlotCount();
  }
  // References may point forward, so they are checked once all entries exist.
  for (CPInfo* entry : constantPool) {
    // checkReferences marks the read as failed itself, so returning is enough. The read bytes are
    // then not recorded.
    if (entry != nullptr && !entry->checkReferences()) return;
  }
  // Reading set no entry through a setter, so nothing has been forgotten.
  readConstantPoolBytes = start;
  // The recorded bytes start after the count, which writeConstantPool writes separately.
  readConstantPoolLength = in->getBytesRead() - startOffset;
}

void ClassFile::readAccessFlags(DataInput* in) { accessFlags = in->readUnsignedShort(); }

void ClassFile::readThisClass(DataInput* in) {
  thisClass = in->readUnsignedShort();
  if (thisClass <= 0 || thisClass >= static_cast<int>(constantPool.size())) {
    failRead(nullptr);
    return;
  }
  checkConstantIndex(thisClass, "ConstantClassInfo");
}

void ClassFile::readSuperClass(DataInput* in) {
  superClass = in->readUnsignedShort();
  if (superClass >= static_cast<int>(constantPool.size())) {
    failRead(nullptr);
    return;
  }
  // Index 0 is allowed because java/lang/Object has no superclass.
  checkConstantIndex(superClass, "ConstantClassInfo", true);
}

void ClassFile::readInterfaces(DataInput* in) {
  interfaces.clear();
  int count = in->readUnsignedShort();
  for (int i = 0; i < count && !in->hasOverrun(); i++) {
    int index = in->readUnsignedShort();
    if (in->hasOverrun() || !checkConstantIndex(index, "ConstantClassInfo")) return;
    interfaces.push_back(index);
  }
}

// Annotation values are passed over by structure. Nesting is bounded so that
// a hostile class cannot exhaust the stack.
static const int MAX_ANNOTATION_DEPTH = 256;

static int skipAnnotation(DataInput* in, int depth);

// Moves past one value and answers false when it cannot. Constants, strings and class values take
// one two-byte index, an enum value two of them. Depth grows by one for each array or nested
// annotation: a value at depth 0 that is an array of annotations has its elements at depth 1 and
// their own values at depth 2.
static bool skipElementValue(DataInput* in, int depth) {
  if (depth > MAX_ANNOTATION_DEPTH) {
    Log::error("annotation element values nested deeper than %d", MAX_ANNOTATION_DEPTH);
    return false;
  }
  int tag = in->readByte();
  switch (tag) {
    case 'B': case 'C': case 'D': case 'F': case 'I': case 'J': case 'S': case 'Z':
    case 'c': case 's':
      in->skipBytes(2);
      return true;
    case 'e':
      in->skipBytes(4);
      return true;
    case '@':
      return skipAnnotation(in, depth + 1) >= 0;
    case '[': {
      int count = in->readUnsignedShort();
      for (int i = 0; i < count; i++) {
        // The overrun test inside the loop keeps a large count in a short input from being worked
        // through to its end.
        if (in->hasOverrun() || !skipElementValue(in, depth + 1)) return false;
      }
      return true;
    }
    default:
      Log::error("unknown annotation element value tag %d", tag);
      return false;
  }
}

// Answers the annotation's type index, or -1 when an element value failed.
static int skipAnnotation(DataInput* in, int depth) {
  // An unsigned short is never negative, so -1 cannot be mistaken for a type index. Index 0 gets
  // through here and is rejected by checkConstantIndex in readAnnotationTypes.
  int typeIndex = in->readUnsignedShort();
  int pairs = in->readUnsignedShort();
  for (int i = 0; i < pairs; i++) {
    if (in->hasOverrun()) return -1;
    in->skipBytes(2);  // element name index
    if (!skipElementValue(in, depth)) return -1;
  }
  return in->hasOverrun() ? -1 : typeIndex;
}

bool ClassFile::readAnnotationTypes(DataInput* in) {
  int count = in->readUnsignedShort();
  for (int i = 0; i < count; i++) {
    if (in->hasOverrun()) return false;
    int typeIndex = skipAnnotation(in, 0);
    // Any kind of entry passes this check. A Utf8 entry is collected directly, a Class entry
    // through its name, and an entry of another kind is passed over without failing the read.
    if (typeIndex < 0 || !checkConstantIndex(typeIndex, nullptr)) return false;
    CPInfo* type = constantPool[typeIndex];
    if (type->instanceOf("ConstantUtf8Info")) {
      annotationTypes.push_back(static_cast<ConstantUtf8Info*>(type));
    } else if (type->instanceOf("ConstantClassInfo")) {
      ConstantUtf8Info* name =
          findConstantPoolUtf8Entry(static_cast<ConstantClassInfo*>(type)->getNameIndex());
      if (name != nullptr) annotationTypes.push_back(name);
    }
  }
  return true;
}

// A complete read must end exactly at the end of the input: too few bytes and bytes left over both
// fail the class. An earlier failure is left as it is.
static void checkClassEnd(ClassFile* cf, DataInput* in) {
  if (cf->getReadError()) return;
  if (in->hasOverrun()) {
    cf->failRead("class ends early");
  } else if (!in->atEnd()) {
    cf->failRead("%d bytes after the end of the class", in->remaining());
  }
}

void ClassFile::readMethodNamesAndAnnotations(DataInput* in) {
  if (readError) return;
  int fieldCount = in->readUnsignedShort();
  for (int i = 0; i < fieldCount && !readError && !in->hasOverrun(); i++) {
    in->skipBytes(6);  // access flags, name and descriptor indices
    AttributeHelper::skipAttributes(in, this);
  }
  if (readError) return;

  // Starts from an empty list, so pointers to methods from an earlier pass end here. The methods
  // made below are kept, and readMethods later fills in those same objects.
  deleteMethods();
  int methodCount = in->readUnsignedShort();
  for (int i = 0; i < methodCount && !in->hasOverrun(); i++) {
    MethodInfo* method = MethodInfo::create(in, this, true);
    if (readError) {
      method->freeInstance();
      return;
    }
    methods.push_back(method);
  }

  annotationTypes.clear();
  int attributeCount = in->readUnsignedShort();
  for (int i = 0; i < attributeCount && !in->hasOverrun(); i++) {
    int nameIndex;
    int length;
    if (!AttributeHelper::readHeader(in, this, &nameIndex, &length)) return;
    if (findConstantPoolUtf8Entry(nameIndex)->hasText("RuntimeVisibleAnnotations")) {
      // The annotations are read through an input of their own that covers just this attribute, so
      // a wrong count cannot run into the bytes that follow. They must also use it up: if they
      // take 18 bytes of a length of 20, the class fails.
      DataInput body(in->getCurrentPosition(), length);
      if (!readAnnotationTypes(&body)) {
        failRead(nullptr);  // the reason has been logged
        return;
      }
      if (body.hasOverrun() || !body.atEnd()) {
        failRead("RuntimeVisibleAnnotations attribute does not match its length %d", length);
        return;
      }
    }
    // The separate input did not move this one, which still stands at the start of the attribute's
    // content.
    in->skipBytes(length);
  }
  checkClassEnd(this, in);
}

void ClassFile::readTail(DataInput* in) {
  if (readError) return;
  // Until this is set, the map knows only entries registered one by one, and a look-up for any
  // other answers -1. It is set before the fields are read so that look-ups made during the tail
  // already see the whole pool.
  constantPoolMapPending = true;
  readFields(in);
  if (readError) return;
  readMethods(in);
  if (readError) return;
  readAttributes(in);
  checkClassEnd(this, in);
}

void ClassFile::readFields(DataInput* in) {
  deleteFields();
  int count = in->readUnsignedShort();
  for (int i = 0; i < count && !in->hasOverrun(); i++) {
    FieldInfo* field = FieldInfo::create(in, this);
    // A field whose read failed is not in the vector, so deleteFields would miss it; it is freed
    // here.
    if (readError) {
      field->freeInstance();
      return;
    }
    fields.push_back(field);
  }
}

void ClassFile::readMethods(DataInput* in) {
  int count = in->readUnsignedShort();
  // Empty when no light pass came before or when that pass found no methods; either way the
  // objects are made now, read in full.
  if (methods.empty()) {
    for (int i = 0; i < count && !in->hasOverrun(); i++) {
      MethodInfo* method = MethodInfo::create(in, this, false);
      if (readError) {
        method->freeInstance();
        return;
      }
      methods.push_back(method);
    }
    return;
  }
  // After the light pass the same objects read themselves again in full, so
  // that callers' pointers to them stay valid.
  if (count != static_cast<int>(methods.size())) {
    failRead("the class now has %d methods instead of %d", count, static_cast<int>(methods.size()));
    return;
  }
  // Methods are matched by position alone, so the input must list them in the same order as the
  // light pass saw them.
  for (MethodInfo* method : methods) {
    method->read(in, false);
    if (readError) return;
  }
}

// ---------------------------------------------------------------- writing

void ClassFile::write(DataOutput* out) {
  writeHead(out);
  writeTail(out);
}

void ClassFile::writeHead(DataOutput* out) {
  writeMagicNumber(out);
  writeVersion(out);
  writeConstantPool(out);
  writeAccessFlags(out);
  writeThisClass(out);
  writeSuperClass(out);
  writeInterfaces(out);
}

void ClassFile::writeMagicNumber(DataOutput* out) { out->writeInt(static_cast<int>(MAGIC)); }

void ClassFile::writeVersion(DataOutput* out) {
  out->writeShort(minorVersion);
  out->writeShort(majorVersion);
}

void ClassFile::writeConstantPool(DataOutput* out) {
  int count = getConstantPoolCount();
  // The count is written as 16 bits, so a larger pool could not be expressed.
  KELMORANT_ASSERT(count <= MAX_CONSTANT_POOL_COUNT);
  out->writeShort(count);
  // The count still matches these bytes: reading ended exactly at the pool count, and any change
  // to the pool since would have cleared the pointer.
  if (readConstantPoolBytes != nullptr) {
    out->write(readConstantPoolBytes, readConstantPoolLength);
    return;
  }
  // Steps by slot count, so the empty slot after a Long or Double is never visited. A null met
  // here is a real gap, which would shift the index of everything after it, and is treated as a
  // broken invariant.
  for (int i = 1; i < count;) {
    CPInfo* entry = constantPool[i];
    if (entry == nullptr) {
      Log::error("constant pool entry %d is null", i);
      KELMORANT_ASSERT(entry != nullptr);
    }
    entry->write(out);
    i += entry->getSlotCount();
  }
}

void ClassFile::writeAccessFlags(DataOutput* out) { out->writeShort(accessFlags); }

void ClassFile::writeThisClass(DataOutput* out) { out->writeShort(thisClass); }

void ClassFile::writeSuperClass(DataOutput* out) { out->writeShort(superClass); }

void ClassFile::writeInterfaces(DataOutput* out) {
  KELMORANT_ASSERT(interfaces.size() <= 0xFFFF);
  out->writeShort(static_cast<int>(interfaces.size()));
  for (int index : interfaces) out->writeShort(index);
}

void ClassFile::writeFields(DataOutput* out) {
  KELMORANT_ASSERT(fields.size() <= 0xFFFF);
  out->writeShort(static_cast<int>(fields.size()));
  for (size_t i = 0; i < fields.size(); i++) {
    if (fields[i] == nullptr) {
      Log::error("field %d is null", static_cast<int>(i));
      KELMORANT_ASSERT(fields[i] != nullptr);
    }
    fields[i]->write(out);
  }
}

void ClassFile::writeMethods(DataOutput* out) {
  KELMORANT_ASSERT(methods.size() <= 0xFFFF);
  out->writeShort(static_cast<int>(methods.size()));
  for (size_t i = 0; i < methods.size(); i++) {
    if (methods[i] == nullptr) {
      Log::error("method %d is null", static_cast<int>(i));
      KELMORANT_ASSERT(methods[i] != nullptr);
    }
    methods[i]->write(out);
  }
}

void ClassFile::writeTail(DataOutput* out) {
  writeFields(out);
  writeMethods(out);
  writeAttributes(out);
}

// ---------------------------------------------------------------- constant pool

int ClassFile::getLastConstantPoolIndex() {
  // Empty slots at the end are passed over, so the vector may be longer than the pool that gets
  // written.
  for (int i = static_cast<int>(constantPool.size()) - 1; i > 0; i--) {
    if (constantPool[i] != nullptr) return i;
  }
  return 0;
}

int ClassFile::getConstantPoolCount() {
  int last = getLastConstantPoolIndex();
  // With a Long at index 3 as the last entry the count is 3 + 2 = 5, although slot 4 is null. An
  // empty pool still has a count of 1, for slot 0.
  return last == 0 ? 1 : last + constantPool[last]->getSlotCount();
}

// In index order, so that of equal entries the last one read is the one
// found, as when each is registered as it is read.
void ClassFile::registerPendingConstantPoolEntries() {
  if (!constantPoolMapPending) return;
  constantPoolMapPending = false;
  for (int i = 0; i < static_cast<int>(constantPool.size()); i++) {
    if (constantPool[i] != nullptr) constantPoolMap->put(constantPool[i], i);
  }
}

int ClassFile::getConstantPoolIndex(CPInfo* entry) {
  registerPendingConstantPoolEntries();
  int index = constantPoolMap->get(entry);
  // Slot 0 never holds an entry, so 0 from the map can only mean that nothing equal is registered.
  return index > 0 ? index : -1;
}

// Call this after the entry has been put in its slot. The entries still pending go in first, so
// this one is registered last and wins over an equal entry at another index.
void ClassFile::registerConstantPoolEntry(int index) {
  checkValidConstantPoolIndex(index);
  forgetReadConstantPool();
  registerPendingConstantPoolEntries();
  if (constantPool[index] != nullptr) constantPoolMap->put(constantPool[index], index);
}

// Call this while the entry is still in its slot with the content it was registered under, because
// the map finds it by that content. The pending entries must go in first: a later look-up would
// otherwise add them all, this one included if it were still in its slot.
void ClassFile::unregisterConstantPoolEntry(int index) {
  checkValidConstantPoolIndex(index);
  forgetReadConstantPool();
  registerPendingConstantPoolEntries();
  if (constantPool[index] != nullptr) constantPoolMap->remove(constantPool[index]);
}

void ClassFile::checkValidConstantPoolIndex(int index) {
  // With a vector of 10 slots, indices 1 to 9 pass. An empty slot passes too, so callers still
  // have to expect a null entry.
  if (index <= 0 || index >= static_cast<int>(constantPool.size())) {
    Log::error("invalid constant pool index %d", index);
    KELMORANT_ASSERT(index > 0 && index < static_cast<int>(constantPool.size()));
  }
}

CPInfo* ClassFile::getConstantPoolEntry(int index, const char* className) {
  checkValidConstantPoolIndex(index);
  CPInfo* entry = constantPool[index];
  if (entry != nullptr && className != nullptr && !entry->instanceOf(className)) return nullptr;
  return entry;
}

ConstantUtf8Info* ClassFile::getConstantPoolUtf8Entry(int index) {
  return static_cast<ConstantUtf8Info*>(getConstantPoolEntry(index, "ConstantUtf8Info"));
}

const char* ClassFile::getConstantPoolEntryName(int index) {
  CPInfo* entry = getConstantPoolEntry(index, nullptr);
  // The text may lie in a buffer shared by all entries, so use or copy it before asking for
  // another name. An empty slot gives an empty text.
  return entry != nullptr ? entry->getVerbose() : "";
}

CPInfo* ClassFile::entryIfInstanceOf(CPInfo* entry, const char* className) {
  // isExactly compares addresses, and a literal in this file need not share the address of the
  // class's own name. A mismatch there proves nothing until instanceOf has answered.
  return entry->instanceOf(className) ? entry : nullptr;
}

ConstantUtf8Info* ClassFile::findConstantPoolUtf8Entry(int index) {
  return static_cast<ConstantUtf8Info*>(findConstantPoolEntry(index, "ConstantUtf8Info"));
}

int ClassFile::getStackMapTableNameIndex() {
  if (stackMapTableNameIndex >= 0) return stackMapTableNameIndex;
  int index = 0;
  // Scans the vector directly instead of using the map or getConstantPool(). A map look-up would
  // hash the whole pool, and handing out the vector would give up writing the pool as it was read;
  // when the text is already present, neither happens.
  for (int i = 0; i < static_cast<int>(constantPool.size()) && index == 0; i++) {
    CPInfo* entry = constantPool[i];
    if (entry != nullptr && entry->instanceOf("ConstantUtf8Info") &&
        static_cast<ConstantUtf8Info*>(entry)->hasText("StackMapTable")) {
      index = i;
    }
  }
  if (index == 0) index = ConstantPoolUtil::addConstantUTF8Info(this, "StackMapTable");
  // Only a real index is cached, so after a failed addition the next call tries again.
  if (index > 0) stackMapTableNameIndex = index;
  return index;
}

int ClassFile::getThrowableClassIndex() {
  if (throwableClassIndex >= 0) return throwableClassIndex;
  int index = ConstantPoolUtil::getConstantClassInfo(this, "java/lang/Throwable");
  // As above, a failure is not cached. The cached index is valid only while the entry stays in its
  // slot; emptying the pool or initInstance resets it.
  if (index > 0) throwableClassIndex = index;
  return index;
}

}  // namespace dravencor
