/*
 * Builds constants from the bottom up: the texts first, then the entries that refer to them by
 * index. Every add ends in addConstantPoolEntry, which either finds an equal entry or places the
 * new one behind the last. Index 0 means failure and is passed up by the composite operations, so
 * nothing is built on a missing part. Parts already added stay in the pool when a later step
 * fails.
 */
#include "dravencorc/structures/ConstantPoolUtil_dv.h"

#include <cstring>
#include <vector>

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/ConstantClassInfo_dv.h"
#include "dravencorc/structures/ConstantFieldrefInfo_dv.h"
#include "dravencorc/structures/ConstantIntegerInfo_dv.h"
#include "dravencorc/structures/ConstantMethodrefInfo_dv.h"
#include "dravencorc/structures/ConstantNameAndTypeInfo_dv.h"
#include "dravencorc/structures/ConstantStringInfo_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"

namespace dravencor {

static const int MAX_CONSTANT_POOL_INDEX = ClassFile::MAX_CONSTANT_POOL_COUNT - 1;
static const size_t MAX_UTF8_LENGTH = 0xFFFF;  // bytes, the u2 length

int ConstantPoolUtil::addConstantPoolEntry(ClassFile* cf, CPInfo* entry) {
  // The lookup compares by content, so entry must have its operands set before it is passed in.
  int known = cf->getConstantPoolIndex(entry);
  if (known > 0) {
    // The duplicate is given up here, so callers may use the returned index but not entry itself.
    entry->freeInstance();
    return known;
  }
  std::vector<CPInfo*>& pool = cf->getConstantPool();
  int last = cf->getLastConstantPoolIndex();
  // Index 0 is never handed out, so an empty pool starts at 1. Otherwise the new entry skips all
  // slots of the last one: if the last sits at 10 and takes two slots, the new index is 12.
  int index = last == 0 ? 1 : last + pool[last]->getSlotCount();
  // The last slot entry occupies. A two-slot entry placed at 12 ends at 13, and both must fit
  // below the limit.
  int end = index + entry->getSlotCount() - 1;
  if (end > MAX_CONSTANT_POOL_INDEX) {
    Log::error("constant pool is full: no room for a %s", entry->getTagVerbose());
    entry->freeInstance();
    cf->setConstantPoolError();
    return 0;
  }
  // Grows the pool to cover the entry's last slot. A second slot stays null, which is why code
  // that walks the pool has to test for null.
  if (static_cast<int>(pool.size()) <= end) pool.resize(static_cast<size_t>(end) + 1, nullptr);
  pool[index] = entry;
  // Registration follows the store because it is given the index alone.
  cf->registerConstantPoolEntry(index);
  return index;
}

int ConstantPoolUtil::addConstantUTF8Info(ClassFile* cf, const char* text) {
  size_t length = std::strlen(text);
  if (length > MAX_UTF8_LENGTH) {
    Log::error("text of %zu bytes is too long for the constant pool", length);
    cf->setConstantPoolError();
    return 0;
  }
  // The copy includes the terminator and makes the entry independent of the caller's text.
  // adoptString passes its ownership to the entry.
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  ConstantUtf8Info* entry = ConstantUtf8Info::getInstance();
  entry->setClassFile(cf);
  entry->adoptString(copy);
  return addConstantPoolEntry(cf, entry);
}

int ConstantPoolUtil::addConstantIntegerInfo(ClassFile* cf, int value) {
  ConstantIntegerInfo* entry = ConstantIntegerInfo::getInstance();
  entry->setClassFile(cf);
  entry->setInt(value);
  return addConstantPoolEntry(cf, entry);
}

int ConstantPoolUtil::addConstantStringInfo(ClassFile* cf, const char* text) {
  int textIndex = addConstantUTF8Info(cf, text);
  // Without the text there is nothing to refer to, and the failure is already marked on cf.
  if (textIndex == 0) return 0;
  ConstantStringInfo* entry = ConstantStringInfo::getInstance();
  entry->setClassFile(cf);
  entry->setStringIndex(textIndex);
  return addConstantPoolEntry(cf, entry);
}

int ConstantPoolUtil::addConstantClassInfo(ClassFile* cf, const char* name) {
  int nameIndex = addConstantUTF8Info(cf, name);
  if (nameIndex == 0) return 0;
  ConstantClassInfo* entry = ConstantClassInfo::getInstance();
  entry->setClassFile(cf);
  entry->setNameIndex(nameIndex);
  return addConstantPoolEntry(cf, entry);
}

// Compares names as text, whereas addConstantClassInfo matches by name index. It therefore also
// finds a Class entry whose name sits in another Utf8 entry with the same bytes.
int ConstantPoolUtil::getConstantClassInfo(ClassFile* cf, const char* name) {
  std::vector<CPInfo*>& pool = cf->getConstantPool();
  for (size_t i = 0; i < pool.size(); i++) {
    // Slot 0 and the second slot of a two-slot entry are null.
    if (pool[i] == nullptr || !pool[i]->instanceOf("ConstantClassInfo")) continue;
    ConstantUtf8Info* className =
        cf->findConstantPoolUtf8Entry(static_cast<ConstantClassInfo*>(pool[i])->getNameIndex());
    if (className != nullptr && className->hasText(name)) return static_cast<int>(i);
  }
  return addConstantClassInfo(cf, name);
}

int ConstantPoolUtil::addConstantNameAndTypeInfo(ClassFile* cf, const char* name,
                                                 const char* descriptor) {
  int nameIndex = addConstantUTF8Info(cf, name);
  int descriptorIndex = addConstantUTF8Info(cf, descriptor);
  // Both texts are tried before the test, so one of them may have been added although the result
  // is 0.
  if (nameIndex == 0 || descriptorIndex == 0) return 0;
  ConstantNameAndTypeInfo* entry = ConstantNameAndTypeInfo::getInstance();
  entry->setClassFile(cf);
  entry->setNameIndex(nameIndex);
  entry->setDescriptorIndex(descriptorIndex);
  return addConstantPoolEntry(cf, entry);
}

// The steps shared by field and method references; reference is consumed.
static int addReference(ClassFile* cf, ConstantReference* reference, const char* className,
                        const char* name, const char* descriptor) {
  int classIndex = ConstantPoolUtil::addConstantClassInfo(cf, className);
  int nameAndTypeIndex = ConstantPoolUtil::addConstantNameAndTypeInfo(cf, name, descriptor);
  if (classIndex == 0 || nameAndTypeIndex == 0) {
    // The caller took reference from its pool before the parts were known to fit, so it has to be
    // given back on this path.
    reference->freeInstance();
    return 0;
  }
  reference->setClassFile(cf);
  reference->setClassIndex(classIndex);
  reference->setNameAndTypeIndex(nameAndTypeIndex);
  return ConstantPoolUtil::addConstantPoolEntry(cf, reference);
}

int ConstantPoolUtil::addConstantFieldrefInfo(ClassFile* cf, const char* className,
                                              const char* name, const char* descriptor) {
  return addReference(cf, ConstantFieldrefInfo::getInstance(), className, name, descriptor);
}

int ConstantPoolUtil::addConstantMethodrefInfo(ClassFile* cf, const char* className,
                                               const char* name, const char* descriptor) {
  return addReference(cf, ConstantMethodrefInfo::getInstance(), className, name, descriptor);
}

}  // namespace dravencor
