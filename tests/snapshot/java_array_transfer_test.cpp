// Java primitive values into a writer, in a real VM under -Xcheck:jni:
// arrays of every primitive type with the 10,000-element cap after the full
// length, and instance and static fields of every type, through the
// stand-in PrimitiveValues.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shared/CharVectorDataWriter.h"
#include "shared/DataWriterHelper.h"
#include "shared/Field.h"
#include "standins/Jvm.h"
#include "standins/StandIns.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives the four big-endian bytes of a value, as the writer's lengths and ints are expected; 25000
// is 0x61A8 and becomes 00 00 61 A8. Each cast keeps the lowest byte of the shifted value.
Bytes u4(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Joins the parts in order, so an expected answer reads as its length followed by its elements. An
// empty part adds nothing.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Each test gets a fresh writer on the attached VM. The helpers send one value through
// DataWriterHelper and take the bytes out again, so that a test only compares them with a literal;
// TearDown then checks the VM's output for warnings that the JNI calls caused.
class JavaValues : public ::testing::Test {
 protected:
  void SetUp() override {
    env = standins::attach();
    ASSERT_NE(env, nullptr);
    standins::takeVmOutput();
    values = env->FindClass("com/kelmorant/agent/standin/PrimitiveValues");
    ASSERT_NE(values, nullptr);
    writer = new CharVectorDataWriter(env, nullptr);
  }

  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed; the writer is then still null, which
    // delete accepts.
    delete writer;
    standins::expectNoVmWarnings();
  }

  // Flushes before copying so that buffered bytes are included, then clears the writer, so that
  // the next value in a loop starts from an empty buffer.
  Bytes take() {
    writer->flush();
    Bytes bytes(writer->getBytes().begin(), writer->getBytes().end());
    writer->clear();
    return bytes;
  }

  // The type code is passed separately and not derived from the array, which lets a test pair an
  // int array with a code that is not its own. Codes 4 to 11 are the VM's newarray codes.
  Bytes array(jarray a, int type) {
    DataWriterHelper::writePrimitiveArray(writer, a, type);
    EXPECT_FALSE(standins::failOnException(env, "writePrimitiveArray"));
    return take();
  }

  // The field ID is resolved here and stored in the Field before the write. A static ID goes with
  // the class, where an instance ID goes with an object.
  Bytes staticField(const char* name, const char* signature) {
    Field field(name, signature);
    field.fieldId = env->GetStaticFieldID(values, name, signature);
    EXPECT_NE(field.fieldId, nullptr) << name;
    DataWriterHelper::writePrimitiveStaticField(writer, &field, values);
    return take();
  }

  // The ID is looked up in `values`, so the object must be an instance of that class.
  Bytes instanceField(jobject object, const char* name, const char* signature) {
    Field field(name, signature);
    field.fieldId = env->GetFieldID(values, name, signature);
    EXPECT_NE(field.fieldId, nullptr) << name;
    DataWriterHelper::writePrimitiveField(writer, &field, object);
    return take();
  }

  JNIEnv* env = nullptr;
  jclass values = nullptr;
  // Owned by the fixture and shared by the helpers, which leave it empty through take().
  CharVectorDataWriter* writer = nullptr;
};

