#ifndef DRAVENCOR_STRUCTURES_CLASSFILE_DV_H
#define DRAVENCOR_STRUCTURES_CLASSFILE_DV_H

#include <vector>

#include "dravencorc/structures/AbstractStructureWithAttributes_dv.h"
#include "dravencorc/structures/CPInfo_dv.h"
#include "shared/dv_helper/HashMap.h"

namespace dravencor {

class CPInfo;
class ConstantUtf8Info;
class FieldInfo;
class MethodInfo;

// A class file in memory: version, constant pool, flags, this and super
// class, interfaces, fields, methods and class attributes.
//
// Reading comes in stages (see ClassFileReader): the head (up to the
// interfaces), a light pass over the rest that makes method headers and
// collects the class's annotation types, and the tail (fields, methods and
// attributes in full). Class bytes are not trusted: every index read from
// them is checked for range and kind before it is stored, every length
// against the bytes that remain; a class breaking a rule gets `readError`
// and is then only good for freeInstance(). Texts, code and raw attributes
// point into the class bytes, which must stay alive and unchanged until the
// class has been written; once the class file is freed they may go, and
// nothing that releases it later looks at them.
//
// Constant-pool slot i holds the entry with index i; slot 0 and the slot
// after a Long or Double are empty. The pool never reaches past index 65534:
// an addition that would fails and marks the class, which the writer then
// refuses, so the class stays as it was loaded.
class ClassFile : public AbstractStructureWithAttributes {
  DV_RUNTIME_TYPE(AbstractStructureWithAttributes)
  DV_POOLED(ClassFile)

 public:
  static const unsigned int MAGIC = 0xCAFEBABE;
  static const int MAX_CONSTANT_POOL_COUNT = 65535;  // so the last index is 65534

  static ClassFile* getInstance();

  ClassFile();
  ~ClassFile() override;
  void initInstance();

  // Head stage, then, unless it failed, tail stage.
  void read(DataInput* in) override;
  void readHead(DataInput* in);
  // The light pass; the input stands right after the interfaces.
  void readMethodNamesAndAnnotations(DataInput* in);
  // The input stands at the fields count.
  void readTail(DataInput* in);
  void readMagicNumber(DataInput* in);
  void readVersion(DataInput* in);
  void readConstantPool(DataInput* in);
  void readAccessFlags(DataInput* in);
  void readThisClass(DataInput* in);
  void readSuperClass(DataInput* in);
  void readInterfaces(DataInput* in);
  void readFields(DataInput* in);
  void readMethods(DataInput* in);

  void write(DataOutput* out) override;
  void writeHead(DataOutput* out);
  void writeMagicNumber(DataOutput* out);
  void writeVersion(DataOutput* out);
  void writeConstantPool(DataOutput* out);
  void writeAccessFlags(DataOutput* out);
  void writeThisClass(DataOutput* out);
  void writeSuperClass(DataOutput* out);
  void writeInterfaces(DataOutput* out);
  void writeFields(DataOutput* out);
  void writeMethods(DataOutput* out);
  void writeTail(DataOutput* out);

  void deleteConstantPool();
  void deleteFields();
  void deleteMethods();
  void deleteAll();

  int getMinorVersion() const { return minorVersion; }
  void setMinorVersion(int version) { minorVersion = version; }
  int getMajorVersion() const { return majorVersion; }
  void setMajorVersion(int version) { majorVersion = version; }
  int getOriginalMajorVersion() const { return originalMajorVersion; }
  void checkMajorVersion(int) {}
  int getAccessFlags() const { return accessFlags; }
  void setAccessFlags(int flags) { accessFlags = flags; }
  int getThisClass() const { return thisClass; }
  void setThisClass(int index) { thisClass = index; }
  int getSuperClass() const { return superClass; }
  void setSuperClass(int index) { superClass = index; }
  std::vector<int>& getInterfaces() { return interfaces; }
  std::vector<FieldInfo*>& getFields() { return fields; }
  std::vector<MethodInfo*>& getMethods() { return methods; }
  // The runtime-visible annotation types of the class (light pass); entries
  // of the pool, not owned.
  std::vector<ConstantUtf8Info*>& getAnnotationTypes() { return annotationTypes; }
  const char* getFormattedAccessFlags() const;

