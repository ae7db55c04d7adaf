// The class transformer of the Java-half start-up end to end: the built
// library in the simulated VM started by JavaAgentManager.init0, configured
// through the Java-buffer channel, and the stand-in Transformer's natives
// called from Java on javac classes. The rewritten bytes are read back with
// javap. Each test case is a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "AgentInVmTest.h"
#include "frontend/Framing.h"
#include "frontend/answers/SetParameters.h"
#include "simvm/ChildProcess.h"
#include "standins/StandIns.h"

namespace {

using namespace agentcoretest;
using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TransformCase {
  const char* name;
  const char* classFile;  // below the compiled programs; empty: bytes that are no class
  bool accepts;
  bool rewritten;  // new bytes, else null
  int result;      // result[0] afterwards
};

class JavaHalfTransformer : public AgentInVmTest, public testing::WithParamInterface<TransformCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(createAgent());
    env = agent.env();
    standins::reset(env);
    ASSERT_TRUE(agent.javaHalfStartup(""));
    // A configuration first: the transformer hooks only once filters are set.
    frontend::SetParametersRequest request;
    request.configuration =
        frontend::SessionConfiguration{7, "<config><session id=\"7\" instrumentationType=\"1\"/></config>"};
    standins::queueFrame(env, frontend::RequestFrame::make(1, 900, *request.encode()).bytes());
    agent.enterCommunicationOnMain(0);
    const Bytes written = standins::takeWritten(env);
    frontend::BufferSource source(written);
    std::optional<frontend::SetParametersAnswer> answer;
    const frontend::BodyReader body = [&answer](frontend::WireReader& in) {
      answer = frontend::SetParametersAnswer::read(in);
      return answer.has_value();
    };
    std::string error;
    ASSERT_TRUE(frontend::readReply(source, 1, 900, &body, error)) << error;
    ASSERT_TRUE(answer && answer->accepted());
    transformer = env->FindClass("com/kelmorant/agent/java/Transformer");
    ASSERT_NE(transformer, nullptr);
  }

  // Transformer.transform0(null, null, bytes, accepts, result) from Java.
  jbyteArray transform(const Bytes& bytes, bool accepts, int* result) {
    jmethodID id = env->GetStaticMethodID(transformer, "transform0", "(Ljava/lang/Object;Ljava/lang/Class;[BZ[I)[B");
    jbyteArray in = env->NewByteArray(static_cast<jsize>(bytes.size()));
    env->SetByteArrayRegion(in, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    jintArray out = env->NewIntArray(1);
    auto answer = static_cast<jbyteArray>(env->CallStaticObjectMethod(transformer, id, nullptr, nullptr, in,
                                                                      static_cast<jboolean>(accepts), out));
    EXPECT_FALSE(env->ExceptionCheck());
    env->GetIntArrayRegion(out, 0, 1, result);
    return answer;
  }

  int methodId(const std::string& className) {
    jmethodID id = env->GetStaticMethodID(transformer, "getMethodId0", "(Ljava/lang/String;)I");
    const int answer = env->CallStaticIntMethod(transformer, id, env->NewStringUTF(className.c_str()));
    EXPECT_FALSE(env->ExceptionCheck());
    return answer;
  }

  // javap's text of the class bytes.
  std::string javap(const Bytes& bytes, const std::string& options) {
    const std::string path = testing::TempDir() + "transformed.class";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    simvm::ChildProcess child;
    EXPECT_TRUE(child.start({KELMORANT_JAVAP, options, "-p", path}));
    EXPECT_EQ(child.wait(60000), 0) << child.output();
    std::remove(path.c_str());
    return child.output();
  }

  JNIEnv* env = nullptr;
  jclass transformer = nullptr;
};

