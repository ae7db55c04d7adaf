/*
 * Exercises the class file reader and writer on compiled fixtures and on classes assembled byte by
 * byte. Reading can run in two calls: the first parses the head and makes bare method headers, the
 * second gets the bytes behind the head and the same ClassFile and completes it. Because the calls
 * share that object and the head length, their order is fixed. Valid input must come back
 * identical when written, while damaged input sits in a table that names the stage expected to
 * reject it and a fragment of the message. Each test gives its ClassFile back with freeInstance.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ClassBuilder.h"
#include "Fixtures.h"
#include "dravencorc/io/ClassFileReader_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"

using namespace dravencor;
using classbuilder::Bytes;
using classbuilder::ClassBuilder;

namespace {

// The entry hands out its characters and their length separately, so the string is built from both
// and does not rely on a terminating zero.
std::string text(ConstantUtf8Info* entry) {
  return std::string(entry->getString(), static_cast<size_t>(entry->getStringLength()));
}

std::string memberName(ClassMember* member) {
  return std::string(member->getName(), static_cast<size_t>(member->getNameLength()));
}

// ---------------------------------------------------------------- the stages

TEST(ClassReadingTest, TheLightPassMakesMethodHeadersAndCollectsAnnotationTypes) {
  std::vector<unsigned char> bytes = fixtures::compiledClass("Sample");
  // No length can be -1, so the range checks below fail if the call leaves the variable untouched.
  int head = -1;
  ClassFile* cf = ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()),
                                                     &head, true, false, nullptr);
  ASSERT_FALSE(cf->getReadError());
  // Magic number, two version fields and the pool count already take 10 bytes, so a head with any
  // pool entry in it is longer than that.
  EXPECT_GT(head, 10);
  EXPECT_LT(head, static_cast<int>(bytes.size()));
  // 61 is the class file version of Java 17. Right after reading, the current and the original
  // version agree.
  EXPECT_EQ(61, cf->getMajorVersion());
  EXPECT_EQ(61, cf->getOriginalMajorVersion());
  EXPECT_EQ(2u, cf->getInterfaces().size());
  // Fields and class attributes are left to the second call. The light pass still has to step over
  // the fields, because the class annotations it collects come last in the file.
  EXPECT_TRUE(cf->getFields().empty());
  EXPECT_TRUE(cf->getAttributes().empty());
  ASSERT_EQ(2u, cf->getAnnotationTypes().size());
  EXPECT_EQ("LSample$Marker;", text(cf->getAnnotationTypes()[0]));
  EXPECT_EQ("Ljava/lang/Deprecated;", text(cf->getAnnotationTypes()[1]));

  std::vector<std::string> names;
  std::vector<MethodInfo*> headers = cf->getMethods();
  for (MethodInfo* method : headers) {
    names.push_back(memberName(method));
    // A header has its name at this point but no attributes, so code must not be looked up on a
    // method before the tail has been read.
    EXPECT_TRUE(method->getAttributes().empty());
  }
  // The order is that of the class file. compareTo is listed twice, since methods may share a name
  // when their descriptors differ, and neither may be dropped as a duplicate.
  std::vector<std::string> expected = {"<init>", "compareTo", "transform", "sum", "greeter",
                                       "mix", "main", "compareTo", "lambda$greeter$0"};
  EXPECT_EQ(expected, names);

  // The tail call gets a pointer moved by head and a size reduced by the same amount, with the two
  // flags swapped. Passing the whole array again would make it parse the magic number as tail
  // data.
  ClassFileReader::readFromByteArray(bytes.data() + head, static_cast<int>(bytes.size()) - head,
                                     nullptr, false, true, cf);
  ASSERT_FALSE(cf->getReadError());
  EXPECT_EQ(headers, cf->getMethods());  // the same objects, now complete
  // The lookup key is "CodeAttribute", not the attribute name "Code" that stands in the class
  // file.
  EXPECT_NE(nullptr, cf->getMethods()[0]->findAttribute("CodeAttribute"));
  EXPECT_EQ(7u, cf->getFields().size());
  EXPECT_EQ(7u, cf->getAttributes().size());
  // Comparing the complete file covers both stages at once: an index, length or order changed in
  // either the head or the tail would show up here.
  EXPECT_EQ(bytes, fixtures::write(cf));
  cf->freeInstance();
}

// With both flags set a single call replaces the two stages, and the result must write back to the
// same bytes. The list of annotation types stays empty on this path, so code that needs it has to
// use the light pass.
TEST(ClassReadingTest, OneCallWithBothFlagsReadsTheWholeClass) {
  std::vector<unsigned char> bytes = fixtures::compiledClass("Sample");
  ClassFile* cf = fixtures::readWhole(bytes);
  ASSERT_FALSE(cf->getReadError());
  EXPECT_TRUE(cf->getAnnotationTypes().empty());  // only the light pass collects them
  EXPECT_EQ(bytes, fixtures::write(cf));
  cf->freeInstance();
}

// Without flags the reader returns the ClassFile it was given, or makes a new one when given
// nullptr. In both cases the constant pool stays empty, and the new object carries no read error.
TEST(ClassReadingTest, WithoutFlagsNothingIsRead) {
  std::vector<unsigned char> bytes = fixtures::compiledClass("Sample");
  ClassFile* cf = ClassFile::getInstance();
  EXPECT_EQ(cf, ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()),
                                                   nullptr, false, false, cf));
  EXPECT_TRUE(cf->getConstantPool().empty());
  cf->freeInstance();
  ClassFile* fresh = ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()),
                                                        nullptr, false, false, nullptr);
  EXPECT_TRUE(fresh->getConstantPool().empty());
  EXPECT_FALSE(fresh->getReadError());
  fresh->freeInstance();
}

TEST(ClassReadingTest, AFailedHeadDoesNotStoreTheHeadLength) {
  std::vector<unsigned char> bytes = ClassBuilder().build();
  // The fourth byte is the last of the magic number, so CAFEBABE becomes CAFEBABF and reading
  // stops at the first check.
  bytes[3] = 0xBF;
  // An odd start value proves that a failed head leaves the caller's variable alone. The table
  // test further down relies on this to tell a failure in the head from one in the light pass.
  int head = -7;
  testing::internal::CaptureStderr();
  ClassFile* cf = ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()),
                                                     &head, true, false, nullptr);
  EXPECT_EQ("[error]Invalid magic number cafebabf instead of cafebabe\n",
            testing::internal::GetCapturedStderr());
  EXPECT_TRUE(cf->getReadError());
  EXPECT_EQ(-7, head);
  cf->freeInstance();
}

// The second call reuses the method objects made by the first, so both have to see the same number
// of methods. Here the light pass makes one header and the tail then announces two, which must end
// in a read error instead of a partly filled list.
TEST(ClassReadingTest, TheTailMustFindAsManyMethodsAsTheLightPass) {
  // Same head, one method more in the second.
  ClassBuilder one;
  ClassBuilder two;
  // Both builders get the same pool entries in the same order, including "b", which the first
  // class never uses as a method name. That keeps the heads equally long, so the length taken from
  // one fits the other.
  for (ClassBuilder* b : {&one, &two}) {
    b->utf8("a");
    b->utf8("b");
    b->addMethod(0x0401, "a", "()V");
  }
  two.addMethod(0x0401, "b", "()V");
  std::vector<unsigned char> first = one.build();
  std::vector<unsigned char> second = two.build();
  int head = 0;
  ClassFile* cf = ClassFileReader::readFromByteArray(first.data(), static_cast<int>(first.size()),
                                                     &head, true, false, nullptr);
  ASSERT_FALSE(cf->getReadError());
  testing::internal::CaptureStderr();
  // The tail comes from the second class, but the offset was measured in the first.
  ClassFileReader::readFromByteArray(second.data() + head, static_cast<int>(second.size()) - head,
                                     nullptr, false, true, cf);
  EXPECT_TRUE(cf->getReadError());
  // A class with a read error writes as an empty result, so a caller cannot store half a class by
  // accident.
  EXPECT_TRUE(fixtures::write(cf).empty());
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("now has 2 methods instead of 1"));
  cf->freeInstance();
}

// ---------------------------------------------------------------- valid structures

// A class with one method `run` whose Code attribute is given.
std::vector<unsigned char> classWithCode(const std::function<Bytes(ClassBuilder&)>& code) {
  // The callback runs before the method is added because it enters the names it needs into the
  // builder's pool and returns finished bytes that hold their indices. build comes last, once the
  // pool is complete.
  ClassBuilder builder;
  Bytes attribute = code(builder);
  builder.addMethod(0x0001, "run", "()V", {attribute});
  return builder.build();
}

// Wraps finished annotations into one attribute: a two-byte count, then the items back to back.
// The count is taken from the list, so cases that need a wrong count or stray bytes build the
// attribute by hand.
Bytes annotations(ClassBuilder& b, const std::vector<Bytes>& items) {
  Bytes body;
  body.u2(static_cast<int>(items.size()));
  for (const Bytes& item : items) body.append(item);
  return b.attribute("RuntimeVisibleAnnotations", body);
}

// One valid class: the label shown when a check fails, and a function that changes a fresh
// builder.
struct ValidCase {
  const char* what;
  std::function<void(ClassBuilder&)> build;
};

// Each case is read in two stages and written again, and the output must equal the input byte for
// byte. This guards odd but accepted forms that a writer might otherwise normalise, such as a
// class entry used as an annotation type.
TEST(ClassReadingTest, ValidStructuresComeBackByteForByte) {
  const ValidCase cases[] = {
      {"annotation type given as a class entry",
       [](ClassBuilder& b) {
         int type = b.cls("Lcom/acme/Old;");
         b.classAttributes.push_back(annotations(b, {Bytes().u2(type).u2(0)}));
       }},
      {"every element value kind",
       [](ClassBuilder& b) {
         int type = b.utf8("Lcom/acme/All;");
         int name = b.utf8("v");
         Bytes value;
         // The 5 counts the name and value pairs that follow: I, e, c, @ and [. The Z belongs to
         // the nested annotation and the s and the inner [ to the array, so they are not counted
         // here.
         value.u2(type).u2(5);
         value.u2(name).u1('I').u2(b.integer(1));
         value.u2(name).u1('e').u2(b.utf8("LE;")).u2(b.utf8("A"));
         value.u2(name).u1('c').u2(b.utf8("V"));
         value.u2(name).u1('@').u2(type).u2(1).u2(name).u1('Z').u2(b.integer(0));
         // The array holds two elements of different kinds, a string and an array of length zero,
         // so an empty array must also survive the round trip.
         value.u2(name).u1('[').u2(2).u1('s').u2(b.utf8("x")).u1('[').u2(0);
         b.classAttributes.push_back(annotations(b, {value}));
       }},
      {"method handle, method type and dynamic call site",
       [](ClassBuilder& b) {
         int ref = b.methodref("com/acme/Boot", "boot", "()V");
         // Kind 6 is a static invocation, which goes with a method reference. The dynamic call
         // site below names bootstrap method 0 although this case adds no BootstrapMethods
         // attribute, so reading must not depend on one.
         b.entry(15, Bytes().u1(6).u2(ref));
         b.entry(16, Bytes().u2(b.utf8("()V")));
         b.entry(18, Bytes().u2(0).u2(b.nameAndType("call", "()V")));
       }},
      {"empty markers and single-index attributes",
       [](ClassBuilder& b) {
         b.classAttributes.push_back(b.attribute("Synthetic", Bytes()));
         b.classAttributes.push_back(b.attribute("Deprecated", Bytes()));
         b.classAttributes.push_back(b.attribute("SourceFile", Bytes().u2(b.utf8("Foo.java"))));
         b.addField(0x18, "I", "I", {b.attribute("ConstantValue", Bytes().u2(b.integer(7)))});
         // A long takes two pool slots. The constant value has to refer to the first, and entries
         // added afterwards must still get the right index.
         b.addField(0x18, "J", "J", {b.attribute("ConstantValue", Bytes().u2(b.longConst(7)))});
         b.addField(0x18, "S", "Ljava/lang/String;",
                    {b.attribute("ConstantValue", Bytes().u2(b.string("s")))});
       }},
      {"exceptions and inner classes",
       [](ClassBuilder& b) {
         b.addMethod(0x0401, "m", "()V",
                     {b.attribute("Exceptions", Bytes().u2(2).u2(b.cls("java/io/IOException"))
                                                    .u2(b.cls("java/lang/Exception")))});
         // Each entry has four fields: inner class, outer class, name and flags. The second entry
         // has 0 for outer class and name, as an anonymous class does, so index 0 must be accepted
         // in these two places.
         b.classAttributes.push_back(b.attribute(
             "InnerClasses", Bytes().u2(2).u2(b.cls("Foo$In")).u2(b.thisClass).u2(b.utf8("In")).u2(8)
                                 .u2(b.cls("Foo$1")).u2(0).u2(0).u2(0)));
       }},
      {"code with handler and tables reaching the end of the code",
       [](ClassBuilder& b) {
         // The code is 3 bytes long and the tables go right up to that limit. The first handler
         // range ends at 3, which is allowed because the end is exclusive, the variable covers
         // 0+3, and the type entry starts at 3 with length 0.
         Bytes code;
         code.u1(0x00).u1(0x00).u1(0xB1);  // nop nop return
         Bytes lines = Bytes().u2(2).u2(0).u2(10).u2(2).u2(11);
         Bytes locals = Bytes().u2(1).u2(0).u2(3).u2(b.utf8("this")).u2(b.utf8("LFoo;")).u2(0);
         Bytes types = Bytes().u2(1).u2(3).u2(0).u2(b.utf8("this")).u2(b.utf8("LFoo<TT;>;")).u2(0);
         b.addMethod(0x0001, "run", "()V",
                     {b.code(1, 1, code, {{0, 3, 2, 0}, {0, 1, 2, b.cls("java/lang/Throwable")}},
                             {b.attribute("LineNumberTable", lines),
                              b.attribute("LocalVariableTable", locals),
                              b.attribute("LocalVariableTypeTable", types),
                              b.attribute("StackMapTable", Bytes().u2(0))})});
       }},
      {"unknown attribute kept raw, also an empty one",
       [](ClassBuilder& b) {
         // Signature is a standard attribute, yet here it is expected to pass through as raw
         // bytes, like the invented name below it with an empty body.
         b.classAttributes.push_back(b.attribute("Signature", Bytes().u2(b.utf8("LFoo;"))));
         b.classAttributes.push_back(b.attribute("com.acme.Nothing", Bytes()));
       }},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new builder for each case keeps pool indices and attributes of one case out of the next.
    ClassBuilder builder;
    c.build(builder);
    std::vector<unsigned char> bytes = builder.build();
    ClassFile* cf = fixtures::readInTwoStages(bytes);
    ASSERT_FALSE(cf->getReadError());
    EXPECT_EQ(bytes, fixtures::write(cf));
    cf->freeInstance();
  }
}

// Both ways to give the type must yield a text entry: for the class entry the reader follows its
// name, for the other it takes the entry itself. The invisible annotation adds nothing, so the
// list has 2 entries and not 3.
TEST(ClassReadingTest, AnnotationTypeGivenAsAClassEntryListsItsName) {
  ClassBuilder builder;
  int type = builder.cls("Lcom/acme/Old;");
  int current = builder.utf8("Lcom/acme/New;");
  builder.classAttributes.push_back(annotations(builder, {Bytes().u2(type).u2(0), Bytes().u2(current).u2(0)}));
  builder.classAttributes.push_back(builder.attribute("RuntimeInvisibleAnnotations",
                                                      Bytes().u2(1).u2(builder.utf8("LHidden;")).u2(0)));
  std::vector<unsigned char> bytes = builder.build();
  ClassFile* cf = ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()),
                                                     nullptr, true, false, nullptr);
  ASSERT_FALSE(cf->getReadError());
  ASSERT_EQ(2u, cf->getAnnotationTypes().size());
  EXPECT_EQ("Lcom/acme/Old;", text(cf->getAnnotationTypes()[0]));
  EXPECT_EQ("Lcom/acme/New;", text(cf->getAnnotationTypes()[1]));
  cf->freeInstance();
}

// ---------------------------------------------------------------- damaged classes

enum Stage { HEAD, LIGHT_PASS, TAIL };

// One damaged class with its expected outcome. The bytes are made by a function, so nothing is
// built until the test reaches the case.
struct DamagedCase {
  const char* what;
  std::function<std::vector<unsigned char>()> bytes;
  Stage stage;              // the stage that notices the damage
  const char* logged;       // part of the one line logged; "" for none
};

std::vector<unsigned char> withClass(const std::function<void(ClassBuilder&)>& change) {
  ClassBuilder builder;
  change(builder);
  return builder.build();
}

// Builds an annotation whose single element is another annotation, depth times over, and closes
// the innermost with a boolean. Depth 1 gives type, 1, name, @, type, 1, name, Z, index. The
// result is well formed at any depth, so nesting is the one thing a reader can object to.
Bytes nestedAnnotation(ClassBuilder& b, int depth) {
  int type = b.utf8("LDeep;");
  int name = b.utf8("v");
  Bytes value;
  value.u2(type).u2(1);
  for (int i = 0; i < depth; i++) value.u2(name).u1('@').u2(type).u2(1);
  value.u2(name).u1('Z').u2(b.integer(1));
  return value;
}

// The cases count on the start of a fresh builder's pool: entry 1 is a text and entry 2 is this
// class. That is why a bare 1 serves as the wrong kind where a class is expected, and thisClass
// where a text is expected. If the builder's first entries change, the indices in these cases and
// messages must follow.
const DamagedCase DAMAGED[] = {
    {"bad magic", [] { auto b = ClassBuilder().build(); b[3] = 0xBF; return b; }, HEAD,
     "Invalid magic number cafebabf instead of cafebabe"},
    {"this class 0", [] { return withClass([](ClassBuilder& b) { b.thisClass = 0; }); }, HEAD, ""},
    {"super class equal to the pool count",
     [] { return withClass([](ClassBuilder& b) { b.superClass = b.poolCount(); }); }, HEAD, ""},
    {"this class is a text", [] { return withClass([](ClassBuilder& b) { b.thisClass = 1; }); }, HEAD,
     "constant pool entry 1 is not a ConstantClassInfo"},
    {"class named by an integer",
     [] { return withClass([](ClassBuilder& b) { b.entry(7, Bytes().u2(b.integer(1))); }); }, HEAD,
     "is not a ConstantUtf8Info"},
    {"reference to a class outside the pool",
     [] { return withClass([](ClassBuilder& b) { b.entry(10, Bytes().u2(900).u2(1)); }); }, HEAD,
     "invalid constant pool index 900"},
    {"reference into the second slot of a long",
     [] {
       return withClass([](ClassBuilder& b) {
         // The long occupies l and l + 1, and the second slot counts in the numbering but holds no
         // entry. A string that refers to l + 1 is therefore inside the pool count and still
         // invalid.
         int l = b.longConst(1);
         b.entry(8, Bytes().u2(l + 1));
       });
     },
     HEAD, "invalid constant pool index"},
    {"long in the last slot",
     [] {
       auto bytes = withClass([](ClassBuilder& b) { b.longConst(5); });
       // Bytes 8 and 9 hold the pool count, behind 4 bytes of magic and 4 of versions. A long at
       // index n makes the count n + 2; lowered to n + 1, it leaves n as the last index.
       bytes[9] -= 1;  // the pool count no longer covers the long's second slot
       return bytes;
     },
     HEAD, "needs a slot past the pool count"},
    {"dynamic constant (tag 17)",
     [] { return withClass([](ClassBuilder& b) { b.entry(17, Bytes().u2(0).u2(b.nameAndType("x", "I"))); }); },
     HEAD, "unknown tag 17"},
    {"module entry (tag 19)", [] { return withClass([](ClassBuilder& b) { b.entry(19, Bytes().u2(1)); }); },
     HEAD, "unknown tag 19"},
    {"package entry (tag 20)", [] { return withClass([](ClassBuilder& b) { b.entry(20, Bytes().u2(1)); }); },
     HEAD, "unknown tag 20"},
    {"method handle of kind 0",
     [] {
       return withClass([](ClassBuilder& b) { b.entry(15, Bytes().u1(0).u2(b.methodref("A", "m", "()V"))); });
     },
     HEAD, "invalid reference kind 0"},
    {"field-access method handle on a method",
     [] {
       // Kind 1 reads an instance field and so needs a field reference. The kind is valid and the
       // entry exists, so it is the pairing of the two that must be rejected.
       return withClass([](ClassBuilder& b) { b.entry(15, Bytes().u1(1).u2(b.methodref("A", "m", "()V"))); });
     },
     HEAD, "is not a ConstantFieldrefInfo"},
    {"method type naming a class",
     [] { return withClass([](ClassBuilder& b) { b.entry(16, Bytes().u2(b.thisClass)); }); }, HEAD,
     "is not a ConstantUtf8Info"},
    {"dynamic call site without a name and type",
     [] { return withClass([](ClassBuilder& b) { b.entry(18, Bytes().u2(0).u2(1)); }); }, HEAD,
     "is not a ConstantNameAndTypeInfo"},
    {"interface that is a text",
     [] { return withClass([](ClassBuilder& b) { b.interfaces.push_back(1); }); }, HEAD,
     "is not a ConstantClassInfo"},
    {"class cut inside the pool",
     [] { auto b = ClassBuilder().build(); b.resize(14); return b; }, HEAD, "runs past the end"},
    {"method descriptor outside the pool",
     [] {
       auto bytes = withClass([](ClassBuilder& b) { b.addMethod(1, "m", "()V"); });
       // Counted from the end: 2 bytes for the class attribute count, 2 for the method's attribute
       // count, then the descriptor index at size - 6 and size - 5. A high byte of 0x7F makes that
       // index at least 32512, far beyond this pool.
       bytes[bytes.size() - 6] = 0x7F;  // the descriptor index, high byte
       return bytes;
     },
     LIGHT_PASS, "invalid constant pool index"},
    {"method attribute named by an integer",
     [] {
       return withClass([](ClassBuilder& b) {
         b.addMethod(1, "m", "()V", {Bytes().u2(b.integer(3)).u4(0)});
       });
     },
     LIGHT_PASS, "is not a ConstantUtf8Info"},
    {"method attribute longer than the class",
     [] {
       return withClass([](ClassBuilder& b) {
         b.addMethod(1, "m", "()V", {b.attributeWithLength("X", Bytes(), 1000)});
       });
     },
     LIGHT_PASS, "attribute length 1000 runs past"},
    {"a byte after the end", [] { auto b = ClassBuilder().build(); b.push_back(0); return b; }, LIGHT_PASS,
     "1 bytes after the end of the class"},
    {"class cut in its methods",
     [] {
       auto bytes = withClass([](ClassBuilder& b) { b.addMethod(1, "m", "()V"); });
       // The 4 bytes cut off are the attribute counts of the method and of the class. The head
       // stays whole, so its length is stored and the failure belongs to the light pass.
       bytes.resize(bytes.size() - 4);
       return bytes;
     },
     LIGHT_PASS, ""},
    {"annotation element tag x",
     [] {
       return withClass([](ClassBuilder& b) {
         // The character x has the code 120, which is the number the message prints.
         b.classAttributes.push_back(annotations(b, {Bytes().u2(b.utf8("LA;")).u2(1).u2(b.utf8("v")).u1('x').u2(0)}));
       });
     },
     LIGHT_PASS, "unknown annotation element value tag 120"},
    {"tag x inside a nested annotation",
     [] {
       return withClass([](ClassBuilder& b) {
         int type = b.utf8("LA;");
         int name = b.utf8("v");
         b.classAttributes.push_back(annotations(
             b, {Bytes().u2(type).u2(1).u2(name).u1('@').u2(type).u2(1).u2(name).u1('x').u2(0)}));
       });
     },
     LIGHT_PASS, "unknown annotation element value tag 120"},
    {"tag x inside an array",
     [] {
       return withClass([](ClassBuilder& b) {
         b.classAttributes.push_back(
             annotations(b, {Bytes().u2(b.utf8("LA;")).u2(1).u2(b.utf8("v")).u1('[').u2(2).u1('Z').u2(1).u1('x')}));
       });
     },
     LIGHT_PASS, "unknown annotation element value tag 120"},
    {"annotations nested too deeply",
     [] {
       return withClass([](ClassBuilder& b) { b.classAttributes.push_back(annotations(b, {nestedAnnotation(b, 400)})); });
     },
     LIGHT_PASS, "nested deeper than"},
    {"annotation type outside the pool",
     [] { return withClass([](ClassBuilder& b) { b.classAttributes.push_back(annotations(b, {Bytes().u2(999).u2(0)})); }); },
     LIGHT_PASS, "invalid constant pool index 999"},
    {"annotations shorter than their attribute",
     [] {
       return withClass([](ClassBuilder& b) {
         b.classAttributes.push_back(
             b.attribute("RuntimeVisibleAnnotations", Bytes().u2(1).u2(b.utf8("LA;")).u2(0).u1(0)));
       });
     },
     LIGHT_PASS, "does not match its length"},
    {"field named by a class entry (the light pass does not look at fields)",
     [] { return withClass([](ClassBuilder& b) { b.addFieldWithIndices(0, b.thisClass, b.utf8("I")); }); },
     TAIL, "constant pool entry 2 is not a ConstantUtf8Info"},
    {"code of length 0",
     [] { return classWithCode([](ClassBuilder& b) { return b.code(0, 0, Bytes()); }); }, TAIL,
     "invalid code length 0"},
    {"code longer than its attribute",
     [] {
       return classWithCode([](ClassBuilder& b) {
         Bytes body = Bytes().u2(0).u2(0).u4(50).u1(0xB1).u2(0).u2(0);
         return b.attribute("Code", body);
       });
     },
     TAIL, "invalid code length 50"},
    {"code attribute longer than its content",
     [] {
       return classWithCode([](ClassBuilder& b) {
         // The fields take 2 + 2 + 4 + 1 + 2 + 2 = 13 bytes and one more follows, hence the 14 in
         // the message.
         Bytes body = Bytes().u2(0).u2(0).u4(1).u1(0xB1).u2(0).u2(0).u1(0);
         return b.attribute("Code", body);
       });
     },
     TAIL, "Code attribute does not fill its length 14"},
    {"handler outside the code",
     [] { return classWithCode([](ClassBuilder& b) { return b.code(0, 0, Bytes().u1(0xB1), {{0, 1, 1, 0}}); }); },
     TAIL, "exception table range 0 to 1, handler 1"},
    {"empty protected range",
     [] { return classWithCode([](ClassBuilder& b) { return b.code(0, 0, Bytes().u1(0).u1(0xB1), {{1, 1, 0, 0}}); }); },
     TAIL, "exception table range 1 to 1"},
    {"catch type that is a text",
     [] { return classWithCode([](ClassBuilder& b) { return b.code(0, 0, Bytes().u1(0xB1), {{0, 1, 0, 1}}); }); },
     TAIL, "constant pool entry 1 is not a ConstantClassInfo"},
    {"line number outside the code",
     [] {
       return classWithCode([](ClassBuilder& b) {
         // The code has a single byte, so 0 is its one valid pc and 1 is already outside. Variable
         // ranges differ here: they may end at the code length, but not start at 0 with length 2
         // as in the next case.
         return b.code(0, 0, Bytes().u1(0xB1), {}, {b.attribute("LineNumberTable", Bytes().u2(1).u2(1).u2(7))});
       });
     },
     TAIL, "line number entry at pc 1"},
    {"local variable beyond the code",
     [] {
       return classWithCode([](ClassBuilder& b) {
         Bytes locals = Bytes().u2(1).u2(0).u2(2).u2(b.utf8("x")).u2(b.utf8("I")).u2(0);
         return b.code(0, 1, Bytes().u1(0xB1), {}, {b.attribute("LocalVariableTable", locals)});
       });
     },
     TAIL, "local variable range 0+2"},
    {"local variable named by a class",
     [] {
       return classWithCode([](ClassBuilder& b) {
         Bytes locals = Bytes().u2(1).u2(0).u2(1).u2(b.thisClass).u2(b.utf8("I")).u2(0);
         return b.code(0, 1, Bytes().u1(0xB1), {}, {b.attribute("LocalVariableTypeTable", locals)});
       });
     },
     TAIL, "is not a ConstantUtf8Info"},
    {"line number table longer than its entries",
     [] {
       return classWithCode([](ClassBuilder& b) {
         // One entry needs 2 + 4 = 6 bytes, and the trailing zero makes the body 8.
         return b.code(0, 0, Bytes().u1(0xB1), {}, {b.attribute("LineNumberTable", Bytes().u2(1).u2(0).u2(7).u2(0))});
       });
     },
     TAIL, "LineNumberTable attribute does not fill its length 8"},
    {"source file that is a class",
     [] { return withClass([](ClassBuilder& b) { b.classAttributes.push_back(b.attribute("SourceFile", Bytes().u2(b.thisClass))); }); },
     TAIL, "is not a ConstantUtf8Info"},
    {"synthetic marker with a body",
     [] { return withClass([](ClassBuilder& b) { b.classAttributes.push_back(b.attribute("Synthetic", Bytes().u1(0))); }); },
     TAIL, "Synthetic attribute does not fill its length 1"},
    {"constant value that is a class",
     [] {
       return withClass([](ClassBuilder& b) {
         b.addField(0x18, "f", "I", {b.attribute("ConstantValue", Bytes().u2(b.thisClass))});
       });
     },
     TAIL, "is not a constant value"},
    {"thrown exception that is a text",
     [] {
       return withClass([](ClassBuilder& b) {
         b.addMethod(0x0401, "m", "()V", {b.attribute("Exceptions", Bytes().u2(1).u2(1))});
       });
     },
     TAIL, "is not a ConstantClassInfo"},
    {"inner class whose outer class is a text",
     [] {
       return withClass([](ClassBuilder& b) {
         b.classAttributes.push_back(b.attribute("InnerClasses", Bytes().u2(1).u2(b.thisClass).u2(1).u2(0).u2(0)));
       });
     },
     TAIL, "is not a ConstantClassInfo"},
    {"exceptions list counting more than it holds",
     [] {
       return withClass([](ClassBuilder& b) {
         // A count of 300 would need 602 bytes while the attribute has 4, so the list must be
         // checked against its length before its entries are read from whatever follows.
         b.addMethod(0x0401, "m", "()V", {b.attribute("Exceptions", Bytes().u2(300).u2(b.thisClass))});
       });
     },
     TAIL, "Exceptions attribute does not fill its length 4"},
};

// Runs the light pass, adds the tail if that succeeded, and works out which stage failed. The
// stage matters as much as the failure: damage that the light pass reports too early or too late
// changes what its callers can rely on.
TEST(ClassReadingTest, DamagedClassesFailInTheirStageWithOneMessageAndAreNotWritten) {
  for (const DamagedCase& c : DAMAGED) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = c.bytes();
    testing::internal::CaptureStderr();
    int head = 0;
    ClassFile* cf = ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()),
                                                       &head, true, false, nullptr);
    // The head length is stored only when the head was read.
    Stage failed = head == 0 ? HEAD : LIGHT_PASS;
    // The tail is tried just for a class that passed so far; after an error in the head there
    // would be no valid offset to continue from.
    if (!cf->getReadError()) {
      ClassFileReader::readFromByteArray(bytes.data() + head, static_cast<int>(bytes.size()) - head,
                                         nullptr, false, true, cf);
      failed = TAIL;
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(cf->getReadError());
    EXPECT_EQ(c.stage, failed);
    // An empty expectation means two things: for the head the log must be silent, for the light
    // pass the text is left unchecked.
    if (*c.logged == 0) {
      if (c.stage == HEAD) {
        EXPECT_EQ("", log);
      }
    } else {
      EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
      // rfind with position 0 can match just at the start, so this tests the prefix. The next
      // check wants the first line break to be the last character, which rules out a second
      // message.
      EXPECT_EQ(0u, log.rfind("[error]", 0)) << log;
      EXPECT_EQ(log.size() - 1, log.find('\n')) << log;  // one line
    }
    // Writing a failed class may log as well. Its output is captured and dropped, apart from the
    // reading log, which has already been taken.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(fixtures::write(cf).empty());
    testing::internal::GetCapturedStderr();
    cf->freeInstance();
  }
}

}  // namespace
