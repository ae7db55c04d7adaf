/*
 * Exercises the object model shared by the class file structures: type queries by class name,
 * pooled instances, attribute lookup and removal, and hex formatting. Objects come from
 * getInstance, or from a class that is compiled or assembled in memory and then parsed into a
 * ClassFile, and go back through freeInstance. The class bytes stay owned by the test, so they
 * have to outlive the parsed class file until it is freed. The pools are shared state: what one
 * test returns can be handed to the next, which is why the tests check that a recycled object
 * comes back empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ClassBuilder.h"
#include "Fixtures.h"
#include "dravencorc/structures/AbstractStructureHelper_dv.h"
#include "dravencorc/structures/AttributeInfo_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ConstantFloatInfo_dv.h"
#include "dravencorc/structures/ConstantIntegerInfo_dv.h"
#include "dravencorc/structures/ConstantMethodrefInfo_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"
#include "dravencorc/structures/FieldInfo_dv.h"
#include "dravencorc/structures/LineNumberTableEntry_dv.h"
#include "dravencorc/structures/LocalVariableTypeTableAttribute_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"

using namespace dravencor;
using classbuilder::Bytes;
using classbuilder::ClassBuilder;

namespace {

// One row of the table: a class name and the answer expected from each of the eight objects. Rows
// are filled in by position, so the order of the flags has to match the columns.
struct InstanceOfCase {
  const char* name;
  bool integer, floating, methodref, utf8, code, typeTable, method, classFile;
};

// AbstractStructure is accepted by all eight objects and Object by none, although each of them is
// held through a kelmorant::Object pointer. String stands for a name outside the hierarchy.
TEST(ObjectSchemeTest, InstanceOfAcceptsTheClassAndItsBasesButNotTheRoot) {
  ClassFile* cf = ClassFile::getInstance();
  // With the same static type for these pointers, differing answers can come only from the object
  // behind each one.
  kelmorant::Object* integer = ConstantIntegerInfo::getInstance();
  kelmorant::Object* floating = ConstantFloatInfo::getInstance();
  kelmorant::Object* methodref = ConstantMethodrefInfo::getInstance();
  kelmorant::Object* utf8 = ConstantUtf8Info::getInstance();
  kelmorant::Object* code = CodeAttribute::getInstance();
  kelmorant::Object* typeTable = LocalVariableTypeTableAttribute::getInstance();
  kelmorant::Object* method = MethodInfo::getInstance();

  // A column read downwards gives the ancestry of one object. The lvtt column is true for
  // AbstractStructure, AbstractStructureWithAttributes, AttributeInfo and
  // LocalVariableTableAttribute, so a type table also passes for a plain variable table.
  const InstanceOfCase cases[] = {
      // name                          int    float  mref   utf8   code   lvtt   method cf
      {"AbstractStructure",            true,  true,  true,  true,  true,  true,  true,  true},
      {"CPInfo",                       true,  true,  true,  true,  false, false, false, false},
      {"ConstantNumeric",              true,  true,  false, false, false, false, false, false},
      {"ConstantIntegerInfo",          true,  false, false, false, false, false, false, false},
      {"ConstantReference",            false, false, true,  false, false, false, false, false},
      {"AbstractStructureWithAttributes", false, false, false, false, true, true, true, true},
      {"AttributeInfo",                false, false, false, false, true,  true,  false, false},
      {"LocalVariableTableAttribute",  false, false, false, false, false, true,  false, false},
      {"ClassMember",                  false, false, false, false, false, false, true,  false},
      {"ClassFile",                    false, false, false, false, false, false, false, true},
      {"Object",                       false, false, false, false, false, false, false, false},
      {"String",                       false, false, false, false, false, false, false, false},
  };
  for (const InstanceOfCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.integer, integer->instanceOf(c.name));
    EXPECT_EQ(c.floating, floating->instanceOf(c.name));
    EXPECT_EQ(c.methodref, methodref->instanceOf(c.name));
    EXPECT_EQ(c.utf8, utf8->instanceOf(c.name));
    EXPECT_EQ(c.code, code->instanceOf(c.name));
    EXPECT_EQ(c.typeTable, typeTable->instanceOf(c.name));
    EXPECT_EQ(c.method, method->instanceOf(c.name));
    EXPECT_EQ(c.classFile, static_cast<kelmorant::Object*>(cf)->instanceOf(c.name));
  }
  // tiClassName answers with the object's own class, where instanceOf also accepts its bases.
  EXPECT_STREQ("LocalVariableTypeTableAttribute", typeTable->tiClassName());
  EXPECT_STREQ("ConstantMethodrefInfo", methodref->tiClassName());

  // These casts are unchecked, so each object must be freed through a base it really has:
  // constants through CPInfo, attributes through AttributeInfo.
  static_cast<CPInfo*>(integer)->freeInstance();
  static_cast<CPInfo*>(floating)->freeInstance();
  static_cast<CPInfo*>(methodref)->freeInstance();
  static_cast<CPInfo*>(utf8)->freeInstance();
  static_cast<AttributeInfo*>(code)->freeInstance();
  static_cast<AttributeInfo*>(typeTable)->freeInstance();
  static_cast<MethodInfo*>(method)->freeInstance();
  cf->freeInstance();
}

// Records the addresses of parsed objects, frees the class file, and then expects the pools to
// hand out the same addresses with their contents reset.
TEST(ObjectSchemeTest, AClassFileTakenAgainIsEmptyAndItsObjectsAreBackInTheirPools) {
  std::vector<unsigned char> bytes = fixtures::compiledClass("Sample");
  ClassFile* cf = fixtures::readWhole(bytes);
  ASSERT_FALSE(cf->getReadError());
  // Kept as plain addresses because the objects are given back before the comparison; the sets
  // must not be dereferenced after that.
  std::set<void*> entries;
  for (CPInfo* entry : cf->getConstantPool()) {
    // The constant pool has slots without an entry, such as index 0, so null is tested before the
    // type.
    if (entry != nullptr && entry->instanceOf("ConstantUtf8Info")) entries.insert(entry);
  }
  std::set<void*> methods(cf->getMethods().begin(), cf->getMethods().end());
  ASSERT_FALSE(methods.empty());
  cf->freeInstance();

  ClassFile* again = ClassFile::getInstance();
  EXPECT_EQ(cf, again);  // the pool hands out the object returned last
  EXPECT_TRUE(again->getConstantPool().empty());
  EXPECT_TRUE(again->getFields().empty());
  EXPECT_TRUE(again->getMethods().empty());
  EXPECT_TRUE(again->getAttributes().empty());
  EXPECT_TRUE(again->getInterfaces().empty());
  EXPECT_TRUE(again->getAnnotationTypes().empty());
  EXPECT_FALSE(again->getReadError());

  // Taken after the class file has been taken again, since that is when its children are released.
  // Many constants and methods go back together, so membership in the set is checked instead of
  // one particular address.
  ConstantUtf8Info* utf8 = ConstantUtf8Info::getInstance();
  MethodInfo* method = MethodInfo::getInstance();
  EXPECT_EQ(1u, entries.count(utf8));
  EXPECT_EQ(1u, methods.count(method));
  // A recycled constant must not keep a pointer to the string of its former class.
  EXPECT_EQ(nullptr, utf8->getString());
  EXPECT_TRUE(method->getAttributes().empty());
  utf8->freeInstance();
  method->freeInstance();
  again->freeInstance();
}

// The class bytes may be freed as soon as the class file is; releasing its
// children when it is taken again must not read them (ASan checks this).
TEST(ObjectSchemeTest, AClassFileIsTakenAgainSafelyAfterItsBytesAreGone) {
  // From the second round on, parsing can start from an object the previous round used and
  // returned.
  for (int round = 0; round < 3; round++) {
    // Allocated on the heap so that the bytes can be destroyed at a chosen point, between the free
    // and the next getInstance.
    std::vector<unsigned char>* bytes = new std::vector<unsigned char>(fixtures::compiledClass("Sample"));
    ClassFile* cf = fixtures::readInTwoStages(*bytes);
    ASSERT_FALSE(cf->getReadError());
    cf->freeInstance();
    // A pointer kept into the buffer would now find 0xEE where the class data used to be.
    std::fill(bytes->begin(), bytes->end(), 0xEE);
    delete bytes;
    ClassFile* again = ClassFile::getInstance();
    EXPECT_TRUE(again->getConstantPool().empty());
    again->freeInstance();
  }
}

// The attributes start as A, B, A, C. Both As must go in one call, and the survivors must be the
// same objects in the same order.
TEST(ObjectSchemeTest, RemovingAttributesByNameKeepsTheOthersInOrder) {
  ClassBuilder builder;
  for (const char* name : {"A", "B", "A", "C"}) {
    // Each body is one byte, the first letter of the name, which fixes the total length checked at
    // the end.
    builder.classAttributes.push_back(builder.attribute(name, Bytes().u1(name[0])));
  }
  std::vector<unsigned char> bytes = builder.build();
  ClassFile* cf = fixtures::readWhole(bytes);
  ASSERT_FALSE(cf->getReadError());
  ASSERT_EQ(4u, cf->getAttributes().size());

  // Removing a name that does not occur leaves the list as it was.
  cf->removeAttributeWithName("Z");
  ASSERT_EQ(4u, cf->getAttributes().size());
  // B and C are taken from positions 1 and 3 before the removal and must turn up at 0 and 1
  // afterwards.
  AttributeInfo* b = cf->getAttributes()[1];
  AttributeInfo* c = cf->getAttributes()[3];

  cf->removeAttributeWithName("A");
  ASSERT_EQ(2u, cf->getAttributes().size());
  EXPECT_EQ(b, cf->getAttributes()[0]);
  EXPECT_EQ(c, cf->getAttributes()[1]);
  EXPECT_EQ(b, cf->findAttributeByName("B"));
  EXPECT_EQ(nullptr, cf->findAttributeByName("A"));
  // Bx begins with an existing name, so a comparison of the prefix alone would wrongly find B.
  EXPECT_EQ(nullptr, cf->findAttributeByName("Bx"));
  // Two one-byte bodies give 2; counting the six header bytes of each attribute as well would give
  // 14.
  EXPECT_EQ(1 + 1, cf->getTotalAttributesLength());  // bodies only
  cf->freeInstance();
}

// findAttribute takes the name of the C++ class, findAttributeByName the name stored in the class
// file: CodeAttribute and Code lead to the same object.
TEST(ObjectSchemeTest, FindsAttributesByClassAndByName) {
  ClassBuilder builder;
  builder.addMethod(0x0401, "abstractOne", "()V");
  Bytes stackMap;
  // A frame count of zero, which is a complete table without frames.
  stackMap.u2(0);
  builder.addMethod(0x0001, "concrete", "()V",
                    {builder.code(0, 1, Bytes().u1(0xB1), {}, {builder.attribute("StackMapTable", stackMap)})});
  std::vector<unsigned char> bytes = builder.build();
  ClassFile* cf = fixtures::readWhole(bytes);
  ASSERT_FALSE(cf->getReadError());
  MethodInfo* abstractOne = cf->getMethods()[0];
  MethodInfo* concrete = cf->getMethods()[1];
  // The abstract method was built without a code attribute, so the lookup answers null.
  EXPECT_EQ(nullptr, abstractOne->findAttribute("CodeAttribute"));
  CodeAttribute* code = static_cast<CodeAttribute*>(concrete->findAttribute("CodeAttribute"));
  ASSERT_NE(nullptr, code);
  EXPECT_EQ(code, concrete->findAttributeByName("Code"));
  AttributeInfo* raw = code->findAttributeByName("StackMapTable");
  ASSERT_NE(nullptr, raw);
  // A StackMapTable is held as a plain AttributeInfo, so its class name does not tell it apart
  // from other raw attributes; its stored name does.
  EXPECT_STREQ("AttributeInfo", raw->tiClassName());
  EXPECT_EQ(raw, code->findAttribute("AttributeInfo"));
  cf->freeInstance();
}

TEST(ObjectSchemeTest, HexFormatting) {
  EXPECT_STREQ("0021", AbstractStructureHelper::printAccessFlags(0x21));
  // Access flags are padded to four digits and ints to eight. A negative int shows its two's
  // complement bits, so -1 becomes eight f digits.
  EXPECT_STREQ("000000ff", AbstractStructureHelper::printBytes(255));
  EXPECT_STREQ("ffffffff", AbstractStructureHelper::printBytes(-1));
  EXPECT_STREQ("00a", padHexString(10, 3));
  // The requested width is capped: asking for 40 digits yields 15 characters.
  EXPECT_EQ(15u, std::string(padHexString(1, 40)).size());
}

}  // namespace