// Per method of javap -c -p's text, the first four instructions' text.
std::vector<std::pair<std::string, std::string>> methodStarts(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> methods;
  std::istringstream in(text);
  std::string method;
  int left = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ' && line.back() == ';') {
      method = line.substr(2);
    } else if (line == "    Code:") {
      methods.emplace_back(method, "");
      left = 4;
    } else if (left > 0 && line.find(": ") != std::string::npos) {
      // The words, constant-pool indexes (#12) left out, one space apart.
      std::istringstream words(line.substr(line.find(": ") + 2));
      std::string instruction;
      for (std::string word; words >> word;) {
        if (word[0] == '#') continue;
        instruction += (instruction.empty() ? "" : " ") + word;
      }
      methods.back().second += instruction + "\n";
      --left;
    }
  }
  return methods;
}

TEST_P(JavaHalfTransformer, HooksEveryMethodButConstructorsWithTheClassId) {
  const TransformCase& c = GetParam();
  const std::string className = c.classFile;
  const Bytes original = className.empty() ? Bytes{0xCA, 0xFE, 0xBA, 0xBE, 0x00}
                                           : readFile(std::string(PROGRAMS_DIR) + "/" + className + ".class");
  ASSERT_FALSE(original.empty());
  int result = -1;
  jbyteArray answer = transform(original, c.accepts, &result);
  EXPECT_EQ(result, c.result);
  ASSERT_EQ(answer != nullptr, c.rewritten);
  if (!c.rewritten) return;
  Bytes bytes(static_cast<size_t>(env->GetArrayLength(answer)));
  env->GetByteArrayRegion(answer, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));

  // The class's one id, as getMethodId0 answers it (dots or slashes alike).
  const int id = methodId(className);
  ASSERT_GT(id, 0);
  std::string dotted = className;
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  EXPECT_EQ(methodId(dotted), id);
  const std::string entry = "sipush " + std::to_string(id & 0xFFFF) + "\nsipush " + std::to_string(id >> 16) +
                            "\nsipush -1\ninvokestatic // Method "
                            "com/kelmorant/agent/InstrumentationCallee.__kelmorant_vedrask_enterMethod:(SSS)V\n";
  const auto methods = methodStarts(javap(bytes, "-c"));
  ASSERT_FALSE(methods.empty());
  for (const auto& [method, start] : methods) {
    const bool constructor = method.find(dotted + "(") != std::string::npos;
    EXPECT_EQ(start == entry, !constructor) << method << "\n" << start;
  }
  // Nothing but the transformer's entry and exit: no wrappers, hints or handler calls.
  std::set<std::string> hooks;
  const std::string pool = javap(bytes, "-v");
  for (size_t at = pool.find("__kelmorant_"); at != std::string::npos; at = pool.find("__kelmorant_", at + 1)) {
    size_t end = at;
    while (end < pool.size() && (std::isalnum(static_cast<unsigned char>(pool[end])) || pool[end] == '_')) ++end;
    hooks.insert(pool.substr(at, end - at));
  }
  EXPECT_EQ(hooks, (std::set<std::string>{"__kelmorant_vedrask_enterMethod", "__kelmorant_vedrask_exitMethod"}));
}

INSTANTIATE_TEST_SUITE_P(
    Classes, JavaHalfTransformer,
    testing::Values(TransformCase{"Program", "kmprog/Flow", true, true, 0},
                    TransformCase{"SynchronizedMethods", "kmprog/Counter", true, true, 0},
                    // Private methods and the static initialiser too; 7 for the bean.
                    TransformCase{"StatelessBean", "kmprog/Bean", true, true, 7},
                    TransformCase{"NotAccepted", "kmprog/Flow", false, false, 0},
                    TransformCase{"NotAClass", "", true, false, 0}),
    [](const testing::TestParamInfo<TransformCase>& info) { return std::string(info.param.name); });

TEST_F(JavaHalfTransformer, MethodIdZeroHasNoName) {
  jmethodID id = env->GetStaticMethodID(transformer, "getMethodName0", "(I)Ljava/lang/String;");
  EXPECT_EQ(env->CallStaticObjectMethod(transformer, id, 0), nullptr);
  EXPECT_FALSE(env->ExceptionCheck());
}

}  // namespace
