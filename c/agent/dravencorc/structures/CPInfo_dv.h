#ifndef DRAVENCOR_STRUCTURES_CPINFO_DV_H
#define DRAVENCOR_STRUCTURES_CPINFO_DV_H

#include "dravencorc/structures/AbstractStructure_dv.h"

namespace dravencor {

// One entry of a class file's constant pool. Entries compare by content and
// hash consistently with that comparison, so that the class file's entry map
// can find an equal constant before a new one is added (ConstantPoolUtil).
class CPInfo : public AbstractStructure {
  DV_RUNTIME_TYPE(AbstractStructure)

 public:
  enum Tag {
    TAG_UTF8 = 1,
    TAG_INTEGER = 3,
    TAG_FLOAT = 4,
    TAG_LONG = 5,
    TAG_DOUBLE = 6,
    TAG_CLASS = 7,
    TAG_STRING = 8,
    TAG_FIELDREF = 9,
    TAG_METHODREF = 10,
    TAG_INTERFACE_METHODREF = 11,
    TAG_NAME_AND_TYPE = 12,
    TAG_METHOD_HANDLE = 15,
    TAG_METHOD_TYPE = 16,
    TAG_INVOKE_DYNAMIC = 18,
  };

  static const char* const CONSTANT_UTF8_VERBOSE;
  static const char* const CONSTANT_INTEGER_VERBOSE;
  static const char* const CONSTANT_FLOAT_VERBOSE;
  static const char* const CONSTANT_LONG_VERBOSE;
  static const char* const CONSTANT_DOUBLE_VERBOSE;
  static const char* const CONSTANT_CLASS_VERBOSE;
  static const char* const CONSTANT_STRING_VERBOSE;
  static const char* const CONSTANT_FIELDREF_VERBOSE;
  static const char* const CONSTANT_METHODREF_VERBOSE;
  static const char* const CONSTANT_INTERFACE_METHODREF_VERBOSE;
  static const char* const CONSTANT_NAME_AND_TYPE_VERBOSE;

  // Reads the tag and the entry of that kind for cf. Tags this library does
  // not know (among them 17, 19 and 20) are logged and answer null.
  static CPInfo* create(DataInput* in, ClassFile* cf);

  using kelmorant::Object::equals;
  virtual int getTag() = 0;
  virtual const char* getTagVerbose() = 0;
  // A readable form of the entry, terminated; may live in a shared buffer
  // that the next call overwrites.
  virtual const char* getVerbose();
  // True when other is an entry of the same kind with the same content.
  virtual bool equals(kelmorant::Object* other);
  unsigned int hashCode() override;
  // Pool slots the entry occupies: 2 for Long and Double, else 1.
  virtual int getSlotCount() { return 1; }
  // Checks, once the whole pool is read, that every index the entry holds
  // names an entry of the kind it must; a failure fails the class's read.
  virtual bool checkReferences() { return true; }

 protected:
  // Every setter calls this: the class file can no longer write its pool
  // as the bytes it was read from.
  void changed();
  // Entry classes are leaves, so the same kind means the same class; the
  // class names are unique statics and compare by address first.
  bool isSameKind(kelmorant::Object* other) {
    return other != nullptr &&
           (other->tiClassName() == tiClassName() || other->instanceOf(tiClassName()));
  }
  // Shared text buffers of getVerbose(); like the hex buffer, one use at a time.
  static char utf8VerboseBuffer[16384];
  static char numericVerboseBuffer[128];
};

}  // namespace dravencor

#endif
