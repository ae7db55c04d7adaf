// The probe hooks over one-method classes made with the class writer: how ids
// and counts are pushed, which tasks apply, and the refusals (a task type
// without an int parameter, a descriptor the reader does not know, the
// agent's own classes and Object's constructor).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BytecodeFixture.h"
#include "InstrumenterSession.h"
#include "TestSupport.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ConstantIntegerInfo_dv.h"
#include "shared/AnnotationInstrumentation.h"
#include "shared/AnnotationMethod.h"
#include "shared/HashMap.h"

namespace {

using bytecodefixture::ByteVector;
using bytecodefixture::LoadedMethod;
using bytecodefixture::MethodLayout;

// Holds one session and one loaded method at a time. A test loads a method, registers tasks for
// it, calls hook, which rewrites the class in place, and reads the outcome through code.
class ProbeHooks : public ::testing::Test {
 protected:
  void SetUp() override { session.reset(new instrtest::InstrumenterSession()); }
  // The method goes before the session, so the class is released while the session still exists.
  // The members are declared in the order that gives the same sequence on destruction.
  void TearDown() override {
    method.reset();
    session.reset();
  }
  // A method of the layout whose code is one return.
  void load(const std::string& className, const std::string& name, const std::string& descriptor, int flags = 0x0009,
            ByteVector code = {0xB1}) {
    MethodLayout layout;
    layout.className = className;
    layout.name = name;
    layout.descriptor = descriptor;
    layout.accessFlags = flags;
    layout.code = code;
    // Replaces the method loaded before, so a test can load several in turn, but pointers into the
    // earlier class are invalid afterwards.
    method.reset(new LoadedMethod(layout));
  }
  // Returns a copy, so bytes taken before a hook can still be compared after the method's code has
  // been replaced.
  ByteVector code() const {
    char* bytes = nullptr;
    const int length = method->code->getCode(&bytes);
    return ByteVector(bytes, bytes + length);
  }
  void hook(const std::string& className, int kind = 1) {
    AnnotationInstrumentation::addProfilingHooks(nullptr, method->cf, className.c_str(), false, false, false, kind,
                                                 false);
  }

  std::unique_ptr<instrtest::InstrumenterSession> session;
  std::unique_ptr<LoadedMethod> method;
};

TEST_F(ProbeHooks, IdsBeyondSixteenBitsArePushedWholeFromAnIntegerConstant) {
  load("a/Wide", "m", "()V");
  // 70000 exceeds 32767, the largest value sipush can push, so the id has to come from the
  // constant pool.
  AnnotationInstrumentation::addAnnotationMethod("a/Wide", "m", "()V", 70000, 0, -1);
  hook("a/Wide");
  const ByteVector rewritten = code();
  ASSERT_GE(rewritten.size(), 3u);
  ASSERT_EQ(rewritten[0], 0x13);  // ldc_w
  // The two operand bytes form a big-endian pool index. The entry found there must be an integer
  // constant holding the full 70000, not its low 16 bits.
  const int index = (rewritten[1] << 8) | rewritten[2];
  auto* constant = static_cast<dravencor::ConstantIntegerInfo*>(
      method->cf->findConstantPoolEntry(index, "ConstantIntegerInfo"));
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->getInt(), 70000);
}

TEST_F(ProbeHooks, SmallIdsAreSipushedAndCountsAbove127TakeSipush) {
  std::string descriptor = "(";
  // 130 parameters lie just above 127, the limit of bipush's signed byte, so the array size needs
  // sipush.
  for (int i = 0; i < 130; ++i) descriptor += "I";
  descriptor += ")V";
  load("a/Many", "m", descriptor);
  AnnotationInstrumentation::addAnnotationMethod("a/Many", "m", descriptor.c_str(), 5, 0, -2);
  hook("a/Many");
  const ByteVector rewritten = code();
  ASSERT_GE(rewritten.size(), 20u);
  // The fixed offsets follow from the instruction lengths: sipush 3, aconst_null 1, three ldc_w 9
  // and aconst_null 1 put the count at 14. Its sipush takes 3 bytes, so anewarray is at 17, and
  // with its two-byte operand the first element starts at 20.
  EXPECT_EQ(ByteVector(rewritten.begin(), rewritten.begin() + 4), (ByteVector{0x11, 0x00, 0x05, 0x01}));
  // sipush id, aconst_null, three ldc_w, aconst_null (static): then the count.
  EXPECT_EQ(ByteVector(rewritten.begin() + 14, rewritten.begin() + 17), (ByteVector{0x11, 0x00, 130}));
  EXPECT_EQ(rewritten[17], 0xBD);  // anewarray
  // The first element: dup, bipush 0, iload 0.
  EXPECT_EQ(ByteVector(rewritten.begin() + 20, rewritten.begin() + 25), (ByteVector{0x59, 0x10, 0x00, 0x15, 0x00}));
}

