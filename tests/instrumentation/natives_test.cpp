/*
 * Feeds small generated class files through the transformer's native entry point and reads the
 * rewritten bytes back with the class reader, so the checks look at actual bytecode. The fixture
 * adds a session configuration and filters to the live registry, and its helpers carry byte
 * vectors into Java arrays and back. Ids, names and component kinds are asked for through the same
 * native functions. The last test compares two separate records of one class, the live registry's
 * and the instrumenter's, after each registration.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClassBuilder.h"
#include "LiveRegistryFixture.h"
#include "dravencorc/io/ByteCodeReader_dv.h"
#include "dravencorc/io/ClassFileReader_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/CPInfo_dv.h"
#include "dravencorc/structures/ConstantPoolUtil_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"
#include "shared/ClassData.h"
#include "shared/InstrumentationNatives.h"
#include "shared/Instrumenter.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/SessionConfig.h"

// The instrumentation's natives called with the real VM's environment, as
// the Java half calls them: the transformer's rewriting, method ids and
// names, and the component registrations on both class registries.
namespace {

using classbuilder::Bytes;
using classbuilder::ClassBuilder;
using classregtest::LiveRegistry;

// A class with a public static, a private, a static initialiser and a
// constructor, optionally annotated.
std::vector<unsigned char> sampleClass(const std::string& name, const std::string& annotation = "") {
  ClassBuilder builder(name);
  const int objectInit = builder.methodref("java/lang/Object", "<init>", "()V");
  builder.addMethod(0x0009, "run", "()V", {builder.code(0, 0, Bytes().u1(0xB1))});
  builder.addMethod(0x000A, "helper", "()V", {builder.code(0, 0, Bytes().u1(0xB1))});
  builder.addMethod(0x0008, "<clinit>", "()V", {builder.code(0, 0, Bytes().u1(0xB1))});
  // The body is aload_0, invokespecial with the two-byte pool index of Object's constructor, and
  // return: 5 bytes, needing one stack slot and one local. The other three methods are a lone
  // return and need neither.
  builder.addMethod(0x0001, "<init>", "()V",
                    {builder.code(1, 1, Bytes().u1(0x2A).u1(0xB7).u2(objectInit).u1(0xB1))});
  if (!annotation.empty()) {
    const int type = builder.utf8(annotation);
    // The payload is one annotation: a count of 1, the pool index of its type descriptor and zero
    // element pairs. The annotation text therefore has to be a descriptor such as
    // Ljavax/ejb/Stateless; and not a plain class name.
    builder.classAttributes.push_back(
        builder.attribute("RuntimeVisibleAnnotations", Bytes().u2(1).u2(type).u2(0)));
  }
  return builder.build();
}

// Compares by explicit length, so the pool's text needs no terminating zero. Null slots are
// skipped before the type test, and the cast is done only once that test has passed.
bool hasUtf8(dravencor::ClassFile* cf, const std::string& text) {
  for (dravencor::CPInfo* entry : cf->getConstantPool()) {
    if (entry == nullptr || !entry->instanceOf("ConstantUtf8Info")) continue;
    dravencor::ConstantUtf8Info* utf8 = static_cast<dravencor::ConstantUtf8Info*>(entry);
    if (std::string(utf8->getString(), static_cast<size_t>(utf8->getStringLength())) == text) return true;
  }
  return false;
}

class Natives : public LiveRegistry {
 protected:
  // The base set-up has to come first, because vm, session and registry are all used right after
  // it.
  void SetUp() override {
    LiveRegistry::SetUp();
    env = vm->hostEnv();
    SessionConfig* config = new SessionConfig();
    config->instrumentationType = 1;
    session->setSessionConfig(config);
    std::vector<char*> none;
    registry->setFilters(none, false, nullptr, true);
  }

  jbyteArray javaBytes(const std::vector<unsigned char>& bytes) {
    jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    return array;
  }
  std::vector<unsigned char> nativeBytes(jbyteArray array) {
    std::vector<unsigned char> bytes(static_cast<size_t>(env->GetArrayLength(array)));
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
    return bytes;
  }
  // Returns the rewritten class, or null when the native gives none. The result is overwritten
  // either way from a one-element int array, which starts as zero in Java, so 0 is also what a
  // test sees when the native leaves the array alone.
  jbyteArray transform(const std::vector<unsigned char>& bytes, bool accepts, int* result) {
    jintArray out = env->NewIntArray(1);
    jbyteArray answer = Java_com_kelmorant_agent_java_Transformer_transform0(env, nullptr, nullptr, nullptr,
                                                                             javaBytes(bytes), accepts, out);
    // A pending exception has to be ruled out before the array is read, as most JNI functions must
    // not be called while one is pending.
    EXPECT_FALSE(env->ExceptionCheck());
    env->GetIntArrayRegion(out, 0, 1, result);
    return answer;
  }
  int methodId(const char* className) {
    return Java_com_kelmorant_agent_java_Transformer_getMethodId0(env, nullptr, env->NewStringUTF(className));
  }

  JNIEnv* env = nullptr;
};

TEST_F(Natives, TheTransformerHooksEveryMethodButConstructorsWithTheClassId) {
  int result = 0;
  jbyteArray answer = transform(sampleClass("demo/Shop"), true, &result);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(0, result);
  const int id = methodId("demo/Shop");
  // Slashed and dotted spellings must share one id, while another class gets its own.
  EXPECT_EQ(id, methodId("demo.Shop"));
  EXPECT_NE(id, methodId("demo/Other"));
  std::vector<unsigned char> bytes = nativeBytes(answer);
  dravencor::ClassFile* cf = dravencor::ClassFileReader::readFromByteArray(
      bytes.data(), static_cast<int>(bytes.size()), nullptr, true, true, nullptr);
  ASSERT_FALSE(cf->getReadError());
  // Adding the reference serves as a lookup: the index returned must be that of the entry the
  // transformer already put in the pool, or the comparison with the rewritten code fails.
  const int enter = dravencor::ConstantPoolUtil::addConstantMethodrefInfo(
      cf, Instrumenter::CALLEE_CLASS, "__kelmorant_vedrask_enterMethod", "(SSS)V");
  // Nothing but the transformer's pair: no wrappers, hints or handler calls.
  for (const char* other : {"__kelmorant_enterConstructor", "__kelmorant_filter_enterMethod",
                            "__kelmorant_linenumber_hint", "__kelmorant_exceptionHandlerMethod"}) {
    EXPECT_FALSE(hasUtf8(cf, other)) << other;
  }
  // The expected start is sipush id, sipush 0, sipush -1 and invokestatic, 12 bytes that supply
  // the three shorts of (SSS)V. Operands are big-endian, so an id of 300 (0x012C) would show as
  // 0x11, 0x01, 0x2C.
  const std::vector<unsigned char> entry = {0x11, static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id),
                                            0x11, 0x00, 0x00, 0x11, 0xFF, 0xFF, 0xB8,
                                            static_cast<unsigned char>(enter >> 8), static_cast<unsigned char>(enter)};
  for (dravencor::MethodInfo* method : cf->getMethods()) {
    const std::string name(method->getName(), static_cast<size_t>(method->getNameLength()));
    SCOPED_TRACE(name);
    dravencor::CodeAttribute* code = static_cast<dravencor::CodeAttribute*>(method->findAttribute("CodeAttribute"));
    ASSERT_NE(code, nullptr);
    char* raw = nullptr;
    const int length = code->getCode(&raw);
    // The minimum keeps the copy inside bodies shorter than the 12 expected bytes, such as the 5
    // bytes of a constructor left as built.
    const std::vector<unsigned char> start(raw, raw + std::min<int>(length, 12));
    // One check covers both directions: a constructor must not begin with the entry sequence, and
    // every other method must.
    EXPECT_EQ(name != "<init>", start == entry);
  }
  cf->freeInstance();
}

TEST_F(Natives, TheTransformerAnswersNullForRefusedOrBrokenClasses) {
  int result = 0;
  EXPECT_EQ(nullptr, transform(sampleClass("demo/Shop"), false, &result));
  testing::internal::CaptureStderr();
  // The magic number is right, but one byte follows where four version bytes belong, so the reader
  // runs out of data.
  EXPECT_EQ(nullptr, transform({0xCA, 0xFE, 0xBA, 0xBE, 0x00}, true, &result));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("ERROR: class could not be read"));
  // With no class bytes the native must answer null without writing a result, since the result
  // array is null here too.
  EXPECT_EQ(nullptr, Java_com_kelmorant_agent_java_Transformer_transform0(env, nullptr, nullptr, nullptr, nullptr,
                                                                         true, nullptr));
}

TEST_F(Natives, AStatelessBeanGivesItsComponentType) {
  int result = 0;
  // The returned bytes are ignored, as only the component type matters. The same class without an
  // annotation gives 0 in the first test, so the 7 comes from the annotation.
  transform(sampleClass("demo/Bean", "Ljavax/ejb/Stateless;"), true, &result);
  EXPECT_EQ(7, result);
}

TEST_F(Natives, MethodNamesComeFromTheIds) {
  EXPECT_EQ(nullptr, Java_com_kelmorant_agent_java_Transformer_getMethodName0(env, nullptr, 0));
  EXPECT_EQ(nullptr, Java_com_kelmorant_agent_java_Transformer_getMethodName0(env, nullptr, 999999));
  const int id = methodId("demo/Shop");
  jstring name = Java_com_kelmorant_agent_java_Transformer_getMethodName0(env, nullptr, id);
  ASSERT_NE(name, nullptr);
  const char* chars = env->GetStringUTFChars(name, nullptr);
  // The id was requested with a slashed name, yet the name comes back dotted.
  EXPECT_STREQ("demo.Shop", chars);
  env->ReleaseStringUTFChars(name, chars);
}

TEST_F(Natives, ComponentTypesAndDisplayNamesReachBothRegistries) {
  simvm::SimClass* shop = declare("demo/Shop", {{"serve", "()V", 1, 2}});
  load(shop);
  // The registry's record is found by the VM's class id and the instrumenter's by dotted name.
  // Both pointers are kept, so the later checks see changes made in place.
  ClassData* registryRecord = LiveClassProfilingHelper::getClassData(shop->id());
  ASSERT_NE(registryRecord, nullptr);
  ClassData* instrumenterRecord = Instrumenter::getClassData(nullptr, "demo.Shop", true);
  ASSERT_NE(instrumenterRecord, nullptr);

  Java_com_kelmorant_agent_Agent_registerComponentType(env, nullptr, env->NewStringUTF("demo.Shop"), 6);
  EXPECT_EQ(6, registryRecord->kind);
  EXPECT_EQ(6, instrumenterRecord->kind);
  // A class neither registry knows changes nothing.
  Java_com_kelmorant_agent_Agent_registerComponentType(env, nullptr, env->NewStringUTF("demo.Unknown"), 6);
  // The lookup passes false, unlike the one above, and must find nothing: registering a type for
  // an unknown class leaves no record behind.
  EXPECT_EQ(nullptr, Instrumenter::getClassData(nullptr, "demo.Unknown", false));

  Java_com_kelmorant_agent_Agent_registerDisplayName(env, nullptr, env->NewStringUTF("demo.Shop"),
                                                     env->NewStringUTF("Shop bean"), 8);
  ASSERT_NE(registryRecord->displayName, nullptr);
  EXPECT_STREQ("Shop bean", registryRecord->displayName);
  ASSERT_NE(instrumenterRecord->displayName, nullptr);
  EXPECT_STREQ("Shop bean", instrumenterRecord->displayName);
  // Registering the display name also replaced the kind, 6 until now, with 8.
  EXPECT_EQ(8, registryRecord->kind);
  // A second display name changes nothing, not even the kind.
  Java_com_kelmorant_agent_Agent_registerDisplayName(env, nullptr, env->NewStringUTF("demo.Shop"),
                                                     env->NewStringUTF("Other"), 9);
  EXPECT_STREQ("Shop bean", registryRecord->displayName);
  EXPECT_EQ(8, registryRecord->kind);
  EXPECT_EQ(8, instrumenterRecord->kind);
}

}  // namespace
