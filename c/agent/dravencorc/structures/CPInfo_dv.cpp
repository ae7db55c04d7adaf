/*
 * Creates constant pool entries from class bytes and gives them their common defaults. create
 * reads the tag byte, takes an object of the matching class, attaches the class file and lets the
 * object read the rest. The equals, hashCode and getVerbose defaults here know nothing of an
 * entry's content.
 */
#include "dravencorc/structures/CPInfo_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/ConstantClassInfo_dv.h"
#include "dravencorc/structures/ConstantDoubleInfo_dv.h"
#include "dravencorc/structures/ConstantFieldrefInfo_dv.h"
#include "dravencorc/structures/ConstantFloatInfo_dv.h"
#include "dravencorc/structures/ConstantIntegerInfo_dv.h"
#include "dravencorc/structures/ConstantInterfaceMethodrefInfo_dv.h"
#include "dravencorc/structures/ConstantInvokeDynamicInfo_dv.h"
#include "dravencorc/structures/ConstantLongInfo_dv.h"
#include "dravencorc/structures/ConstantMethodHandleInfo_dv.h"
#include "dravencorc/structures/ConstantMethodTypeInfo_dv.h"
#include "dravencorc/structures/ConstantMethodrefInfo_dv.h"
#include "dravencorc/structures/ConstantNameAndTypeInfo_dv.h"
#include "dravencorc/structures/ConstantStringInfo_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"

namespace dravencor {

// This class gets a type name but no pool; create takes objects from the concrete entry classes.
DV_DEFINE_RUNTIME_TYPE(CPInfo)

const char* const CPInfo::CONSTANT_UTF8_VERBOSE = "CONSTANT_Utf8_info";
const char* const CPInfo::CONSTANT_INTEGER_VERBOSE = "CONSTANT_Integer_info";
const char* const CPInfo::CONSTANT_FLOAT_VERBOSE = "CONSTANT_Float_info";
const char* const CPInfo::CONSTANT_LONG_VERBOSE = "CONSTANT_Long_info";
const char* const CPInfo::CONSTANT_DOUBLE_VERBOSE = "CONSTANT_Double_info";
const char* const CPInfo::CONSTANT_CLASS_VERBOSE = "CONSTANT_Class_info";
const char* const CPInfo::CONSTANT_STRING_VERBOSE = "CONSTANT_String_info";
const char* const CPInfo::CONSTANT_FIELDREF_VERBOSE = "CONSTANT_Fieldref_info";
const char* const CPInfo::CONSTANT_METHODREF_VERBOSE = "CONSTANT_Methodref_info";
const char* const CPInfo::CONSTANT_INTERFACE_METHODREF_VERBOSE = "CONSTANT_InterfaceMethodref_info";
const char* const CPInfo::CONSTANT_NAME_AND_TYPE_VERBOSE = "CONSTANT_NameAndType_info";

// Both buffers are static and so shared by all entries: a text built in one lasts only until the
// next text is built there.
char CPInfo::utf8VerboseBuffer[16384];
char CPInfo::numericVerboseBuffer[128];

static CPInfo* newEntryForTag(int tag) {
  switch (tag) {
    case CPInfo::TAG_UTF8: return ConstantUtf8Info::getInstance();
    case CPInfo::TAG_INTEGER: return ConstantIntegerInfo::getInstance();
    case CPInfo::TAG_FLOAT: return ConstantFloatInfo::getInstance();
    case CPInfo::TAG_LONG: return ConstantLongInfo::getInstance();
    case CPInfo::TAG_DOUBLE: return ConstantDoubleInfo::getInstance();
    case CPInfo::TAG_CLASS: return ConstantClassInfo::getInstance();
    case CPInfo::TAG_STRING: return ConstantStringInfo::getInstance();
    case CPInfo::TAG_FIELDREF: return ConstantFieldrefInfo::getInstance();
    case CPInfo::TAG_METHODREF: return ConstantMethodrefInfo::getInstance();
    case CPInfo::TAG_INTERFACE_METHODREF: return ConstantInterfaceMethodrefInfo::getInstance();
    case CPInfo::TAG_NAME_AND_TYPE: return ConstantNameAndTypeInfo::getInstance();
    case CPInfo::TAG_METHOD_HANDLE: return ConstantMethodHandleInfo::getInstance();
    case CPInfo::TAG_METHOD_TYPE: return ConstantMethodTypeInfo::getInstance();
    case CPInfo::TAG_INVOKE_DYNAMIC: return ConstantInvokeDynamicInfo::getInstance();
    default: return nullptr;
  }
}

CPInfo* CPInfo::create(DataInput* in, ClassFile* cf) {
  // readByte is signed, so a 0xFF byte and an exhausted input both give -1, which is no constant
  // pool tag and ends in the error below.
  int tag = in->readByte();
  CPInfo* entry = newEntryForTag(tag);
  if (entry == nullptr) {
    Log::error("invalid constant pool entry with unknown tag %d", tag);
    // An entry's size depends on its tag, so the start of the next entry cannot be found after an
    // unknown one. The error is only logged here and not recorded in cf, so the caller has to act
    // on the null.
    return nullptr;
  }
  entry->setClassFile(cf);
  entry->read(in);
  // The overrun flag is not tested here: an entry cut off by the end is returned too, and only
  // in->hasOverrun() tells.
  return entry;
}

// Passes a change to an entry on to its class file; an entry that is not attached to one has
// nobody to tell.
void CPInfo::changed() {
  if (classFile != nullptr) classFile->forgetReadConstantPool();
}

const char* CPInfo::getVerbose() { return ""; }

// By this default any two entries are equal, whatever their kind or content.
bool CPInfo::equals(kelmorant::Object* other) {
  return other != nullptr && other->instanceOf(CLASS_NAME);
}

// A constant fits the equals above, since equal objects must have equal hashes. A class that
// overrides one has to keep the other in step.
unsigned int CPInfo::hashCode() { return 0; }

}  // namespace dravencor