// The ids the entry and return sequences push in code order (sipush id,
// aconst_null, ldc_w; the catch-all's has a nop after the null).
std::vector<int> pushedIds(const ByteVector& code) {
  std::vector<int> ids;
  for (size_t i = 0; i + 4 < code.size(); ++i) {
    // The whole pattern is matched, because a 0x11 byte alone could be an operand. The catch-all's
    // nop sits where ldc_w is expected, so its id is not collected.
    if (code[i] == 0x11 && code[i + 3] == 0x01 && code[i + 4] == 0x13) {
      // The cast to short restores the sign: 0xFF and 0xE2 give 0xFFE2, which is -30.
      ids.push_back(static_cast<short>((code[i + 1] << 8) | code[i + 2]));
    }
  }
  return ids;
}

TEST_F(ProbeHooks, AFileAndAProcessProbeOnOneMethodAreOneHookAndThreeIdsThreeNestedOnes) {
  session->getSessionConfig()->_annotationEnabled[12] = true;  // process probes on
  load("a/Both", "m", "(I)V");
  AnnotationInstrumentation::addAnnotationMethod("a/Both", "m", "(I)V", -10, 0, -2);
  AnnotationInstrumentation::addAnnotationMethod("a/Both", "m", "(I)V", -12, 0, -2);
  hook("a/Both");
  // The ids -10 and -12 are merged into the single id -30. Two separate hooks would show four
  // pushes here.
  EXPECT_EQ(pushedIds(code()), (std::vector<int>{-30, -30}));  // one entry, one return
  load("a/Three", "m", "(I)V");
  // Registered in ascending order with type 0, yet the highest id ends up outermost: entries run
  // 33, 32, 31 and returns run back 31, 32, 33.
  for (int id : {31, 32, 33}) AnnotationInstrumentation::addAnnotationMethod("a/Three", "m", "(I)V", id, 0, 0);
  hook("a/Three");
  const ByteVector rewritten = code();
  // The later ids outside the earlier ones, each boxing all arguments (several ids: type -2).
  EXPECT_EQ(pushedIds(rewritten), (std::vector<int>{33, 32, 31, 31, 32, 33}));
  int boxed = 0;
  for (size_t i = 0; i + 1 < rewritten.size(); ++i) boxed += rewritten[i] == 0xBD ? 1 : 0;  // anewarray
  // Only a lower bound is checked, because the scan looks at raw bytes and may also count an
  // operand that happens to be 0xBD.
  EXPECT_GE(boxed, 3);
}

TEST_F(ProbeHooks, ATaskTypeWithoutAnIntParameterRefusesThatHookWithAWarning) {
  load("a/Long", "m", "(J)V");
  // The last argument, 0, selects parameter 0 as the int to pass on, and that parameter is a long
  // here.
  AnnotationInstrumentation::addAnnotationMethod("a/Long", "m", "(J)V", 6, 0, 0);
  const ByteVector before = code();
  agentcoretest::LogCapture log;
  hook("a/Long");
  // A refusal must leave the code byte for byte as it was, with the warning logged exactly once.
  EXPECT_EQ(code(), before);
  EXPECT_EQ(log.count("WARNING: The probe 6 is not added to a/Long.m(J)V: its parameter 0 is no int."), 1)
      << log.text();
}

TEST_F(ProbeHooks, ADescriptorWithAnUnknownCharacterLeavesTheMethodWithAnErrorLine) {
  load("a/Odd", "m", "(IQ)V");
  AnnotationInstrumentation::addAnnotationMethod("a/Odd", "m", "(IQ)V", 7, 0, -2);
  const ByteVector before = code();
  agentcoretest::LogCapture log;
  hook("a/Odd");
  EXPECT_EQ(code(), before);
  EXPECT_EQ(log.count("ERROR: The descriptor of a/Odd.m(IQ)V cannot be read; no probe hook is added."), 1)
      << log.text();
}

