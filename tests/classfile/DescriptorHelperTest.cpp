/*
 * Checks how method descriptors are counted and walked type by type. The walk keeps its state in
 * the caller's pointer, which each call moves forward until it reaches the end, where the answer
 * is 0. Well-formed descriptors are compared with a table, while malformed ones and a name buffer
 * that is too small must give no type.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dravencorc/bytecode/DescriptorHelper_dv.h"

using dravencor::DescriptorHelper;

namespace {

// A long or double takes two slots and any other type one, so "(DJ)..." has 2 parameters but 4
// slots. An array of them is a reference and takes one.
struct DescriptorCase {
  const char* descriptor;
  int parameters;
  int slots;
  std::vector<std::string> types;  // "I", or "L name", parameters then the return type
};

TEST(DescriptorHelperTest, CountsAndWalksParameters) {
  const DescriptorCase cases[] = {
      {"(IJLjava/lang/String;[D[[Ljava/lang/Object;)V", 5, 6,
       {"I", "J", "L java/lang/String", "L [D", "L [[Ljava/lang/Object;", "V"}},
      {"()V", 0, 0, {"V"}},
      {"(Ljava/lang/Byte;)V", 1, 1, {"L java/lang/Byte", "V"}},
      {"([J)V", 1, 1, {"L [J", "V"}},
      {"(I[JLjava/util/Map;)Z", 3, 3, {"I", "L [J", "L java/util/Map", "Z"}},
      {"(DJ)[Ljava/lang/String;", 2, 4, {"D", "J", "L [Ljava/lang/String;"}},
      {"(BCFSZ)J", 5, 5, {"B", "C", "F", "S", "Z", "J"}},
  };
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.descriptor);
    int length = static_cast<int>(std::strlen(c.descriptor));
    EXPECT_EQ(c.parameters, DescriptorHelper::countParameters(c.descriptor, length, false));
    EXPECT_EQ(c.slots, DescriptorHelper::countParameters(c.descriptor, length, true));
    const char* p = c.descriptor;
    const char* end = c.descriptor + length;
    for (const std::string& expected : c.types) {
      char name[DescriptorHelper::NAME_CAPACITY];
      // The filler makes a name that was not written visible in the comparison. Names are compared
      // for type 'L' alone, which covers arrays too.
      std::strcpy(name, "untouched");
      char type = DescriptorHelper::getNextParameterType(&p, end, name);
      std::string actual(1, type);
      if (type == 'L') actual += std::string(" ") + name;
      EXPECT_EQ(expected, actual);
    }
    EXPECT_EQ(end, p);
    // Exhausted: no type, and no step past the end.
    EXPECT_EQ(0, DescriptorHelper::getNextParameterType(&p, end, nullptr));
    EXPECT_EQ(end, p);
  }
}

// Each type uses up at least one byte, so length + 1 calls are enough to reach the 0. The walk
// must then stand at the end with an empty name, not one left from before.
TEST(DescriptorHelperTest, MalformedDescriptorsAnswerNoTypeWithoutRunningPastTheEnd) {
  const char* cases[] = {"(Ljava/lang/String", "([", "(", "(Q)V", ""};
  for (const char* descriptor : cases) {
    SCOPED_TRACE(descriptor);
    int length = static_cast<int>(std::strlen(descriptor));
    const char* p = descriptor;
    const char* end = descriptor + length;
    char name[16] = "untouched";
    char type = 'x';
    // At most one type per byte can be handed out before the walk stops.
    for (int i = 0; i <= length && type != 0; i++) type = DescriptorHelper::getNextParameterType(&p, end, name);
    EXPECT_EQ(0, type);
    EXPECT_EQ(end, p);
    EXPECT_STREQ("", name);
    EXPECT_LE(DescriptorHelper::countParameters(descriptor, length, true), 1);
  }
}

// "java/lang/String" needs 17 bytes with its terminator and the buffer has 8. The call answers 0
// and an empty name, since a shortened one could denote another class.
TEST(DescriptorHelperTest, ANameThatDoesNotFitIsNotHandedOut) {
  const char* descriptor = "(Ljava/lang/String;I)V";
  const char* p = descriptor;
  const char* end = descriptor + std::strlen(descriptor);
  char small[8] = "";
  EXPECT_EQ(0, DescriptorHelper::getNextParameterType(&p, end, small, sizeof small));
  EXPECT_STREQ("", small);
}

}  // namespace
