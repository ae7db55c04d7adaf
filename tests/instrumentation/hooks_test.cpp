/*
 * Builds a class with one method, runs the instrumenter over it and compares the new code byte for
 * byte with a sequence put together by hand. A typical test starts a session, loads a method, adds
 * the pool entries its code refers to, sets that code, notes the next free id and instruments. The
 * expected bytes are then assembled from the small helpers of Hooks, which look up the agent's
 * callee methods in the same constant pool. Further tests cover the exception table, the method
 * records, the socket-method table and the line lookup.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BytecodeFixture.h"
#include "InstrumenterSession.h"
#include "dravencorc/structures/AttributeInfo_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ConstantInterfaceMethodrefInfo_dv.h"
#include "dravencorc/structures/ConstantPoolUtil_dv.h"
#include "shared/ClassData.h"
#include "shared/Instrumenter.h"
#include "shared/MethodDesc.h"

// The call-tree hooks over one-method classes made with the class writer:
// the exact code each rewrite produces.
namespace {

using bytecodefixture::ByteVector;
using bytecodefixture::LoadedMethod;
using bytecodefixture::MethodLayout;
using dravencor::ConstantPoolUtil;

const char* const CALLEE = "com/kelmorant/agent/InstrumentationCallee";

// Class files store numbers with the high byte first: 1000 becomes 0x03 0xE8.
ByteVector u2(int value) { return {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)}; }

ByteVector concat(std::initializer_list<ByteVector> parts) {
  ByteVector result;
  for (const ByteVector& part : parts) result.insert(result.end(), part.begin(), part.end());
  return result;
}

// Opcode 0x11 pushes a signed 16-bit value. The mask turns -1 into 0xFFFF before it is split into
// bytes.
ByteVector sipush(int value) { return concat({{0x11}, u2(value & 0xFFFF)}); }

class Hooks : public ::testing::Test {
 protected:
  void start(const instrtest::SessionSettings& settings = instrtest::SessionSettings()) {
    session.reset(new instrtest::InstrumenterSession(settings));
  }
  // The method goes before the session, the reverse of the order in which a test makes them.
  void TearDown() override {
    method.reset();
    session.reset();
  }

  // Loads the layout; `code` may use constant-pool entries made after the
  // load, so it replaces the placeholder code afterwards.
  void load(MethodLayout layout) {
    // Long enough for the line table of the case.
    if (layout.code.empty()) {
      // With a line table the code is 15 nops and a return, so that start pcs such as 4 lie inside
      // it; without one a single return will do.
      layout.code = ByteVector(layout.lines.empty() ? 1 : 16, 0x00);
      layout.code.back() = 0xB1;
    }
    method.reset(new LoadedMethod(layout));
  }
  void setCode(const ByteVector& code) {
    // The array is handed to the Code attribute and is not freed here.
    char* bytes = new char[code.size()];
    std::memcpy(bytes, code.data(), code.size());
    method->code->setCode(bytes, static_cast<int>(code.size()));
  }
  int methodref(const char* owner, const char* name, const char* descriptor) {
    return ConstantPoolUtil::addConstantMethodrefInfo(method->cf, owner, name, descriptor);
  }
  // This adds a reference or finds the one already there. The comparisons depend on that: the
  // instrumenter has usually made the entry before, and the expected bytes must hold the same
  // index.
  ByteVector callee(const char* name, const char* descriptor) { return u2(methodref(CALLEE, name, descriptor)); }
  ByteVector invoke(const char* name, const char* descriptor) {
    return concat({{0xB8}, callee(name, descriptor)});
  }
  // Entry code of 12 bytes: three pushes and an invokestatic (0xB8) of 3 bytes each. An id of 32
  // bits does not fit a short, so it travels as two halves; the third short is -1 here.
  ByteVector enter(int id) {
    return concat({sipush(id & 0xFFFF), sipush(id >> 16), sipush(-1), invoke("__kelmorant_enterMethod", "(SSS)V")});
  }
  // Two pushes and a call, 9 bytes. The name can be changed because the wrappers around calls end
  // in the same shape.
  ByteVector exitCall(int id, const char* name = "__kelmorant_exitMethod") {
    return concat({sipush(id & 0xFFFF), sipush(id >> 16), invoke(name, "(SS)V")});
  }
  // className uses slashes, while the records made from it are looked up with dots.
  void instrument(const char* className = "a/B", bool fromTransformer = false) {
    Instrumenter::instrumentClassFile(nullptr, className, true, false, nullptr, nullptr, method->cf, false,
                                      fromTransformer);
  }
  int throwable() { return method->cf->getThrowableClassIndex(); }

  std::unique_ptr<instrtest::InstrumenterSession> session;
  std::unique_ptr<LoadedMethod> method;
};

TEST_F(Hooks, AMethodOfOneReturnTakesTheWorkedLayout) {
  start();
  MethodLayout layout;
  layout.code = {0xB1};
  load(layout);
  // Read before instrumenting, as the counter moves on when the method takes its id.
  const int id = Instrumenter::currentId;
  const int maxStack = method->code->getMaxStack();
  instrument();
  const ByteVector exit = exitCall(id);
  // The entry code fills 0 to 11, a nop stands at 12, the exit call at 13 to 21 and the return at
  // 22. The handler at 23 reports the exit once more and rethrows with athrow (0xBF), so a method
  // left by an exception is closed too.
  EXPECT_EQ(concat({enter(id), {0x00}, exit, {0xB1}, exit, {0xBF}}), method->codeBytes());
  // The catch-all starts behind the entry code, so an exception thrown while entering is not
  // reported as an exit.
  EXPECT_EQ((std::vector<std::vector<int>>{{12, 23, 23, throwable()}}), method->exceptionTable());
  // The entry call has three shorts on the stack at once.
  EXPECT_EQ(maxStack + 3, method->code->getMaxStack());
}

TEST_F(Hooks, TheFirstIdsAreCountedFrom1000AndPushedLowHalfFirst) {
  start();
  EXPECT_EQ(1000, Instrumenter::currentId);
  MethodLayout layout;
  load(layout);
  // 65536 is the first id whose high half is not 0: the low half is pushed as 0, then the high
  // half as 1.
  Instrumenter::currentId = 65536;
  instrument();
  ByteVector code = method->codeBytes();
  ASSERT_GE(code.size(), 6u);
  EXPECT_EQ(concat({sipush(0), sipush(1)}), ByteVector(code.begin(), code.begin() + 6));
  EXPECT_EQ(65537, Instrumenter::currentId);
}

TEST_F(Hooks, ConstructorCallsAreWrappedInTheCallerButObjectsConstructorIsNot) {
  start();
  MethodLayout layout;
  load(layout);
  // The references are made after the load, since their indexes belong to the loaded class's pool.
  const int own = methodref("a/C", "<init>", "()V");
  const int object = methodref("java/lang/Object", "<init>", "()V");
  const int cls = ConstantPoolUtil::addConstantClassInfo(method->cf, "a/C");
  // new a/C; dup; invokespecial a/C.<init>; pop; new Object; dup; invokespecial Object.<init>; pop; return
  const int objectClass = ConstantPoolUtil::addConstantClassInfo(method->cf, "java/lang/Object");
  setCode(concat({{0xBB}, u2(cls), {0x59, 0xB7}, u2(own), {0x57, 0xBB}, u2(objectClass), {0x59, 0xB7}, u2(object),
                  {0x57, 0xB1}}));
  const int id = Instrumenter::currentId;
  instrument();
  // The method's own id first, then the constructor's.
  const int constructorId = id + 1;
  // The wrapper goes between dup and invokespecial. Its three shorts are pushed on top of the new
  // object and used up by its own call, so the constructor finds the stack as before. The call to
  // Object's constructor is copied without a wrapper.
  const ByteVector expected =
      concat({enter(id), {0x00, 0xBB}, u2(cls), {0x59},
              sipush(constructorId), sipush(0), sipush(0), invoke("__kelmorant_enterConstructor", "(SSS)V"),
              {0xB7}, u2(own), exitCall(constructorId), {0x57, 0xBB}, u2(objectClass), {0x59, 0xB7}, u2(object),
              {0x57}, exitCall(id), {0xB1}, exitCall(id), {0xBF}});
  EXPECT_EQ(expected, method->codeBytes());
}

TEST_F(Hooks, AConstructorItselfGetsNoHooks) {
  start();
  MethodLayout layout;
  layout.name = "<init>";
  layout.accessFlags = 0x0001;
  load(layout);
  const int object = methodref("java/lang/Object", "<init>", "()V");
  // The code is aload_0, the call to Object's constructor and return. Constructors are reported by
  // their callers, as the test above shows, so the body stays as it is.
  setCode(concat({{0x2A, 0xB7}, u2(object), {0xB1}}));
  const ByteVector before = method->codeBytes();
  instrument();
  EXPECT_EQ(before, method->codeBytes());
}

struct FilteredCallCase {
  const char* name;
  bool lineNumbers;
  // It is the third short of the wrapper's entry call, and 0 when line numbers are off.
  int line;  // what the wrapper carries
};

class FilteredCalls : public Hooks, public ::testing::WithParamInterface<FilteredCallCase> {};

TEST_P(FilteredCalls, ACallIntoAFilteredClassIsWrappedWithItsLine) {
  instrtest::SessionSettings settings;
  settings.lineNumbers = GetParam().lineNumbers;
  start(settings);
  MethodLayout layout;
  layout.lines = {{0, 7}, {4, 9}};
  load(layout);
  const int length = methodref("java/lang/String", "length", "()I");
  // The index must fit in one byte, as ldc (0x12) has only a one-byte operand.
  const int string = ConstantPoolUtil::addConstantStringInfo(method->cf, "x");
  // 0 ldc "x"; 2 invokevirtual String.length; 5 pop; 6 return
  setCode(concat({{0x12, static_cast<unsigned char>(string), 0xB6}, u2(length), {0x57, 0xB1}}));
  const int id = Instrumenter::currentId;
  instrument();
  const int callee = id + 1;
  // Entry and exit use the filter callees with an id of the called method's own, the one after the
  // caller's. The third short carries the line.
  const ByteVector expected = concat(
      {enter(id), {0x00, 0x12, static_cast<unsigned char>(string)}, sipush(callee), sipush(0),
       sipush(GetParam().line), invoke("__kelmorant_filter_enterMethod", "(SSS)V"), {0xB6}, u2(length),
       exitCall(callee, "__kelmorant_filter_exitMethod"), {0x57}, exitCall(id), {0xB1}, exitCall(id), {0xBF}});
  EXPECT_EQ(expected, method->codeBytes());
}

INSTANTIATE_TEST_SUITE_P(Lines, FilteredCalls,
                         ::testing::Values(FilteredCallCase{"LineNumbersOff", false, 0},
                                           FilteredCallCase{"LineNumbersOn", true, 7}),
                         [](const ::testing::TestParamInfo<FilteredCallCase>& info) { return info.param.name; });

TEST_F(Hooks, AnInterfaceCallIsWrappedLikeAMethodCall) {
  start();
  MethodLayout layout;
  load(layout);
  dravencor::ConstantInterfaceMethodrefInfo* reference = dravencor::ConstantInterfaceMethodrefInfo::getInstance();
  reference->setClassFile(method->cf);
  reference->setClassIndex(ConstantPoolUtil::addConstantClassInfo(method->cf, "java/util/List"));
  reference->setNameAndTypeIndex(ConstantPoolUtil::addConstantNameAndTypeInfo(method->cf, "size", "()I"));
  const int size = ConstantPoolUtil::addConstantPoolEntry(method->cf, reference);
  // 0 aconst_null; 1 invokeinterface List.size 1 0; 6 pop; 7 return
  setCode(concat({{0x01, 0xB9}, u2(size), {0x01, 0x00, 0x57, 0xB1}}));
  const int id = Instrumenter::currentId;
  instrument();
  const int callee = id + 1;
  const ByteVector expected =
      concat({enter(id), {0x00, 0x01}, sipush(callee), sipush(0), sipush(0),
              invoke("__kelmorant_filter_enterMethod", "(SSS)V"), {0xB9}, u2(size), {0x01, 0x00},
              exitCall(callee, "__kelmorant_filter_exitMethod"), {0x57}, exitCall(id), {0xB1}, exitCall(id), {0xBF}});
  EXPECT_EQ(expected, method->codeBytes());
  MethodDesc* record = Instrumenter::getMethodDesc(nullptr, "java.util.List", "size", 4, "()I", 3, false);
  ASSERT_NE(record, nullptr);
  // Wrapping a call also notes the calling class in the called method's record.
  EXPECT_TRUE(record->callerClasses->contains(Instrumenter::getClassData(nullptr, "a.B", false)));
}

TEST_F(Hooks, SleepCallsAreBracketedAndEveryExitLeavesTheSleep) {
  start();
  MethodLayout layout;
  load(layout);
  const int sleep = methodref("a/C", "sleep", "(J)V");
  // 0 lconst_1; 1 invokestatic a/C.sleep; 4 return
  setCode(concat({{0x0A, 0xB8}, u2(sleep), {0xB1}}));
  const int id = Instrumenter::currentId;
  // The list holds pool indexes: a call counts as a sleep by its reference, whatever class it
  // belongs to.
  const Instrumenter::ReferenceList otherSleep = {sleep};
  Instrumenter::instrumentClassFile(nullptr, "a/B", true, false, &otherSleep, nullptr, method->cf, false, false);
  const ByteVector enterSleep = invoke("__kelmorant_enterSleep", "()V");
  const ByteVector exitSleep = invoke("__kelmorant_exitSleep", "()V");
  // The first exitSleep closes the call and the second belongs to the return. The handler has one
  // as well, because an exception out of the sleep skips the one behind the call.
  const ByteVector expected = concat({enter(id), {0x00, 0x0A}, enterSleep, {0xB8}, u2(sleep), exitSleep, exitSleep,
                                      exitCall(id), {0xB1}, exitSleep, exitCall(id), {0xBF}});
  EXPECT_EQ(expected, method->codeBytes());
  // The catch-all is 13 bytes: leave the sleep, report the exit, rethrow.
  const int handler = static_cast<int>(expected.size()) - 13;
  EXPECT_EQ((std::vector<std::vector<int>>{{12, handler, handler, throwable()}}), method->exceptionTable());
}

TEST_F(Hooks, AParkCallIntoAFilteredClassIsWrappedAndBracketed) {
  start();
  MethodLayout layout;
  load(layout);
  const int park = methodref("sun/misc/Unsafe", "park", "(ZJ)V");
  // 0 aconst_null; 1 iconst_0; 2 lconst_1; 3 invokevirtual Unsafe.park; 6 return
  setCode(concat({{0x01, 0x03, 0x0A, 0xB6}, u2(park), {0xB1}}));
  const int id = Instrumenter::currentId;
  const Instrumenter::ReferenceList parks = {park};
  Instrumenter::instrumentClassFile(nullptr, "a/B", true, false, nullptr, &parks, method->cf, false, false);
  const int callee = id + 1;
  const ByteVector exitSleep = invoke("__kelmorant_exitSleep", "()V");
  // The two brackets nest: the filter entry comes first and the sleep entry last before the call,
  // and afterwards they are closed in the opposite order.
  const ByteVector expected =
      concat({enter(id), {0x00, 0x01, 0x03, 0x0A}, sipush(callee), sipush(0), sipush(0),
              invoke("__kelmorant_filter_enterMethod", "(SSS)V"), invoke("__kelmorant_enterSleep", "()V"), {0xB6},
              u2(park), exitSleep, exitCall(callee, "__kelmorant_filter_exitMethod"), exitSleep, exitCall(id), {0xB1},
              exitSleep, exitCall(id), {0xBF}});
  EXPECT_EQ(expected, method->codeBytes());
}

TEST_F(Hooks, NetIoModeMarksEntryAndEveryExit) {
  start();
  MethodLayout layout;
  layout.code = {0x00, 0xB1, 0x57, 0xB1};
  layout.exceptionTable = {{0, 1, 2, 0}};
  load(layout);
  Instrumenter::MethodIndices indices;
  const int netIo = methodref(CALLEE, "__kelmorant_netIOMethod", "(SS)V");
  // All five slots name the same callee, so whichever slot the rewriting reads, the expected call
  // is the same.
  for (int slot = 0; slot <= 4; ++slot) indices[slot] = static_cast<unsigned int>(netIo);
  EXPECT_EQ(0, Instrumenter::addProfilingHookToMethod(nullptr, "a/B", method->cf, method->method, indices, true,
                                                      nullptr, nullptr, true, false, false));
  const ByteVector call = concat({{0xB8}, u2(netIo)});
  const ByteVector left = concat({sipush(0), sipush(0), call});
  // No handler calls: the handler's pop follows its pc directly.
  const ByteVector expected = concat({sipush(1), sipush(0), {0x00, 0x00, 0x00}, call, {0x00, 0x00}, left, {0xB1},
                                      {0x57}, left, {0xB1}, left, {0xBF}});
  EXPECT_EQ(expected, method->codeBytes());
  Instrumenter::commitInstrumentationStates();
  MethodDesc* record = Instrumenter::getMethodDesc(nullptr, "a.B", "m", 1, "()V", 3, false);
  ASSERT_NE(record, nullptr);
  // This mode commits state 2 instead of 1.
  EXPECT_EQ(2, record->instrumentationState);
}

struct NetIoCase {
  const char* name;
  const char* className;
  const char* method;
  const char* signature;
  // What isNetIoMethod must answer for the record.
  bool netIo;
};

class NetIoMethods : public ::testing::TestWithParam<NetIoCase> {};

TEST_P(NetIoMethods, TheTableNamesTheSocketMethods) {
  // The record is built directly from the names, without a session or a class file.
  ClassData owner(GetParam().className, ClassData::KIND_ORDINARY);
  MethodDesc record(&owner, GetParam().method, static_cast<int>(std::strlen(GetParam().method)),
                    GetParam().signature, static_cast<int>(std::strlen(GetParam().signature)), nullptr, nullptr);
  EXPECT_EQ(GetParam().netIo, Instrumenter::isNetIoMethod(&record));
}

// The entries differ in strictness: SocketInputStream.read matches with one signature and not with
// another, SocketChannelImpl.read is accepted with a signature of its own, and for the Tomcat
// socket class even an invented method name matches.
INSTANTIATE_TEST_SUITE_P(
    Table, NetIoMethods,
    ::testing::Values(NetIoCase{"SocketRead", "java.net.SocketInputStream", "read", "([BII)I", true},
                      NetIoCase{"SocketReadOtherSignature", "java.net.SocketInputStream", "read", "()I", false},
                      NetIoCase{"ChannelReadAnySignature", "sun.nio.ch.SocketChannelImpl", "read",
                                "(Ljava/nio/ByteBuffer;)I", true},
                      NetIoCase{"TomcatSocketAnyMethod", "org.apache.tomcat.jni.Socket", "anything", "()V", true},
                      NetIoCase{"SelectWithTimeoutOnly", "sun.nio.ch.SelectorImpl", "select", "()I", false},
                      NetIoCase{"OtherClass", "java.net.Socket", "read", "([BII)I", false}),
    [](const ::testing::TestParamInfo<NetIoCase>& info) { return info.param.name; });

TEST_F(Hooks, APoolThatCannotTakeTheCalleeLeavesTheMethodsAlone) {
  start();
  MethodLayout layout;
  load(layout);
  // Fill the pool up to its last index but a few.
  for (int value = 0; method->cf->getConstantPoolCount() < 65530; ++value) {
    ConstantPoolUtil::addConstantIntegerInfo(method->cf, value);
  }
  const ByteVector before = method->codeBytes();
  instrument();
  EXPECT_TRUE(method->cf->hasConstantPoolError());
  EXPECT_EQ(before, method->codeBytes());
  // The commit comes before the lookup to show that the abandoned attempt left nothing waiting to
  // be recorded.
  Instrumenter::commitInstrumentationStates();
  EXPECT_EQ(nullptr, Instrumenter::getMethodDesc(nullptr, "a.B", "m", 1, "()V", 3, false));
}

TEST_F(Hooks, OtherCallsGetALineHintWithLineNumbersOn) {
  instrtest::SessionSettings settings;
  settings.lineNumbers = true;
  start(settings);
  MethodLayout layout;
  // Out of order: the entry with the greatest start at or below the pc counts.
  layout.lines = {{3, 12}, {0, 11}};
  load(layout);
  const int call = methodref("a/C", "f", "()V");
  // 0 nop; 1 nop; 2 nop; 3 invokestatic a/C.f; 6 return
  setCode(concat({{0x00, 0x00, 0x00, 0xB8}, u2(call), {0xB1}}));
  const int id = Instrumenter::currentId;
  instrument();
  const ByteVector expected =
      concat({enter(id), {0x00, 0x00, 0x00, 0x00}, sipush(12), invoke("__kelmorant_linenumber_hint", "(S)V"),
              {0xB8}, u2(call), exitCall(id), {0xB1}, exitCall(id), {0xBF}});
  EXPECT_EQ(expected, method->codeBytes());
}

TEST_F(Hooks, AHandlerReportsItsEntry) {
  start();
  MethodLayout layout;
  // 0 nop; 1 return; 2 pop (handler of 0..1); 3 return
  layout.code = {0x00, 0xB1, 0x57, 0xB1};
  layout.exceptionTable = {{0, 1, 2, 0}};
  load(layout);
  const int id = Instrumenter::currentId;
  instrument();
  const ByteVector handler =
      concat({sipush(id), sipush(0), invoke("__kelmorant_exceptionHandlerMethod", "(SS)V")});
  const ByteVector exit = exitCall(id);
  // The handler call comes before the original pop, while the caught exception is still on the
  // stack; its own two shorts are gone again when pop runs.
  const ByteVector expected =
      concat({enter(id), {0x00, 0x00}, exit, {0xB1}, handler, {0x57}, exit, {0xB1}, exit, {0xBF}});
  EXPECT_EQ(expected, method->codeBytes());
  // The own entry moved with the code; the catch-all covers the rest.
  const int handlerPc = 12 + 2 + 9 + 1;
  const int end = static_cast<int>(expected.size()) - 10;
  // The method's own entry stays in front, because the JVM takes the first entry that matches. Its
  // range of 0 to 1 has become 13 to 14. The catch-all ends at 44, where its own 10 bytes begin.
  EXPECT_EQ((std::vector<std::vector<int>>{{13, 14, handlerPc, 0}, {12, end, end, throwable()}}),
            method->exceptionTable());
}

TEST_F(Hooks, WithTheTransformerEveryMethodOfAClassPushesTheClassId) {
  start();
  MethodLayout layout;
  load(layout);
  const int call = methodref("java/lang/String", "length", "()I");
  (void)call;
  instrument("a/B", true);
  ClassData* classData = Instrumenter::getClassData(nullptr, "a.B", false);
  ASSERT_NE(classData, nullptr);
  // The id comes from the record that stands for the class, not from one for the method m, so it
  // can be read after instrumenting.
  const int id = Instrumenter::getMethodId(classData->classMethodDesc);
  const ByteVector exit = exitCall(id, "__kelmorant_vedrask_exitMethod");
  const ByteVector expected =
      concat({sipush(id), sipush(0), sipush(-1), invoke("__kelmorant_vedrask_enterMethod", "(SSS)V"), {0x00}, exit,
              {0xB1}, exit, {0xBF}});
  EXPECT_EQ(expected, method->codeBytes());
}

TEST_F(Hooks, InvocationEventIsHookedOnlyInDispatch) {
  start();
  // The session stays while each turn loads a fresh class, so the two methods are instrumented
  // under equal settings.
  for (const char* name : {"run", "dispatch"}) {
    SCOPED_TRACE(name);
    MethodLayout layout;
    layout.className = "java/awt/event/InvocationEvent";
    layout.name = name;
    layout.accessFlags = 0x0001;
    load(layout);
    const ByteVector before = method->codeBytes();
    instrument("java/awt/event/InvocationEvent");
    // Both sides are true or both false: the code changes for dispatch and stays the same for run.
    EXPECT_EQ(std::strcmp(name, "dispatch") == 0, before != method->codeBytes());
  }
}

TEST_F(Hooks, IgnoredMethodsKeepTheirCode) {
  instrtest::SessionSettings settings;
  // The key has the dotted class name, though the instrumenter is called with "a/B".
  settings.ignored = {{"a.B", "m", "()V"}};
  start(settings);
  MethodLayout layout;
  load(layout);
  const ByteVector before = method->codeBytes();
  instrument();
  EXPECT_EQ(before, method->codeBytes());
}

TEST_F(Hooks, TypeAnnotationsOfTheCodeAreDropped) {
  start();
  MethodLayout layout;
  load(layout);
  // An empty RuntimeVisibleTypeAnnotations attribute on the Code attribute.
  dravencor::AttributeInfo* attribute = dravencor::AttributeInfo::getInstance(2);
  attribute->setAttributeNameIndex(ConstantPoolUtil::addConstantUTF8Info(method->cf, "RuntimeVisibleTypeAnnotations"));
  method->code->getAttributes().push_back(attribute);
  instrument();
  EXPECT_EQ(nullptr, method->code->findAttributeByName("RuntimeVisibleTypeAnnotations"));
}

TEST_F(Hooks, TheInstrumentationStateChangesOnlyWhenCommitted) {
  start();
  MethodLayout layout;
  load(layout);
  instrument();
  MethodDesc* record = Instrumenter::getMethodDesc(nullptr, "a.B", "m", 1, "()V", 3, false);
  ASSERT_NE(record, nullptr);
  // The record exists as soon as the code is rewritten, but it does not count as instrumented yet:
  // the class could still be given up before its bytes are used.
  EXPECT_EQ(0, record->instrumentationState);
  Instrumenter::commitInstrumentationStates();
  EXPECT_EQ(1, record->instrumentationState);
}

struct LineCase {
  const char* name;
  // Pairs of start pc and line, in the order in which the table stores them.
  std::vector<std::pair<int, int>> lines;
  int offset;
  int line;
};

class LineNumbers : public Hooks, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineNumbers, TheEntryWithTheGreatestStartAtOrBelowTheOffsetCounts) {
  // No session is started, as the lookup needs only the Code attribute.
  MethodLayout layout;
  layout.code = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB1};
  layout.lines = GetParam().lines;
  load(layout);
  EXPECT_EQ(GetParam().line, Instrumenter::getLineNumber(method->code, GetParam().offset));
}

// Without a table the answer is 0. For offset 3 the start 4 is too high and 2 is the greatest
// left, so the line is 6 in either order. An offset equal to a start belongs to that entry, and
// one beyond the last start keeps the last entry's line.
INSTANTIATE_TEST_SUITE_P(
    Tables, LineNumbers,
    ::testing::Values(LineCase{"NoTable", {}, 3, 0}, LineCase{"InOrder", {{0, 5}, {2, 6}, {4, 7}}, 3, 6},
                      LineCase{"Reversed", {{4, 7}, {2, 6}, {0, 5}}, 3, 6},
                      LineCase{"AtAStart", {{4, 7}, {2, 6}, {0, 5}}, 4, 7},
                      LineCase{"PastTheLast", {{2, 6}, {0, 5}}, 6, 6}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

}  // namespace