  // Read failures. failRead logs the first failure (format may be null for
  // none) and sets readError; later ones are silent.
  bool getReadError() const { return readError; }
  void failRead(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Checks an index read from class bytes: it must designate an entry that
  // is instanceOf(className), or be 0 when zeroAllowed. Fails the read when
  // not; answers whether it passed.
  bool checkConstantIndex(int index, const char* className, bool zeroAllowed = false) {
    // Most indices name an entry of exactly the class asked for, and the
    // name then is the class's own static: one comparison of addresses.
    if (className != nullptr && index > 0 && index < static_cast<int>(constantPool.size()) &&
        constantPool[index] != nullptr && isExactly(constantPool[index], className)) {
      return true;
    }
    return checkConstantIndexFully(index, className, zeroAllowed);
  }

  // Set when a constant could not be added (pool full, text too long); the
  // writer refuses such a class.
  bool hasConstantPoolError() const { return constantPoolError; }
  void setConstantPoolError() { constantPoolError = true; }

  // Constant pool. Changes go through ConstantPoolUtil. Whoever holds the
  // vector may change it, so the pool is written entry by entry from then on.
  std::vector<CPInfo*>& getConstantPool() {
    forgetReadConstantPool();
    return constantPool;
  }
  // Until anything in the pool may have changed (an entry set, added or
  // removed, the pool handed out), it is written as the very bytes it was
  // read from, which lie in the class bytes.
  void forgetReadConstantPool() { readConstantPoolBytes = nullptr; }
  // The count the pool is written with: the highest occupied index plus
  // one, a Long or Double counting both its slots.
  int getConstantPoolCount();
  // Index of the highest occupied slot, 0 for an empty pool.
  int getLastConstantPoolIndex();
  // The index registered for an entry equal to entry, or -1.
  int getConstantPoolIndex(CPInfo* entry);
  void registerConstantPoolEntry(int index);
  void unregisterConstantPoolEntry(int index);

  // Look-ups for indices that must be valid: an index outside the pool is a
  // broken invariant of the caller and stops the process. The entry comes
  // back as it is (null for an empty slot); when it is not of the class the
  // caller names, the answer is null too, so a cast of it is always safe.
  void checkValidConstantPoolIndex(int index);
  CPInfo* getConstantPoolEntry(int index, const char* className);
  ConstantUtf8Info* getConstantPoolUtf8Entry(int index);
  const char* getConstantPoolEntryName(int index);
  // Look-ups for indices from outside (class bytes, code operands): null
  // when out of range, empty, or not instanceOf(className) (any kind when
  // className is null).
  CPInfo* findConstantPoolEntry(int index, const char* className) {
    if (index <= 0 || index >= static_cast<int>(constantPool.size())) return nullptr;
    CPInfo* entry = constantPool[index];
    if (entry == nullptr || className == nullptr || isExactly(entry, className)) return entry;
    return entryIfInstanceOf(entry, className);
  }
  ConstantUtf8Info* findConstantPoolUtf8Entry(int index);

  // Index of a Utf8 "StackMapTable" / Class "java/lang/Throwable", added
  // when missing and cached; 0 when it could not be added.
  int getStackMapTableNameIndex();
  int getThrowableClassIndex();

  // The bytes of the input the head was read from; 0 before.
  int getReadLength() const { return readLength; }

  // Hands the class bytes to the class file, which frees them (delete[])
  // when it is taken again.
  void adoptClassBytes(char* bytes);

 private:
  bool readAnnotationTypes(DataInput* in);
  static bool isExactly(CPInfo* entry, const char* className);
  static CPInfo* entryIfInstanceOf(CPInfo* entry, const char* className);
  bool checkConstantIndexFully(int index, const char* className, bool zeroAllowed);
  void emptyConstantPoolMap();
  void registerPendingConstantPoolEntries();

  int minorVersion;
  int majorVersion;
  int originalMajorVersion;
  int accessFlags;
  int thisClass;
  int superClass;
  std::vector<CPInfo*> constantPool;
  dv_helper::HashMap<CPInfo, int>* constantPoolMap;  // owned
  // Set by the tail stage: every entry read still has to be registered.
  // Most classes are only read and written, so the hashing is left to the
  // first look-up or registration.
  bool constantPoolMapPending;
  std::vector<int> interfaces;
  std::vector<FieldInfo*> fields;
  std::vector<MethodInfo*> methods;
  std::vector<ConstantUtf8Info*> annotationTypes;
  bool readError;
  bool constantPoolError;
  int readLength;
  const char* readConstantPoolBytes;  // the entries as read; null once forgotten
  int readConstantPoolLength;
  int stackMapTableNameIndex;  // -1 while unknown
  int throwableClassIndex;     // -1 while unknown
  char* ownedClassBytes;
};

inline bool ClassFile::isExactly(CPInfo* entry, const char* className) {
  return entry->tiClassName() == className;
}

}  // namespace dravencor

#endif
