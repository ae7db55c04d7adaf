#ifndef DRAVENCOR_STRUCTURES_CONSTANTPOOLUTIL_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTPOOLUTIL_DV_H

namespace dravencor {

class CPInfo;
class ClassFile;

// Adds constants to a class's pool without duplicating existing ones. New
// entries go after the last occupied slot, so existing indices never move.
// Each operation answers the pool index of the constant, or 0 when it could
// not be added (the pool would pass index 65534, or a text is longer than
// 65535 bytes); the class file is then marked (hasConstantPoolError) and
// the writer refuses it, so the rewrite of that class is abandoned.
class ConstantPoolUtil {
 public:
  // Consumes entry: an equal registered entry answers its own index and
  // entry is freed; otherwise entry is placed and registered.
  static int addConstantPoolEntry(ClassFile* cf, CPInfo* entry);
  // A Utf8 entry over a copy of text.
  static int addConstantUTF8Info(ClassFile* cf, const char* text);
  static int addConstantIntegerInfo(ClassFile* cf, int value);
  // The Utf8 entry, then the String entry.
  static int addConstantStringInfo(ClassFile* cf, const char* text);
  // The Utf8 entry for the internal name, then the Class entry.
  static int addConstantClassInfo(ClassFile* cf, const char* name);
  // The first Class entry of the pool with that name, else as addConstantClassInfo.
  static int getConstantClassInfo(ClassFile* cf, const char* name);
  // The Utf8 entries for name and descriptor, then the NameAndType entry.
  static int addConstantNameAndTypeInfo(ClassFile* cf, const char* name, const char* descriptor);
  // Utf8 and Class entry for the class, Utf8 entries for name and
  // descriptor, the NameAndType entry, and last the reference.
  static int addConstantFieldrefInfo(ClassFile* cf, const char* className, const char* name,
                                     const char* descriptor);
  static int addConstantMethodrefInfo(ClassFile* cf, const char* className, const char* name,
                                      const char* descriptor);
};

}  // namespace dravencor

#endif