TEST_F(ProbeHooks, NeitherTheAgentsClassesNorObjectsConstructorAreHooked) {
  load("com/kelmorant/agent/Own", "m", "()V");
  // A null class name ties the task to no class, so a mismatch of names cannot be what keeps the
  // hook out.
  AnnotationInstrumentation::addAnnotationMethod(nullptr, "m", "()V", 8, 0, -1);
  EXPECT_EQ(AnnotationInstrumentation::getAnnotationInstrType(method->cf, "com/kelmorant/agent/Own", false), 0);
  ByteVector before = code();
  hook("com/kelmorant/agent/Own");
  EXPECT_EQ(code(), before);
  load("java/lang/Object", "<init>", "()V", 0x0001);
  AnnotationInstrumentation::addAnnotationMethod(nullptr, "<init>", "()V", 9, 0, -1);
  // Unlike the agent's own class, Object is still reported as having a matching task. The
  // unchanged code below therefore shows that the refusal happens when the hooks are added.
  EXPECT_EQ(AnnotationInstrumentation::getAnnotationInstrType(method->cf, "java/lang/Object", false), 1);
  before = code();
  hook("java/lang/Object");
  EXPECT_EQ(code(), before);
}

// The task's values are id, flags, class name and type. The two booleans before the expected
// answer are passed on to isEnabled in the same order.
struct EnabledCase {
  const char* name;
  AnnotationInstrumentation::AnnotationTask task;
  const char* className;
  bool possible;
  bool fromTransformer;
  bool enabled;
};

// Flag 8 matches the class name as a substring, 16 demands a call from the transformer and 32
// forbids one. The casts are there because the task holds a non-const pointer, so nothing may
// write through it to these literals.
const EnabledCase kEnabledCases[] = {
    {"PositiveIdAnyClass", {5, 0, nullptr, -2}, "a/B", false, false, true},
    {"ClassMustMatch", {5, 0, const_cast<char*>("a/C"), -2}, "a/B", false, false, false},
    {"SubstringFlag", {5, 8, const_cast<char*>("B"), -2}, "a/B", false, false, true},
    {"OnlyFromTransformer", {5, 16, nullptr, -2}, "a/B", false, false, false},
    {"NeverFromTransformer", {5, 32, nullptr, -2}, "a/B", false, true, false},
    {"TriggerAlways", {-7, 0, nullptr, -2}, "a/B", false, false, true},
    {"ExceptionalAlways", {-8, 0, nullptr, -2}, "a/B", false, false, true},
    {"FileNotFromTransformer", {-10, 0, nullptr, -2}, "a/B", false, false, true},
    {"FileFromTransformerAsks", {-10, 0, nullptr, -2}, "a/B", false, true, false},
    {"JdbcWithoutClassSkipsJava", {-1, 0, nullptr, -2}, "java/sql/X", false, false, false},
    {"JdbcPossibleInJava", {-1, 0, nullptr, -2}, "java/sql/X", true, false, true},
    {"JdbcOffByConfiguration", {-1, 0, nullptr, -2}, "a/B", false, false, false},
    {"ServletWithComponentDetection", {-4, 0, nullptr, -2}, "a/B", false, false, true},
    {"BelowTheBuiltInRange", {-128, 0, nullptr, -2}, "a/B", false, false, false},
    {"FarBelowTheBuiltInRange", {-100000, 0, nullptr, -2}, "a/B", false, false, false},
};

class ProbeTaskEnabled : public ::testing::TestWithParam<EnabledCase> {};

TEST_P(ProbeTaskEnabled, FollowsFlagsClassAndConfiguration) {
  // Each case gets a new session, so the answers rest on its default configuration and not on
  // settings changed by another test.
  instrtest::InstrumenterSession session;
  const EnabledCase& c = GetParam();
  EXPECT_EQ(AnnotationInstrumentation::isEnabled(c.task, c.className, c.possible, c.fromTransformer), c.enabled);
}

INSTANTIATE_TEST_SUITE_P(Tasks, ProbeTaskEnabled, ::testing::ValuesIn(kEnabledCases),
                         [](const ::testing::TestParamInfo<EnabledCase>& info) { return info.param.name; });

TEST(ProbePossibleClass, SkipsTasksMarkedNotPossibleAndThoseOfOtherClasses) {
  instrtest::InstrumenterSession session;
  AnnotationInstrumentation::addAnnotationMethod("a/B", "query", "()V", 5, 4, -2);
  // Has to be checked before the second task is registered, since flag 4 excludes only its own
  // task and a later one can still make the class possible.
  EXPECT_FALSE(AnnotationInstrumentation::isPossibleAnnotationClass("a/B", "query", "()V"));
  // The class is given with a dot here and queried with a slash, so both spellings must match.
  AnnotationInstrumentation::addAnnotationMethod("a.B", "query", "()V", 6, 0, -2);
  EXPECT_TRUE(AnnotationInstrumentation::isPossibleAnnotationClass("a/B", "query", "()V"));
  EXPECT_FALSE(AnnotationInstrumentation::isPossibleAnnotationClass("a/C", "query", "()V"));
  EXPECT_FALSE(AnnotationInstrumentation::isPossibleAnnotationClass("a/B", "other", "()V"));
}

}  // namespace