TEST_F(JavaValues, ArraysOfEveryTypeAreTheLengthAndTheBigEndianElements) {
  jboolean booleans[] = {JNI_TRUE, JNI_FALSE, JNI_TRUE};
  jbyteArray bytes = env->NewByteArray(3);
  const jbyte byteValues[] = {-1, 0, 0x7F};
  env->SetByteArrayRegion(bytes, 0, 3, byteValues);
  jbooleanArray flags = env->NewBooleanArray(3);
  env->SetBooleanArrayRegion(flags, 0, 3, booleans);
  jcharArray chars = env->NewCharArray(2);
  // The first char has two different nonzero bytes, so swapped bytes would show.
  const jchar charValues[] = {0x20AC, 'A'};
  env->SetCharArrayRegion(chars, 0, 2, charValues);
  jshortArray shorts = env->NewShortArray(2);
  const jshort shortValues[] = {-2, 0x1234};
  env->SetShortArrayRegion(shorts, 0, 2, shortValues);
  jintArray ints = env->NewIntArray(3);
  const jint intValues[] = {1, -1, 0x01020304};
  env->SetIntArrayRegion(ints, 0, 3, intValues);
  jlongArray longs = env->NewLongArray(1);
  const jlong longValues[] = {0x0102030405060708LL};
  env->SetLongArrayRegion(longs, 0, 1, longValues);
  jfloatArray floats = env->NewFloatArray(2);
  // Negative zero equals zero as a number and differs only in its sign bit, hence the expected
  // 0x80000000.
  const jfloat floatValues[] = {1.0f, -0.0f};
  env->SetFloatArrayRegion(floats, 0, 2, floatValues);
  jdoubleArray doubles = env->NewDoubleArray(1);
  const jdouble doubleValues[] = {-1.5};
  env->SetDoubleArrayRegion(doubles, 0, 1, doubleValues);

  struct Case {
    const char* what;
    jarray array;
    int type;
    Bytes expected;
  };
  const Case cases[] = {
      {"boolean", flags, 4, concat({u4(3), {1, 0, 1}})},
      {"byte", bytes, 5, concat({u4(3), {0xFF, 0x00, 0x7F}})},
      {"char", chars, 6, concat({u4(2), {0x20, 0xAC, 0x00, 0x41}})},
      {"short", shorts, 7, concat({u4(2), {0xFF, 0xFE, 0x12, 0x34}})},
      {"int", ints, 8, concat({u4(3), u4(1), u4(0xFFFFFFFF), u4(0x01020304)})},
      {"long", longs, 9, concat({u4(1), {1, 2, 3, 4, 5, 6, 7, 8}})},
      {"float", floats, 10, concat({u4(2), u4(0x3F800000), u4(0x80000000)})},
      {"double", doubles, 11, concat({u4(1), {0xBF, 0xF8, 0, 0, 0, 0, 0, 0}})},
      // Object arrays and unknown codes: the length alone.
      {"object", ints, 3, u4(3)},
      {"plain object code", ints, 2, u4(3)},
      {"unknown code", ints, 12, u4(3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(array(c.array, c.type), c.expected) << c.what;
  }
}

TEST_F(JavaValues, EmptyArraysAreTheirLengthAlone) {
  // Matched by index with the arrays below, so both lists must keep the same order.
  const int types[] = {4, 5, 6, 7, 8, 9, 10, 11};
  jarray arrays[] = {env->NewBooleanArray(0), env->NewByteArray(0),  env->NewCharArray(0),
                     env->NewShortArray(0),   env->NewIntArray(0),   env->NewLongArray(0),
                     env->NewFloatArray(0),   env->NewDoubleArray(0)};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(array(arrays[i], types[i]), u4(0)) << types[i];
  }
}

TEST_F(JavaValues, LongArraysAreCutAfterTenThousandElementsWithTheirFullLengthFirst) {
  jbyteArray bytes = env->NewByteArray(25000);
  std::vector<jbyte> content(25000);
  // The values wrap within a byte and repeat only every 256 elements, so content shifted by a few
  // places would not match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<jbyte>(i * 7);
  env->SetByteArrayRegion(bytes, 0, 25000, content.data());
  const Bytes written = array(bytes, 5);
  ASSERT_EQ(written.size(), 4u + 10000u);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), u4(25000));
  // Building Bytes from the signed content turns -1 into 0xFF, which makes it comparable with the
  // written bytes.
  EXPECT_EQ(Bytes(written.begin() + 4, written.end()), Bytes(content.begin(), content.begin() + 10000));

  // One element past the cap, which counts elements and not bytes: 4 + 8 * 10000 = 80004 bytes,
  // while the length still says 10001.
  jdoubleArray doubles = env->NewDoubleArray(10001);
  const Bytes writtenDoubles = array(doubles, 11);
  EXPECT_EQ(writtenDoubles.size(), 4u + 8u * 10000u);
  EXPECT_EQ(Bytes(writtenDoubles.begin(), writtenDoubles.begin() + 4), u4(10001));

  // Exactly at the cap nothing is dropped: 4 + 4 * 10000 = 40004 bytes.
  jintArray exact = env->NewIntArray(10000);
  EXPECT_EQ(array(exact, 8).size(), 4u + 4u * 10000u);
}

