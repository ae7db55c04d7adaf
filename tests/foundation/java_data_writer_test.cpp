// JavaDataWriter end to end in a real VM under -Xcheck:jni: the chunks reach
// the Java half's JavaCommunication.write byte for byte, and a Java
// exception is cleared and reported through the error flag.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/CharVectorDataWriter.h"
#include "shared/JavaDataWriter.h"
#include "standins/Jvm.h"
#include "standins/StandIns.h"

namespace {

// char may be signed. The conversion to uint8_t wraps modulo 256, so a char of -2 becomes 254 and
// compares equal to the byte received.
std::vector<uint8_t> bytesOf(const std::vector<char>& chars) {
  return std::vector<uint8_t>(chars.begin(), chars.end());
}

// The same calls on any writer.
void writeSample(DataWriter& writer, const std::vector<char>& block) {
  writer.writeByte(1);
  writer.writeU2(0x0203);
  writer.writeU4(0x04050607);
  // A negative value sets the high bytes too: seven bytes of 0xFF and one of 0xFE.
  writer.writeJLong(-2);
  writer.writeString("stand-in");
  writer.writeString(nullptr);
  // Eight different bytes, so a swapped or shortened identifier would show in the comparison.
  writer.writeID(reinterpret_cast<void*>(0x1122334455667788ULL));
  writer.writeBuffered(block.data(), static_cast<int>(block.size()));
  // A small item after the large block shows that what follows the block keeps its place in the
  // stream.
  writer.writeString("tail");
}

class JavaDataWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    standins::JvmOptions options;
    options.classPath.push_back(KELMORANT_FOUNDATION_TEST_CLASSES);
    env_ = standins::attachFresh(options);
    // A fatal failure in SetUp() keeps the test body from running with a null environment.
    ASSERT_NE(env_, nullptr);
  }
  void TearDown() override {
    // A test must not end with a Java exception pending, as most JNI calls are not allowed in that
    // state.
    EXPECT_FALSE(env_->ExceptionCheck());
    standins::expectNoVmWarnings();
  }
  JNIEnv* env_ = nullptr;
};

TEST_F(JavaDataWriterTest, ChunksReachTheJavaHalfByteForByte) {
  std::vector<char> block(40000);
  // 13 is odd, so the pattern runs through all 256 byte values before it repeats, and a chunk that
  // is lost or shifted by a few bytes would be noticed.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 13);

  // The in-memory writer takes the same calls and supplies the expected bytes, so the encoding is
  // not spelled out here.
  CharVectorDataWriter expected(nullptr, nullptr);
  writeSample(expected, block);
  expected.flush();

  JavaDataWriter writer(env_, nullptr);
  writeSample(writer, block);
  // What is still buffered reaches Java with flush(), so it has to come before the comparison.
  writer.flush();
  EXPECT_FALSE(writer.getError());
  EXPECT_EQ(writer.getJNIEnv(), env_);
  // The bytes are taken out by this call. The exact total at the end of the test relies on that:
  // 200 * (40000 + 4) = 8000800.
  EXPECT_EQ(standins::takeWritten(env_), bytesOf(expected.getBytes()));

  // Many writers and sends resolve the class once and leave no references.
  jclass resolved = JavaDataWriter::javaCommunicationClass;
  for (int i = 0; i < 200; ++i) {
    JavaDataWriter another(env_, nullptr);
    another.writeBuffered(block.data(), static_cast<int>(block.size()));
    another.writeU4(i);
    another.flush();
  }
  EXPECT_EQ(JavaDataWriter::javaCommunicationClass, resolved);
  EXPECT_EQ(standins::takeWritten(env_).size(), 200u * (block.size() + 4));
}

TEST_F(JavaDataWriterTest, AJavaExceptionSetsTheErrorFlagAndIsCleared) {
  JavaDataWriter writer(env_, nullptr);
  // Both static fields are shared by the writers, so they are saved here and put back after the
  // failing sends.
  jclass saved = JavaDataWriter::javaCommunicationClass;
  jmethodID savedMethod = JavaDataWriter::writeMethod;

  jclass local = env_->FindClass("ThrowingCommunication");
  ASSERT_NE(local, nullptr);
  // The field outlives the local reference, which is dropped on the next line, so it needs a
  // global one.
  JavaDataWriter::javaCommunicationClass = static_cast<jclass>(env_->NewGlobalRef(local));
  env_->DeleteLocalRef(local);
  // A method ID belongs to its class, so the two fields have to be exchanged together.
  JavaDataWriter::writeMethod = env_->GetStaticMethodID(JavaDataWriter::javaCommunicationClass,
                                                        "write", "(Ljava/nio/ByteBuffer;I)V");
  ASSERT_NE(JavaDataWriter::writeMethod, nullptr);

  writer.writeU4(5);
  writer.flush();
  EXPECT_TRUE(writer.getError());
  EXPECT_FALSE(env_->ExceptionCheck());
  std::vector<char> block(20000, 'x');
  writer.writeBuffered(block.data(), static_cast<int>(block.size()));
  EXPECT_FALSE(env_->ExceptionCheck()) << "the temporary-buffer send as well";

  // The global reference is released while the field still holds it; after the next line it could
  // no longer be reached.
  env_->DeleteGlobalRef(JavaDataWriter::javaCommunicationClass);
  JavaDataWriter::javaCommunicationClass = saved;
  JavaDataWriter::writeMethod = savedMethod;

  // The flag is sticky: later sends succeed yet the failure stays reported.
  writer.writeU4(6);
  writer.flush();
  EXPECT_TRUE(writer.getError());
  // The most significant byte comes first. The 5 whose send failed is not sent again with the 6.
  EXPECT_EQ(standins::takeWritten(env_), (std::vector<uint8_t>{0, 0, 0, 6}));
}

}  // namespace
