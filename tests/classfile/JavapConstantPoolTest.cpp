/*
 * Extends the constant pool of the compiled class Sample through ConstantPoolUtil and has the
 * JDK's tools judge the result. A table of additions runs in order on one ClassFile, each row
 * checked at once for its index and for the growth of the pool. The class is then written to a
 * temporary directory, and the javap listings from before and after are compared. Last, the
 * extended class is run with full verification, so the additions must also leave it working.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ClassCorpus.h"
#include "Fixtures.h"
#include "Subprocess.h"
#include "dravencorc/io/ClassFileWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/ConstantPoolUtil_dv.h"

using namespace dravencor;

// The additions of the constant-pool rules, checked against what the JDK's
// own disassembler finds in the class the library extended.
namespace {

struct PoolLine {
  std::string kind;
  std::string text;  // the value, or for references the resolved comment
};

// "#12 = Utf8               items" and "#10 = Fieldref   #11.#12   // Sample.items:..."
std::map<int, PoolLine> javapConstantPool(const std::string& classFile) {
  std::string output;
  // A failing javap is recorded, but parsing goes on with whatever output there is.
  EXPECT_EQ(0, subprocess::run({KELMORANT_JAVAP, "-J-XX:-UsePerfData", "-v", classFile}, &output));
  std::map<int, PoolLine> pool;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // "   #12 = Utf8               items"
    size_t hash = line.find_first_not_of(' ');
    size_t equals = line.find(" = ");
    // The verbose listing holds much more than the pool; only lines that start with '#' and
    // contain " = " are considered.
    if (hash == std::string::npos || line[hash] != '#' || equals == std::string::npos) continue;
    std::string number = line.substr(hash + 1, equals - hash - 1);
    // Only digits may stand between '#' and the equals sign, so std::stoi below gets a plain
    // number.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream fields(line.substr(equals + 3));
    std::string kind;
    fields >> kind;
    std::string rest;
    // Skips the column gap but keeps spaces inside the value, which "a new literal" needs.
    std::getline(fields >> std::ws, rest);
    size_t comment = rest.find("// ");
    // For a reference this drops the index pair and keeps the readable part: "#11.#12   //
    // Sample.items:..." becomes "Sample.items:...".
    if (comment != std::string::npos) rest = rest.substr(comment + 3);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    pool[std::stoi(number)] = PoolLine{kind, rest};
  }
  return pool;
}

// One call and its expected outcome. The counts hold only in table order, because rows build on
// the constants of the rows above them.
struct Addition {
  const char* what;
  std::function<int(ClassFile*)> add;
  const char* javapKind;
  const char* javapText;
  int newEntries;  // entries the addition puts into the pool
  bool original;   // the answer is a constant the class had before
};

class JavapConstantPoolTest : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running without a directory.
  void SetUp() override { ASSERT_TRUE(classcorpus::makeTemporaryDirectory("kelmorant-javap-", &dir)); }
  void TearDown() override { classcorpus::removeTree(dir); }
  std::string dir;
};

TEST_F(JavapConstantPoolTest, AdditionsAndDeDuplicationAsTheDisassemblerSeesThem) {
  // New entries are counted after sharing. "class over an existing text" adds 1, as its text came
  // from an earlier row, while "new class" adds 2, the text and the class. The name and type
  // "exit" adds its name and itself, because "()V" is already in the pool.
  const Addition additions[] = {
      {"existing text", [](ClassFile* cf) { return ConstantPoolUtil::addConstantUTF8Info(cf, "Code"); },
       "Utf8", "Code", 0, true},
      {"new text", [](ClassFile* cf) { return ConstantPoolUtil::addConstantUTF8Info(cf, "kelmorant/Text"); },
       "Utf8", "kelmorant/Text", 1, false},
      {"the same new text again",
       [](ClassFile* cf) { return ConstantPoolUtil::addConstantUTF8Info(cf, "kelmorant/Text"); },
       "Utf8", "kelmorant/Text", 0, false},
      {"existing class", [](ClassFile* cf) { return ConstantPoolUtil::addConstantClassInfo(cf, "java/util/List"); },
       "Class", "java/util/List", 0, true},
      {"class over an existing text",
       [](ClassFile* cf) { return ConstantPoolUtil::addConstantClassInfo(cf, "kelmorant/Text"); },
       "Class", "kelmorant/Text", 1, false},
      {"new class", [](ClassFile* cf) { return ConstantPoolUtil::addConstantClassInfo(cf, "com/acme/Added"); },
       "Class", "com/acme/Added", 2, false},
      {"existing string", [](ClassFile* cf) { return ConstantPoolUtil::addConstantStringInfo(cf, "hello"); },
       "String", "hello", 0, true},
      {"new string", [](ClassFile* cf) { return ConstantPoolUtil::addConstantStringInfo(cf, "a new literal"); },
       "String", "a new literal", 2, false},
      {"existing integer", [](ClassFile* cf) { return ConstantPoolUtil::addConstantIntegerInfo(cf, 0x12345); },
       "Integer", "74565", 0, true},
      {"integer with the bits of the float 1.5",
       [](ClassFile* cf) { return ConstantPoolUtil::addConstantIntegerInfo(cf, 0x3FC00000); },
       "Integer", "1069547520", 1, false},
      {"existing method reference",
       [](ClassFile* cf) {
         return ConstantPoolUtil::addConstantMethodrefInfo(cf, "java/lang/Object", "<init>", "()V");
       },
       "Methodref", "java/lang/Object.\"<init>\":()V", 0, true},
      {"new method reference",
       [](ClassFile* cf) {
         // Six entries: the texts for class, name and descriptor, then the class, the name and
         // type, and the reference itself. The field reference further down shares the class and
         // the text "I", and so adds only 3.
         return ConstantPoolUtil::addConstantMethodrefInfo(cf, "com/acme/Hook", "enter", "(IJ)V");
       },
       "Methodref", "com/acme/Hook.enter:(IJ)V", 6, false},
      {"the same method reference again",
       [](ClassFile* cf) {
         return ConstantPoolUtil::addConstantMethodrefInfo(cf, "com/acme/Hook", "enter", "(IJ)V");
       },
       "Methodref", "com/acme/Hook.enter:(IJ)V", 0, false},
      {"field reference sharing the class and the descriptor text",
       [](ClassFile* cf) { return ConstantPoolUtil::addConstantFieldrefInfo(cf, "com/acme/Hook", "depth", "I"); },
       "Fieldref", "com/acme/Hook.depth:I", 3, false},
      {"existing field reference",
       [](ClassFile* cf) {
         return ConstantPoolUtil::addConstantFieldrefInfo(cf, "Sample", "items", "Ljava/util/List;");
       },
       "Fieldref", "Sample.items:Ljava/util/List;", 0, true},
      {"name and type", [](ClassFile* cf) { return ConstantPoolUtil::addConstantNameAndTypeInfo(cf, "exit", "()V"); },
       "NameAndType", "exit:()V", 2, false},
      {"class found by name", [](ClassFile* cf) { return ConstantPoolUtil::getConstantClassInfo(cf, "Sample"); },
       "Class", "Sample", 0, true},
      {"throwable class (the finally handler's)", [](ClassFile* cf) { return cf->getThrowableClassIndex(); },
       "Class", "java/lang/Throwable", 0, true},
      {"stack map table name", [](ClassFile* cf) { return cf->getStackMapTableNameIndex(); },
       "Utf8", "StackMapTable", 0, true},
  };

  std::vector<unsigned char> bytes = fixtures::compiledClass("Sample");
  ClassFile* cf = fixtures::readInTwoStages(bytes);
  ASSERT_FALSE(cf->getReadError());
  // The count is one more than the highest index, since index 0 is not used for a constant.
  const int originalCount = cf->getConstantPoolCount();
  int expectedCount = originalCount;
  std::vector<int> answers;
  for (const Addition& addition : additions) {
    SCOPED_TRACE(addition.what);
    int index = addition.add(cf);
    expectedCount += addition.newEntries;
    // Checked after each row, so a superfluous entry shows up at the addition that caused it.
    EXPECT_EQ(expectedCount, cf->getConstantPoolCount());
    if (addition.original) {
      EXPECT_GT(index, 0);
      EXPECT_LT(index, originalCount);
    } else if (addition.newEntries > 0) {
      EXPECT_EQ(expectedCount - 1, index);  // the asked-for constant comes last
    } else {
      // A row that adds nothing and isn't marked as existing must directly follow the row that
      // added its constant. The first row is marked as existing, so there is an answer to look
      // back at.
      EXPECT_EQ(answers.back(), index);  // the one the row before added
    }
    answers.push_back(index);
  }
  std::string extended = dir + "/Sample.class";
  // From here on the checks work on files, and the ClassFile can be released.
  ASSERT_TRUE(ClassFileWriter::writeToFile(extended.c_str(), cf));
  cf->freeInstance();

  std::map<int, PoolLine> before = javapConstantPool(fixtures::compiledClassDir() + "/Sample.class");
  std::map<int, PoolLine> after = javapConstantPool(extended);
  // With an empty listing the loop below would compare nothing and pass.
  ASSERT_FALSE(before.empty());
  for (const auto& [index, line] : before) {
    SCOPED_TRACE(index);
    // An index missing from the new listing yields an empty entry, so the comparison fails without
    // an exception.
    EXPECT_EQ(line.kind, after[index].kind);
    EXPECT_EQ(line.text, after[index].text);
  }
  // The growth is added to the number of listed lines instead of using the pool count itself,
  // because a long or double takes two indexes but one line.
  EXPECT_EQ(before.size() + static_cast<size_t>(expectedCount - originalCount), after.size());
  for (size_t i = 0; i < answers.size(); i++) {
    const Addition& addition = additions[i];
    SCOPED_TRACE(addition.what);
    // Makes sure the entry exists before the look-ups with [] below, which would create it.
    ASSERT_EQ(1u, after.count(answers[i]));
    EXPECT_EQ(addition.javapKind, after[answers[i]].kind);
    EXPECT_EQ(addition.javapText, after[answers[i]].text);
    if (addition.original) {
      // A constant marked as existing must have had the same index and text before the additions.
      ASSERT_EQ(1u, before.count(answers[i]));
      EXPECT_EQ(addition.javapText, before[answers[i]].text);
    }
  }

  // The extended class still loads and runs under the verifier, next to its
  // nested classes.
  std::string output;
  // The temporary directory comes first on the class path, so the extended Sample is found before
  // the compiled one; the nested classes come from the second directory.
  EXPECT_EQ(0, subprocess::run({KELMORANT_JAVA, "-XX:-UsePerfData", "-Xverify:all", "-cp",
                                dir + ":" + fixtures::compiledClassDir(), "Sample"},
                               &output));
  EXPECT_EQ("3\n", output);
}

}  // namespace
