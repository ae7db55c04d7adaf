// The agent core's natives through the Java stand-ins in a plain JDK 17
// under -Xcheck:jni, in a process where no agent was started: the natives of
// the library's objects are bound to the stand-in classes, and the calls go
// through the stand-ins' declarations.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "StandInCalls.h"
#include "StreamBuilder.h"
#include "TestSupport.h"
#include "frontend/Client.h"
#include "frontend/answers/LoadData.h"
#include "frontend/answers/StateAnswer.h"
#include "shared/AgentCoreNatives.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/Counter.h"
#include "shared/LiveProfiling.h"
#include "shared/MessageUtil.h"
#include "shared/WriterHandles.h"
#include "standins/Jvm.h"
#include "standins/StandIns.h"

namespace snapshottest {
namespace {

using agentcoretest::LogCapture;

// The first test compares the captured agent lines with this whole list, so wording, order and
// count all matter.
const char* const kNotInitialized[] = {"The native library has not been initialized.",
                                       "Profiling commands will be ignored.",
                                       "Did you forget the -agentpath parameter?"};

// A row of the binding table: the class in slash form as FindClass takes it, the Java method's
// name and JNI descriptor, and the function as the void* that JNINativeMethod holds.
struct Native {
  const char* cls;
  const char* name;
  const char* signature;
  void* function;
};

// The cast drops the function's C++ type, so the compiler cannot compare it with the descriptor
// string. The two have to be kept in step by hand.
#define NATIVE(cls, name, signature, fn) {cls, name, signature, reinterpret_cast<void*>(&fn)}

const char* const kAgent = "com/kelmorant/agent/Agent";
const char* const kController = "com/kelmorant/agent/ControllerImpl";

const Native kNatives[] = {
    NATIVE(kAgent, "getConfig", "([Ljava/lang/Object;)I", Java_com_kelmorant_agent_Agent_getConfig),
    NATIVE(kAgent, "hasConfig", "()Z", Java_com_kelmorant_agent_Agent_hasConfig),
    NATIVE(kAgent, "getPort", "()I", Java_com_kelmorant_agent_Agent_getPort),
    NATIVE(kAgent, "isOffline", "()Z", Java_com_kelmorant_agent_Agent_isOffline),
    NATIVE(kAgent, "isJvmti11", "()Z", Java_com_kelmorant_agent_Agent_isJvmti11),
    NATIVE(kAgent, "getScriptDirName", "()[B", Java_com_kelmorant_agent_Agent_getScriptDirName),
    NATIVE(kAgent, "getCounter", "()J", Java_com_kelmorant_agent_Agent_getCounter),
    NATIVE(kAgent, "updateVmStartTime0", "()V", Java_com_kelmorant_agent_Agent_updateVmStartTime0),
    NATIVE(kAgent, "addBookmark", "(Ljava/lang/String;)V", Java_com_kelmorant_agent_Agent_addBookmark),
    NATIVE(kAgent, "writeData", "(J[BII)V", Java_com_kelmorant_agent_Agent_writeData),
    NATIVE("com/kelmorant/agent/util/MessageUtil", "debugOut0", "(Ljava/lang/String;)V",
           Java_com_kelmorant_agent_util_MessageUtil_debugOut0),
    NATIVE(kController, "setInclusiveFilter0", "([Ljava/lang/String;)V",
           Java_com_kelmorant_agent_ControllerImpl_setInclusiveFilter0),
    NATIVE(kController, "saveSnapshot0", "([BLjava/lang/Object;Z)V",
           Java_com_kelmorant_agent_ControllerImpl_saveSnapshot0),
    NATIVE("com/kelmorant/agent/java/VedraskRecorder", "createVedraskSnapshot",
           "([BLjava/lang/Object;Z[Ljava/lang/String;)Z",
           Java_com_kelmorant_agent_java_VedraskRecorder_createVedraskSnapshot),
    NATIVE("com/kelmorant/agent/probe/AnnotationHandler", "getSnapshotId", "([BJ)I",
           Java_com_kelmorant_agent_probe_AnnotationHandler_getSnapshotId),
    NATIVE("com/kelmorant/core/comm/internal/LoadPerformer", "loadSnapshot", "([BIILjava/lang/Object;[B)B",
           Java_com_kelmorant_core_comm_internal_LoadPerformer_loadSnapshot),
};

class AgentCoreNatives : public ::testing::Test {
 protected:
  // Binds the table afresh before each test. A fatal assertion here makes gtest skip the test
  // body, so no test calls an unbound native.
  void SetUp() override {
    env = standins::attachFresh();
    ASSERT_NE(env, nullptr);
    for (const Native& n : kNatives) {
      jclass cls = env->FindClass(n.cls);
      ASSERT_NE(cls, nullptr) << n.cls;
      JNINativeMethod method = {const_cast<char*>(n.name), const_cast<char*>(n.signature), n.function};
      // One method per call, so that a failure names the native that did not bind.
      ASSERT_EQ(env->RegisterNatives(cls, &method, 1), JNI_OK) << n.name;
      // JNI promises room for only 16 local references unless more are asked for, and the table
      // alone has 16 rows.
      env->DeleteLocalRef(cls);
    }
    agent = env->FindClass(kAgent);
    dir = agentcoretest::makeTempDir("natives");
    setenv("TMPDIR", dir.c_str(), 1);
  }

