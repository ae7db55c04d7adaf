// The natives the Java stand-ins declare (javac -h) against the Java_ symbols the
// library exports: an exported native without a stand-in, or a stand-in native
// that is neither exported nor listed as not yet built, means a name went wrong.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

// The JNI function name that starts at `from` in `text` (letters, digits, '_').
std::string jniName(const std::string& text, size_t from) {
  size_t end = from;
  while (end < text.size() && (isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
    end++;
  }
  return text.substr(from, end - from);
}

// Native function names of the javac -h headers, by header (one header per class).
std::map<std::string, std::set<std::string>> declaredNativesByClass() {
  std::map<std::string, std::set<std::string>> result;
  for (const auto& entry : std::filesystem::directory_iterator(KELMORANT_STANDINS_JNI_DIR)) {
    if (entry.path().extension() != ".h") {
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    auto& natives = result[entry.path().stem().string()];
    while (std::getline(in, line)) {
      size_t at = line.find("JNICALL Java_");
      if (at != std::string::npos) {
        natives.insert(jniName(line, at + 8));
      }
    }
  }
  return result;
}

std::set<std::string> declaredNatives() {
  std::set<std::string> all;
  for (const auto& [cls, natives] : declaredNativesByClass()) {
    all.insert(natives.begin(), natives.end());
  }
  return all;
}

// Defined dynamic symbols of the library that follow the JNI naming rule.
std::set<std::string> exportedNatives() {
  std::set<std::string> result;
  std::string command = std::string("nm -D --defined-only '") + KELMORANT_LIBRARY_PATH + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return result;
  }
  // Lines read "<address> <type> <name>"; only the name matters here.
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    size_t at = text.find(" Java_");
    if (at != std::string::npos) {
      result.insert(jniName(text, at + 1));
    }
  }
  EXPECT_EQ(pclose(pipe), 0) << command << " failed";
  return result;
}

TEST(StandinNatives, DeclaresTheSeventyTwoNativesGroupedByClass) {
  const std::map<std::string, size_t> expected{
      {"com_kelmorant_agent_Agent", 21},
      {"com_kelmorant_agent_ControllerImpl", 18},
      {"com_kelmorant_agent_InstrumentationCallee", 9},
      {"com_kelmorant_agent_InstrumentationCalleeSimple", 1},
      {"com_kelmorant_agent_LockManager", 5},
      {"com_kelmorant_agent_Sampler", 4},
      {"com_kelmorant_agent_java_Transformer", 3},
      {"com_kelmorant_agent_java_JavaAgentManager", 2},
      {"com_kelmorant_agent_java_VedraskRecorder", 2},
      {"com_kelmorant_agent_probe_AnnotationHandler", 5},
      {"com_kelmorant_agent_util_MessageUtil", 1},
      {"com_kelmorant_core_comm_internal_LoadPerformer", 1},
  };
  std::map<std::string, size_t> actual;
  size_t total = 0;
  for (const auto& [cls, natives] : declaredNativesByClass()) {
    if (!natives.empty()) {
      actual[cls] = natives.size();
      total += natives.size();
    }
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(total, 72u);
}

TEST(StandinNatives, EveryExportedNativeHasAStandIn) {
  const std::set<std::string> declared = declaredNatives();
  for (const std::string& name : exportedNatives()) {
    EXPECT_TRUE(declared.count(name)) << name << " is exported but no stand-in declares it";
  }
}

TEST(StandinNatives, EveryStandInNativeIsExported) {
  const std::set<std::string> exported = exportedNatives();
  for (const std::string& name : declaredNatives()) {
    EXPECT_TRUE(exported.count(name)) << name << " is declared by a stand-in but the library does not export it";
  }
}

}  // namespace
