/*
 * Checks the lengths, the written bytes and the ownership of attribute bodies, first on structures
 * made by hand, then on a class that is built, read, edited, written and read back. Structures
 * that were read point into the input bytes, so the vector has to live until the class file is
 * freed. Arrays passed to setCode or setOwnedInfo are taken over by the attribute, which is why
 * the tests never delete them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ClassBuilder.h"
#include "Fixtures.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/structures/AttributeInfo_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ExceptionsAttribute_dv.h"
#include "dravencorc/structures/FieldInfo_dv.h"
#include "dravencorc/structures/LineNumberTableAttribute_dv.h"
#include "dravencorc/structures/LocalVariableTypeTableAttribute_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"

using namespace dravencor;
using classbuilder::Bytes;
using classbuilder::ClassBuilder;

namespace {

// Gives the attribute with its six-byte header. The bytes are copied because the buffer belongs to
// the local DataOutput.
std::vector<unsigned char> written(AttributeInfo* attribute) {
  DataOutput out;
  attribute->write(&out);
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(out.getBuffer());
  return std::vector<unsigned char>(begin, begin + out.getSize());
}

TEST(AttributesTest, ParsedKindsComputeTheirLengths) {
  CodeAttribute* code = CodeAttribute::getInstance();
  code->setCode(new char[10](), 10);
  code->getExceptionTable().push_back(ExceptionTableEntry::getInstance(0, 5, 6, 0));
  LineNumberTableAttribute* lines = LineNumberTableAttribute::getInstance();
  for (int i = 0; i < 3; i++) {
    LineNumberTableEntry* entry = LineNumberTableEntry::getInstance();
    entry->setStartPc(i);
    entry->setLineNumber(10 + i);
    lines->getLineNumberTable().push_back(entry);
  }
  code->getAttributes().push_back(lines);
  // A two-byte count and three rows of four bytes: 2 + 3 * 4 = 14.
  EXPECT_EQ(14, lines->getAttributeLength());
  // The 12 are max stack (2), max locals (2), code length (4) and the counts of exception rows (2)
  // and attributes (2). Then come 10 code bytes, one exception row of 8, and the nested line table
  // with its header of 6 and body of 14, which makes 50.
  EXPECT_EQ(12 + 10 + 8 + 6 + 14, code->getAttributeLength());

  ExceptionsAttribute* exceptions = ExceptionsAttribute::getInstance();
  exceptions->getExceptionIndexTable() = {3, 4, 5};
  exceptions->setAttributeNameIndex(9);
  // Name index 9, length 8 as four bytes, the count 3, then the three indices: 2 + 3 * 2 = 8.
  std::vector<unsigned char> expected = {0, 9, 0, 0, 0, 8, 0, 3, 0, 3, 0, 4, 0, 5};
  EXPECT_EQ(expected, written(exceptions));

  LocalVariableTypeTableAttribute* types = LocalVariableTypeTableAttribute::getInstance();
  types->getLocalVariableTable().push_back(LocalVariableTableEntry::getInstance());
  types->getLocalVariableTable().push_back(LocalVariableTableEntry::getInstance());
  // Each row has five two-byte fields: 2 + 2 * 10 = 22.
  EXPECT_EQ(22, types->getAttributeLength());

  // The line table was pushed into the code's attributes and is not freed on its own.
  code->freeInstance();
  exceptions->freeInstance();
  types->freeInstance();
}

TEST(AttributesTest, RawBodiesComeFromTheReplacementWhenThereIsOne) {
  AttributeInfo* empty = AttributeInfo::getInstance();
  empty->setAttributeNameIndex(7);
  EXPECT_EQ(nullptr, empty->getInfo());
  // Without a body the header is still written, with length 0.
  std::vector<unsigned char> header = {0, 7, 0, 0, 0, 0};
  EXPECT_EQ(header, written(empty));

  // A static array, which the attribute must not free, unlike the one handed to setOwnedInfo
  // below.
  static const char original[] = {1, 2, 3};
  AttributeInfo* raw = AttributeInfo::getInstance(3);
  raw->setAttributeNameIndex(7);
  raw->setInfo(original);
  EXPECT_EQ(std::vector<unsigned char>({0, 7, 0, 0, 0, 3, 1, 2, 3}), written(raw));
  char* replacement = new char[2]{9, 8};
  raw->setOwnedInfo(replacement, 2);
  // The length in the header follows the replacement, from 3 down to 2.
  EXPECT_EQ(std::vector<unsigned char>({0, 7, 0, 0, 0, 2, 9, 8}), written(raw));
  empty->freeInstance();
  raw->freeInstance();  // frees the replacement
}

TEST(AttributesTest, SetCodeAdoptsTheBytesAndFreesThemOnTheNextSet) {
  CodeAttribute* code = CodeAttribute::getInstance();
  char* first = new char[20]();
  code->setCode(first, 20);
  char* out = nullptr;
  EXPECT_EQ(20, code->getCode(&out));
  EXPECT_EQ(first, out);
  // A null argument is allowed when only the length is wanted.
  EXPECT_EQ(20, code->getCode(nullptr));
  code->setCode(new char[3]{0, 0, static_cast<char>(0xB1)}, 3);  // frees the first array
  // The earlier value of out dangles once the first array is freed, so it is fetched again before
  // out[2] is read.
  EXPECT_EQ(3, code->getCode(&out));
  // Both sides must be char: where char is signed the byte 0xB1 is -79, not 177.
  EXPECT_EQ(static_cast<char>(0xB1), out[2]);
  code->freeInstance();
}

TEST(AttributesTest, ReadAttributesPointIntoTheClassBytes) {
  ClassBuilder builder;
  Bytes signature = Bytes().u2(builder.utf8("LFoo;"));
  builder.classAttributes.push_back(builder.attribute("Signature", signature));
  builder.addMethod(0x0001, "run", "()V", {builder.code(2, 3, Bytes().u1(0).u1(0xB1))});
  std::vector<unsigned char> bytes = builder.build();
  ClassFile* cf = fixtures::readWhole(bytes);
  ASSERT_FALSE(cf->getReadError());

  AttributeInfo* raw = cf->findAttributeByName("Signature");
  ASSERT_NE(nullptr, raw);
  // Signature has no parsed type here and stays a plain AttributeInfo, so it is looked up by its
  // name in the class file.
  EXPECT_STREQ("AttributeInfo", raw->tiClassName());
  EXPECT_EQ(2, raw->getAttributeLength());
  const char* base = reinterpret_cast<const char*>(bytes.data());
  // An address inside the vector shows that the body was not copied.
  EXPECT_GE(raw->getInfo(), base);
  EXPECT_LT(raw->getInfo(), base + bytes.size());

  CodeAttribute* code = static_cast<CodeAttribute*>(cf->getMethods()[0]->findAttribute("CodeAttribute"));
  ASSERT_NE(nullptr, code);
  EXPECT_EQ(2, code->getMaxStack());
  EXPECT_EQ(3, code->getMaxLocals());
  char* instructions = nullptr;
  EXPECT_EQ(2, code->getCode(&instructions));
  // memcmp, because the first byte is 0 and would end a string comparison.
  EXPECT_EQ(0, std::memcmp(instructions, "\x00\xB1", 2));
  EXPECT_GE(instructions, base);
  EXPECT_LT(instructions, base + bytes.size());

  // Edited structures serialise with their new lengths.
  code->getExceptionTable().push_back(ExceptionTableEntry::getInstance(0, 1, 1, 0));
  std::vector<unsigned char> edited = fixtures::write(cf);
  // The added exception row is four two-byte values; nothing else may change in size.
  EXPECT_EQ(bytes.size() + 8, edited.size());
  cf->freeInstance();

  // Reading the result back shows that the enclosing lengths were adjusted too, as a wrong one
  // would misplace all that follows.
  ClassFile* back = fixtures::readWhole(edited);
  ASSERT_FALSE(back->getReadError());
  CodeAttribute* again = static_cast<CodeAttribute*>(back->getMethods()[0]->findAttribute("CodeAttribute"));
  ASSERT_EQ(1u, again->getExceptionTable().size());
  EXPECT_EQ(1, again->getExceptionTable()[0]->getHandlerPc());
  back->freeInstance();
}

TEST(AttributesTest, CreatedMembersReuseTheTextsOfThePool) {
  ClassBuilder builder;
  builder.utf8("<clinit>");
  builder.utf8("()V");
  std::vector<unsigned char> bytes = builder.build();
  ClassFile* cf = fixtures::readInTwoStages(bytes);
  // The builder has used #1 to #4 for the class and its superclass and #5 and #6 for the two
  // texts, so the count is 7, one more than the last index.
  int count = cf->getConstantPoolCount();
  MethodInfo* method = MethodInfo::createMethod(cf, "<clinit>", "()V", 8);
  EXPECT_EQ(count, cf->getConstantPoolCount());
  EXPECT_EQ(8, method->getNameLength());
  EXPECT_EQ(8, method->getAccessFlags());
  EXPECT_TRUE(method->getAttributes().empty());
  FieldInfo* field = FieldInfo::createField(cf, "__counter", "J", 0x1A);
  // Neither text was in the pool, so the name becomes #7, the descriptor #8, and the count 9.
  EXPECT_EQ(count + 2, cf->getConstantPoolCount());
  EXPECT_EQ(count, field->getNameIndex());
  EXPECT_EQ(count + 1, field->getDescriptorIndex());
  cf->getFields().push_back(field);
  // The method was never added to the class and has to be freed here, whereas the field was pushed
  // into it and is left to the class file.
  method->freeInstance();

  std::vector<unsigned char> out = fixtures::write(cf);
  cf->freeInstance();
  ClassFile* back = fixtures::readWhole(out);
  ASSERT_FALSE(back->getReadError());
  ASSERT_EQ(1u, back->getFields().size());
  EXPECT_EQ(9, back->getFields()[0]->getNameLength());
  back->freeInstance();
}

}  // namespace