  // gtest runs this even after a fatal assertion in the test body, so a failed test has its VM
  // warnings looked at too.
  void TearDown() override {
    standins::expectNoVmWarnings();
  }

  // -Xcheck:jni wants every call into Java looked at before the next JNI call.
  void noException() { EXPECT_FALSE(standins::failOnException(env, "native")); }

  // Finds static methods only. A failed lookup is reported but still returned, because the ASSERT
  // macros cannot be used in a function that returns a value.
  jmethodID method(jclass cls, const char* name, const char* signature) {
    jmethodID id = env->GetStaticMethodID(cls, name, signature);
    EXPECT_NE(id, nullptr) << name;
    return id;
  }

  // Takes the result of a call just made, hence the exception check before the array is touched.
  // Null and an empty array both come back empty, so a test that cares about null must compare the
  // reference itself.
  Bytes bytesOf(jbyteArray array) {
    noException();
    if (array == nullptr) return {};
    Bytes bytes(static_cast<size_t>(env->GetArrayLength(array)));
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
    return bytes;
  }

  jbyteArray newBytes(const Bytes& bytes) {
    jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    return array;
  }

  // Valid only on the thread that attached it. The loader test's second thread therefore attaches
  // for an env of its own.
  JNIEnv* env = nullptr;
  jclass agent = nullptr;
  std::string dir;
};

// Several natives are called in turn and the log is compared only afterwards, so a second report
// from any of them would lengthen the list and fail.
TEST_F(AgentCoreNatives, WithoutAnAgentTheNotInitializedLinesComeOnceForAllNatives) {
  LogCapture log;
  jstring text = env->NewStringUTF("mark");
  env->CallStaticVoidMethod(agent, method(agent, "addBookmark", "(Ljava/lang/String;)V"), text);
  noException();
  env->CallStaticVoidMethod(agent, method(agent, "addBookmark", "(Ljava/lang/String;)V"), text);
  noException();
  env->CallStaticVoidMethod(agent, method(agent, "updateVmStartTime0", "()V"));
  noException();
  jclass objectClass = env->FindClass("java/lang/Object");
  jobjectArray out = env->NewObjectArray(2, objectClass, objectClass);  // both slots filled to see them cleared
  EXPECT_EQ(env->CallStaticIntMethod(agent, method(agent, "getConfig", "([Ljava/lang/Object;)I"), out), 0);
  noException();
  EXPECT_EQ(env->GetObjectArrayElement(out, 0), nullptr);
  EXPECT_EQ(env->GetObjectArrayElement(out, 1), nullptr);
  jclass controller = env->FindClass(kController);
  // A null filter array must pass without an exception as well.
  env->CallStaticVoidMethod(controller, method(controller, "setInclusiveFilter0", "([Ljava/lang/String;)V"), nullptr);
  noException();
  saveSnapshot(env, dir + "/never.kms");
  EXPECT_FALSE(createVedraskSnapshot(env, dir + "/never.kms", true, {}));
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(log.agentLines(), std::vector<std::string>(std::begin(kNotInitialized), std::end(kNotInitialized)));
  struct stat info;
  // Both refused snapshot calls were given this path, so one failing stat shows that neither
  // created the file.
  EXPECT_NE(stat((dir + "/never.kms").c_str(), &info), 0);
  // The plain functions share the report.
  const char* xml = "x";
  // The start values are neither null nor 0, so the checks below can tell a cleared output from an
  // untouched one.
  const char* fileName = "y";
  int sessionId = 5;
  ::getConfig(&xml, &fileName, &sessionId);
  ::addBookmark("plain");
  EXPECT_EQ(xml, nullptr);
  EXPECT_EQ(fileName, nullptr);
  EXPECT_EQ(sessionId, 0);
  // Still three lines: the two plain calls reported nothing further.
  EXPECT_EQ(log.agentLines().size(), 3u);
}

TEST_F(AgentCoreNatives, QueriesThatNeedNoSessionAnswerTheProcessState) {
  LogCapture log;
  EXPECT_EQ(env->CallStaticIntMethod(agent, method(agent, "getPort", "()I")), 0);
  noException();
  // Compared with the flag itself, so the test holds whichever way the process has it set.
  EXPECT_EQ(env->CallStaticBooleanMethod(agent, method(agent, "hasConfig", "()Z")),
            LiveProfiling::configAtStartup ? JNI_TRUE : JNI_FALSE);
  noException();
  EXPECT_EQ(env->CallStaticBooleanMethod(agent, method(agent, "isOffline", "()Z")), JNI_FALSE);
  noException();
  EXPECT_EQ(env->CallStaticBooleanMethod(agent, method(agent, "isJvmti11", "()Z")), JNI_FALSE);
  noException();
  jmethodID counter = method(agent, "getCounter", "()J");
  const jlong first = env->CallStaticLongMethod(agent, counter);
  noException();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Read between the two native calls, so the second answer must lie at or after it and less than
  // a second beyond. That ties the native to the same clock.
  const long long clock = Counter::getUsec();
  const jlong second = env->CallStaticLongMethod(agent, counter);
  noException();
  // The sleep lasts at least 5 ms, which is 5000 in microseconds. An answer in milliseconds would
  // differ by about 5 and fail.
  EXPECT_GE(second - first, 5000);
  EXPECT_GE(second, clock);
  EXPECT_LT(second - clock, 1000000);
  EXPECT_TRUE(log.agentLines().empty()) << log.text();
}

TEST_F(AgentCoreNatives, TheScriptDirectoryComesWithItsTemporaryFlagFirst) {
  jmethodID name = method(agent, "getScriptDirName", "()[B");
  // With no directory set the answer is null, not an array holding just a flag.
  EXPECT_EQ(env->CallStaticObjectMethod(agent, name), nullptr);
  noException();
  LiveProfiling::setScriptDirName("/tmp/kmsdAbc123", true);
  const std::string expected = "/tmp/kmsdAbc123";
  // One flag byte, then the path without a terminating zero: the 15 characters of this path make
  // an array of 16 bytes.
  Bytes temporary = {1};
  temporary.insert(temporary.end(), expected.begin(), expected.end());
  EXPECT_EQ(bytesOf(static_cast<jbyteArray>(env->CallStaticObjectMethod(agent, name))), temporary);
  noException();
  LiveProfiling::setScriptDirName("/opt/scripts", false);
  const std::string given = "/opt/scripts";
  Bytes kept = {0};
  kept.insert(kept.end(), given.begin(), given.end());
  EXPECT_EQ(bytesOf(static_cast<jbyteArray>(env->CallStaticObjectMethod(agent, name))), kept);
  noException();
  // Starts as true, so the false expected below can only come from the call.
  bool flag = true;
  EXPECT_STREQ(getScriptDirName(flag), "/opt/scripts");
  EXPECT_FALSE(flag);
  // The name is static state that outlives the test. Left set, it would break the null check at
  // the top when the tests are repeated in one process.
  LiveProfiling::setScriptDirName(nullptr, false);
}

TEST_F(AgentCoreNatives, TheSnapshotIdIsItsNativeBytesInAnArrayLargeEnough) {
  jclass handler = env->FindClass("com/kelmorant/agent/probe/AnnotationHandler");
  jmethodID getId = method(handler, "getSnapshotId", "([BJ)I");
  // Two bytes more than the eight of a jlong, filled with 0xEE so that a write past the id would
  // show.
  jbyteArray target = newBytes(Bytes(10, 0xEE));
  EXPECT_EQ(env->CallStaticIntMethod(handler, getId, target, static_cast<jlong>(1)), 8);
  noException();
  const uint16_t probe = 1;
  const bool littleEndian = *reinterpret_cast<const uint8_t*>(&probe) == 1;
  // The expected arrays below are spelled out for little-endian order, so on another machine the
  // test stops here.
  ASSERT_TRUE(littleEndian);
  EXPECT_EQ(bytesOf(target), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE}));
  // Eight different bytes, so a swapped or repeated one shows: the lowest, 08, comes first and 01
  // last.
  EXPECT_EQ(env->CallStaticIntMethod(handler, getId, target, static_cast<jlong>(0x0102030405060708LL)), 8);
  noException();
  EXPECT_EQ(bytesOf(target), (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 0xEE, 0xEE}));
  // Too short or absent: nothing is written and 0 comes back.
  jbyteArray small = newBytes(Bytes(7, 0xEE));
  EXPECT_EQ(env->CallStaticIntMethod(handler, getId, small, static_cast<jlong>(1)), 0);
  noException();
  EXPECT_EQ(bytesOf(small), Bytes(7, 0xEE));
  EXPECT_EQ(env->CallStaticIntMethod(handler, getId, nullptr, static_cast<jlong>(1)), 0);
  noException();
}