TEST_F(JavaValues, FloatingPointValuesAreTheCanonicalBitPatterns) {
  jfloatArray floats = env->NewFloatArray(1);
  jdoubleArray doubles = env->NewDoubleArray(1);
  // NaNs with payloads of their own go out as the one NaN of each type.
  float floatNan;
  // All exponent bits are set and the fraction is not zero, which makes a NaN.
  const uint32_t floatBits = 0x7F800123;
  // Copies the bits as they are; an assignment would convert the integer to an ordinary number.
  memcpy(&floatNan, &floatBits, 4);
  double doubleNan;
  // A NaN with the sign bit set too; the expected 7F F8 shows that the sign is dropped along with
  // the payload.
  const uint64_t doubleBits = 0xFFF0000000000001ULL;
  memcpy(&doubleNan, &doubleBits, 8);
  env->SetFloatArrayRegion(floats, 0, 1, &floatNan);
  env->SetDoubleArrayRegion(doubles, 0, 1, &doubleNan);
  EXPECT_EQ(array(floats, 10), concat({u4(1), u4(0x7FC00000)}));
  EXPECT_EQ(array(doubles, 11), concat({u4(1), {0x7F, 0xF8, 0, 0, 0, 0, 0, 0}}));
}

// A field is its bare value with no length before it, and a field of an object type writes
// nothing, as the empty last case expects.
TEST_F(JavaValues, StaticFieldsOfEveryType) {
  struct Case {
    const char* name;
    const char* signature;
    Bytes expected;
  };
  const Case cases[] = {
      {"staticBoolean", "Z", {1}},
      {"staticByte", "B", {0xF1}},  // the VM's byte code 8 is one byte, not an int
      {"staticChar", "C", {0x20, 0xAC}},
      {"staticShort", "S", {0xFF, 0xFE}},
      {"staticInt", "I", u4(0x01020304)},
      {"staticLong", "J", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"staticFloat", "F", {0x7F, 0xC0, 0x00, 0x00}},
      {"staticDouble", "D", {0xBF, 0xF8, 0, 0, 0, 0, 0, 0}},
      {"staticText", "Ljava/lang/String;", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(staticField(c.name, c.signature), c.expected) << c.name;
  }
}

TEST_F(JavaValues, InstanceFieldsOfEveryType) {
  // JNI names a constructor <init>. The expected bytes below are the field values the object holds
  // once its no-argument constructor has run.
  jmethodID init = env->GetMethodID(values, "<init>", "()V");
  jobject object = env->NewObject(values, init);
  ASSERT_NE(object, nullptr);
  struct Case {
    const char* name;
    const char* signature;
    Bytes expected;
  };
  const Case cases[] = {
      {"instanceBoolean", "Z", {0}},
      {"instanceByte", "B", {0x7F}},
      {"instanceChar", "C", {0x00, 0x41}},
      {"instanceShort", "S", {0x12, 0x34}},
      {"instanceInt", "I", u4(0xFFFFFFFF)},
      {"instanceLong", "J", {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"instanceFloat", "F", u4(0x3F800000)},
      {"instanceDouble", "D", {0x7F, 0xF8, 0, 0, 0, 0, 0, 0}},
      {"instanceObject", "Ljava/lang/Object;", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(instanceField(object, c.name, c.signature), c.expected) << c.name;
  }
}

}  // namespace