TEST_F(AgentCoreNatives, DebugOutputIsWrittenAsDataNotAsAFormat) {
  const std::string path = dir + "/debug.out";
  MessageUtil::setDebugFilePath(path.c_str());
  jclass util = env->FindClass("com/kelmorant/agent/util/MessageUtil");
  jmethodID debugOut = method(util, "debugOut0", "(Ljava/lang/String;)V");
  // Taken as a printf format, %s would read an argument that was never passed and %n would store
  // through one. As data the text arrives unchanged.
  jstring text = env->NewStringUTF("100% %s %n done\n");
  env->CallStaticVoidMethod(util, debugOut, text);
  noException();
  // A null string must add nothing: the file is read only after this call.
  env->CallStaticVoidMethod(util, debugOut, nullptr);
  noException();
  const Bytes written = readPlain(path);
  EXPECT_EQ(std::string(written.begin(), written.end()), "100% %s %n done\n");
}

TEST_F(AgentCoreNatives, WriteDataReachesOnlyHandedOutWritersWithinTheArray) {
  jmethodID writeData = method(agent, "writeData", "(J[BII)V");
  jbyteArray data = newBytes({1, 2, 3, 4, 5});
  CharVectorDataWriter writer(env, nullptr);
  auto bytes = [&writer] { return Bytes(writer.getBytes().begin(), writer.getBytes().end()); };
  // The handle is the writer's address as a number. It is tried before, during and after the
  // handing out, so only the registration decides whether it is accepted.
  const jlong unknown = static_cast<jlong>(reinterpret_cast<intptr_t>(&writer));
  env->CallStaticVoidMethod(agent, writeData, unknown, data, 0, 5);
  noException();
  EXPECT_TRUE(bytes().empty());
  {
    // The handle is good only while this object lives; the closing brace takes it back.
    HandedOutWriter out(&writer);
    EXPECT_EQ(out.handle(), unknown);
    writer.writeByte(9);  // buffered before the Java half writes: sent first
    env->CallStaticVoidMethod(agent, writeData, out.handle(), data, 1, 3);
    noException();
    EXPECT_EQ(bytes(), (Bytes{9, 2, 3, 4}));
    struct Range {
      jint offset;
      jint length;
    };
    // In turn: a negative offset, a negative length, an end at 6 in an array of 5, a start at the
    // end with a byte wanted, and a sum that wraps to -2 in 32 bits and would slip past a plain
    // check of offset plus length.
    for (Range r : {Range{-1, 2}, Range{0, -1}, Range{4, 2}, Range{5, 1}, Range{0x7FFFFFFF, 0x7FFFFFFF}}) {
      env->CallStaticVoidMethod(agent, writeData, out.handle(), data, r.offset, r.length);
      noException();
    }
    env->CallStaticVoidMethod(agent, writeData, out.handle(), nullptr, 0, 0);
    noException();
    // Offset 5 with length 0 is an empty range at the array's end, which adds nothing.
    env->CallStaticVoidMethod(agent, writeData, out.handle(), data, 5, 0);
    noException();
    EXPECT_EQ(bytes(), (Bytes{9, 2, 3, 4}));
  }
  env->CallStaticVoidMethod(agent, writeData, unknown, data, 0, 5);
  noException();
  EXPECT_EQ(bytes(), (Bytes{9, 2, 3, 4}));
  EXPECT_FALSE(env->ExceptionCheck());
}

// A snapshot served by the loader of a process that never started an agent.
TEST_F(AgentCoreNatives, TheLoaderNeedsNoAgent) {
  StreamBuilder b = StreamBuilder::emptySnapshot();
  b.info2 = "loaded";
  const std::string path = dir + "/plain.kms";
  ASSERT_TRUE(writeGzip(path, b.build()));
  const int port = agentcoretest::freePort();
  // Starts at -1, which is neither the 1 expected from a served load nor the 0 of a refused one.
  std::atomic<int> result{-1};
  // The snapshot is served from inside loadSnapshot, so the call needs a thread of its own while
  // the test acts as the client. That thread detaches before it ends, as JNI requires.
  std::thread loader([&] {
    JNIEnv* own = standins::attach();
    result = loadSnapshot(own, path, port, 2, nullptr);
    standins::detach();
  });
  frontend::Client client;
  // The loader may not be listening yet, so the connection is retried.
  EXPECT_TRUE(agentcoretest::eventually([&] { return client.connect(static_cast<uint16_t>(port)); }))
      << client.error();
  auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false));
  ASSERT_TRUE(state) << client.error();
  EXPECT_EQ(state->info2, "loaded");
  EXPECT_EQ(state->saveTime, b.saveTime);
  auto reply = client.request(frontend::LoadDataAnswer::kCommand);
  ASSERT_TRUE(reply) << client.error();
  auto data = frontend::LoadDataAnswer::parse(reply->body);
  ASSERT_TRUE(data);
  // The version of the built stream, the same value the session's read returns for it.
  EXPECT_EQ(data->result, 37);
  EXPECT_FALSE(data->failed);
  EXPECT_TRUE(data->records.empty());
  EXPECT_EQ(readPlain(data->restFile), StreamBuilder::emptyJavaPart());
  // The client closes before the join, since the loader thread lasts as long as its loadSnapshot
  // call.
  EXPECT_TRUE(client.close());
  loader.join();
  EXPECT_EQ(result, 1);
  // Port 0 would be the Java half's channel, which a loader has not.
  LogCapture log;
  // The file is the one just served, so the port alone can be the reason for the refusal.
  EXPECT_EQ(loadSnapshot(env, path, 0, 2, nullptr), 0);
  EXPECT_EQ(log.agentLines(), std::vector<std::string>{"ERROR: Invalid port 0 for the snapshot."});
}

}  // namespace
}  // namespace snapshottest
