/*
 * Each test declares a class with hand-made bytes in the simulated VM, loads it, and judges the
 * agent by the hook's result, the captured standard error, the method records or the saved files.
 * ClassLoadHooks runs a table of inputs and configurations, the plain LiveRegistry tests look at
 * single rules, and SavedClasses covers the class files written to disk. The configuration is set
 * before the load, because the decision to rewrite is taken during it. Several switches are global
 * or static, so the tests that turn them on also put them back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ClassBuilder.h"
#include "LiveRegistryFixture.h"
#include "dravencorc/io/ClassFileReader_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/ConstantPoolUtil_dv.h"
#include "shared/AgentSwitches.h"
#include "shared/Instrumenter.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"
#include "shared/StringCopy.h"

// Scripted CLASS_LOAD_HOOK events of the simulated VM through the live class
// part into the class-load driver: which classes come back rewritten, which
// keep the VM's own bytes (the very pointer it passed), and the lines logged.
namespace {

using classbuilder::Bytes;
using classbuilder::ClassBuilder;
using classregtest::LiveRegistry;

// A class of one public static method `run()V` whose code is one return.
std::vector<unsigned char> oneMethodClass(const std::string& name, int accessFlags = 0x0021,
                                          int extraPoolEntries = 0) {
  ClassBuilder builder(name);
  builder.accessFlags = accessFlags;
  // Pads the constant pool with distinct integers, which lets a case choose the pool's size
  // without changing the class otherwise.
  for (int i = 0; i < extraPoolEntries; ++i) builder.integer(i);
  // Flag 0x0200 marks an interface. Its method is public abstract (0x0401) and has no Code
  // attribute, so there is nothing to hook; a class gets a public static method (0x0009) with the
  // single instruction return (0xB1).
  const bool isInterface = (accessFlags & 0x0200) != 0;
  builder.addMethod(isInterface ? 0x0401 : 0x0009, "run", "()V",
                    isInterface ? std::vector<Bytes>{} : std::vector<Bytes>{builder.code(0, 0, Bytes().u1(0xB1))});
  return builder.build();
}

struct HookCase {
  const char* name;
  bool configure;  // dynamic instrumentation with filters set (else the start-up configuration)
  // Read only when configure is true.
  bool setFilters;
  std::function<std::vector<unsigned char>(simvm::SimVm*)> bytes;
  bool rewritten;
  // An empty list is a check too: nothing at all may be printed.
  std::vector<std::string> lines;  // expected on standard error, in order
};

class ClassLoadHooks : public LiveRegistry, public ::testing::WithParamInterface<HookCase> {
 protected:
  void TearDown() override {
    // The flag is global and would otherwise carry over into later tests.
    g_instrumentJre = false;
    LiveRegistry::TearDown();
  }
  void configureDynamic(bool filters) {
    SessionConfig* config = new SessionConfig();
    config->instrumentationType = 1;
    session->setSessionConfig(config);
    if (filters) {
      // An empty exclusive list shuts out no class by name. It is not the same as setting no
      // filters: the table expects demo/Shop unchanged without this call and rewritten with it.
      std::vector<char*> none;
      registry->setFilters(none, false, nullptr, true);
    }
  }
};

TEST_P(ClassLoadHooks, TheDriverRewritesOrLeavesTheBytes) {
  const HookCase& c = GetParam();
  if (c.configure) configureDynamic(c.setFilters);
  simvm::ClassSpec decl;
  decl.name = "demo/Shop";
  decl.superName = "";
  decl.classBytes = c.bytes(vm);
  ASSERT_FALSE(decl.classBytes.empty());
  simvm::SimClass* cls = vm->declareClass(decl);
  ASSERT_NE(cls, nullptr);
  // Capturing covers the load alone, so output from the set-up cannot disturb the comparison.
  testing::internal::CaptureStderr();
  load(cls);
  const std::string output = testing::internal::GetCapturedStderr();
  simvm::SimClass::HookResult hook = cls->hookResult();
  EXPECT_TRUE(hook.posted);
  EXPECT_EQ(c.rewritten, hook.rewritten);
  // For a class left alone the bytes must match in full; it is not enough that the hook reports no
  // rewriting.
  if (!c.rewritten) {
    EXPECT_EQ(decl.classBytes, hook.bytes);
  }
  size_t at = 0;
  for (const std::string& line : c.lines) {
    // The prefix and the newline make this match a complete line. Each search goes on from the
    // previous match, so the lines must appear in the given order, though other lines may stand
    // between them.
    const size_t found = output.find("Kelmorant> " + line + "\n", at);
    EXPECT_NE(std::string::npos, found) << line << " in:\n" << output;
    if (found != std::string::npos) at = found + line.size();
  }
  if (c.lines.empty()) {
    EXPECT_EQ("", output);
  }
  if (hook.rewritten) {
    // The new bytes are a readable class that calls the agent's callee.
    dravencor::ClassFile* cf = dravencor::ClassFileReader::readFromByteArray(
        hook.bytes.data(), static_cast<int>(hook.bytes.size()), nullptr, true, true, nullptr);
    EXPECT_FALSE(cf->getReadError());
    // An index of 0 means that the pool has no such class, as entry 0 of a constant pool is never
    // used.
    EXPECT_NE(0, dravencor::ConstantPoolUtil::getConstantClassInfo(cf, Instrumenter::CALLEE_CLASS));
    cf->freeInstance();
  }
}

// Takes the VM only to fit HookCase::bytes; cases that need no special bytes share it.
std::vector<unsigned char> shop(simvm::SimVm*) { return oneMethodClass("demo/Shop"); }

// The first two cases differ from the third only in configuration. Garbage is reported even before
// the first configuration, so a class is read before the agent looks at whether it should be
// instrumented. For the pool limit, the count is 8 plus the integers: 8 + 65446 = 65454 is
// refused, while 8 + 65442 = 65450 is the largest count that is still taken.
const HookCase CASES[] = {
    {"UnchangedBeforeTheFirstConfiguration", false, false, shop, false, {}},
    {"UnchangedUntilFiltersAreSet", true, false, shop, false, {}},
    {"RewrittenWithDynamicInstrumentation", true, true, shop, true, {}},
    {"InterfacesKeepTheirBytes", true, true,
     [](simvm::SimVm*) { return oneMethodClass("demo/Shop", 0x0601); }, false, {}},
    {"GarbageIsReportedAndKept", true, true,
     [](simvm::SimVm*) { return std::vector<unsigned char>{0xCA, 0xFE, 0x00, 0x01, 0x02}; }, false,
     {"ERROR: class could not be read"}},
    {"GarbageIsReportedAlsoBeforeTheFirstConfiguration", false, false,
     [](simvm::SimVm*) { return std::vector<unsigned char>{0x00, 0x01, 0x02}; }, false,
     {"ERROR: class could not be read"}},
    {"ABrokenMethodBodyIsReportedAndKept", true, true,
     [](simvm::SimVm*) {
       // The attribute claims 40 bytes of code, but after the length field only 5 bytes remain:
       // one instruction and two empty counts.
       ClassBuilder builder("demo/Shop");
       // A Code attribute whose code length runs past the attribute.
       builder.addMethod(0x0009, "run", "()V",
                         {builder.attribute("Code", Bytes().u2(0).u2(0).u4(40).u1(0xB1).u2(0).u2(0))});
       return builder.build();
     },
     false, {"ERROR: class could not be read"}},
    {"ABrokenFieldSeenOnlyWithTheBodyIsReportedAndKept", true, true,
     [](simvm::SimVm*) {
       // The field is a public static final int, whose constant has to be an Integer entry; the
       // index given here is valid but leads to a Utf8 entry.
       ClassBuilder builder("demo/Shop");
       // A constant value naming a Utf8 entry: only the full reading checks it.
       builder.addField(0x0019, "LIMIT", "I", {builder.attribute("ConstantValue", Bytes().u2(builder.utf8("LIMIT")))});
       // The method is well formed, so the field is the only thing that can make the reading fail.
       builder.addMethod(0x0009, "run", "()V", {builder.code(0, 0, Bytes().u1(0xB1))});
       return builder.build();
     },
     false, {"ERROR: class could not be read"}},
    {"APoolOver65450IsRefused", true, true,
     // 4 entries of the builder, 65446 integers and the method's: 65451 and more.
     [](simvm::SimVm*) { return oneMethodClass("demo/Shop", 0x0021, 65446); }, false,
     {"Warning: class demo/Shop could not be instrumented.", "because the constant pool is already too large."}},
    {"APoolOf65450StillTakesTheHooks", true, true,
     [](simvm::SimVm*) {
       // The count is 8 + n: the builder's four entries, n integers, the method's name, descriptor and
       // "Code", plus one.
       return oneMethodClass("demo/Shop", 0x0021, 65450 - 8);
     },
     true, {}},
};

// The case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ClassLoadHooks, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<HookCase>& info) { return info.param.name; });

TEST_F(LiveRegistry, ObjectIsNeverRewritten) {
  // Switched on so that the result does not hinge on JRE classes being left out in general.
  g_instrumentJre = true;
  SessionConfig* config = new SessionConfig();
  config->instrumentationType = 1;
  session->setSessionConfig(config);
  std::vector<char*> none;
  registry->setFilters(none, false, nullptr, true);
  simvm::ClassSpec decl;
  decl.name = "java/lang/Object";
  decl.superName = "";
  // The VM's own bytes for the class are used here, not a class made by the builder.
  decl.classBytes = vm->classFileBytes("java/lang/Object");
  ASSERT_FALSE(decl.classBytes.empty());
  simvm::SimClass* cls = vm->declareClass(decl);
  ASSERT_NE(cls, nullptr);
  load(cls);
  EXPECT_FALSE(cls->hookResult().rewritten);
  // This test does not run under ClassLoadHooks, whose TearDown resets the flag, so it does so
  // itself.
  g_instrumentJre = false;
}

TEST_F(LiveRegistry, ARewrittenMethodIsInstrumentedOnlyOnceItsBytesAreHandedBack) {
  SessionConfig* config = new SessionConfig();
  config->instrumentationType = 1;
  session->setSessionConfig(config);
  std::vector<char*> none;
  registry->setFilters(none, false, nullptr, true);
  simvm::ClassSpec decl;
  decl.name = "demo/Shop";
  decl.superName = "";
  decl.classBytes = oneMethodClass("demo/Shop");
  simvm::SimClass* cls = vm->declareClass(decl);
  ASSERT_NE(cls, nullptr);
  load(cls);
  ASSERT_TRUE(cls->hookResult().rewritten);
  // The numbers are the lengths of the name and the signature. With false as the last argument a
  // missing record is not made but comes back as null, which the check on demo.Full below relies
  // on.
  MethodDesc* record = Instrumenter::getMethodDesc(nullptr, "demo.Shop", "run", 3, "()V", 3, false);
  ASSERT_NE(record, nullptr);
  // The instrumenter alone leaves the state at 0 until it is committed, so 1 shows that the driver
  // has committed after the load.
  EXPECT_EQ(1, record->instrumentationState);

  // A refused class keeps its bytes and gets no records.
  simvm::ClassSpec full;
  full.name = "demo/Full";
  full.superName = "";
  // The pool count is again 65454, over the limit of 65450.
  full.classBytes = oneMethodClass("demo/Full", 0x0021, 65446);
  simvm::SimClass* fullClass = vm->declareClass(full);
  // The refusal prints its warning; it is captured only to keep it out of the test output.
  testing::internal::CaptureStderr();
  load(fullClass);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fullClass->hookResult().rewritten);
  EXPECT_EQ(nullptr, Instrumenter::getMethodDesc(nullptr, "demo.Full", "run", 3, "()V", 3, false));
}

TEST_F(LiveRegistry, VerboseInstrumentationNamesEachDecision) {
  SessionConfig* config = new SessionConfig();
  config->instrumentationType = 1;
  session->setSessionConfig(config);
  std::vector<char*> none;
  registry->setFilters(none, false, nullptr, true);
  LiveClassProfilingHelper::setVerboseInstrumentation(true);
  simvm::ClassSpec decl;
  // The declared name differs from the one in the bytes. The expected message carries the latter,
  // so the agent names the class by what it read.
  decl.name = "demo/Shop";
  decl.superName = "";
  // A % in a class name is text, not a format directive.
  decl.classBytes = oneMethodClass("demo/Sh%sop");
  simvm::SimClass* cls = vm->declareClass(decl);
  ASSERT_NE(cls, nullptr);
  testing::internal::CaptureStderr();
  load(cls);
  const std::string output = testing::internal::GetCapturedStderr();
  // Switched off before the comparison, so a mismatch cannot leave the static switch on.
  LiveClassProfilingHelper::setVerboseInstrumentation(false);
  EXPECT_EQ("Kelmorant> INSTR: demo/Sh%sop \n", output);
}

class SavedClasses : public LiveRegistry {
 protected:
  // Removes the directory while its path is still at hand, and only then turns saving off. The
  // error_code form of remove_all does not throw, so the base class's TearDown is still reached.
  void TearDown() override {
    if (LiveClassProfilingHelper::debugInstrClassDir != nullptr) {
      std::error_code error;
      std::filesystem::remove_all(LiveClassProfilingHelper::debugInstrClassDir, error);
    }
    LiveClassProfilingHelper::setSaveInstrumentedClasses(false, false);
    LiveRegistry::TearDown();
  }
  simvm::SimClass* loadClass(const std::string& name, int accessFlags) {
    simvm::ClassSpec decl;
    decl.name = name;
    decl.superName = "";
    decl.classBytes = oneMethodClass(name, accessFlags);
    simvm::SimClass* cls = vm->declareClass(decl);
    EXPECT_NE(cls, nullptr);
    load(cls);
    return cls;
  }
  // A file that cannot be opened gives an empty vector, which is how a test checks that nothing
  // was saved. The directory has to exist by then, since a null path cannot be made into a
  // std::string.
  std::vector<unsigned char> saved(const std::string& file) {
    std::vector<unsigned char> bytes;
    const std::string path = std::string(LiveClassProfilingHelper::debugInstrClassDir) + "/" + file;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return bytes;
    int c;
    while ((c = std::fgetc(in)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
    return bytes;
  }
  void configureDynamic() {
    SessionConfig* config = new SessionConfig();
    config->instrumentationType = 1;
    session->setSessionConfig(config);
    std::vector<char*> none;
    registry->setFilters(none, false, nullptr, true);
  }
};

TEST_F(SavedClasses, ChangedClassesAreSavedBeforeAndAfterInAPrivateDirectory) {
  // The first switch turns saving on, the second extends it to classes that were not changed.
  LiveClassProfilingHelper::setSaveInstrumentedClasses(true, false);
  configureDynamic();
  simvm::SimClass* shop = loadClass("demo/Shop", 0x0021);
  ASSERT_TRUE(shop->hookResult().rewritten);
  // Flags 0x0601 make it a public abstract interface, which passes through unchanged.
  loadClass("demo/Api", 0x0601);
  ASSERT_NE(LiveClassProfilingHelper::debugInstrClassDir, nullptr);
  struct stat info;
  ASSERT_EQ(0, stat(LiveClassProfilingHelper::debugInstrClassDir, &info));
  // The directory is open to its owner only.
  EXPECT_EQ(0700u, info.st_mode & 0777u);
  // The temp-file helper keeps five characters of a prefix, as tempnam does.
  EXPECT_EQ(0u, std::filesystem::path(LiveClassProfilingHelper::debugInstrClassDir).filename().string().rfind("km_cl", 0));
  // The ".orig" file holds the bytes as loaded, the other one those handed back. The slash of the
  // class name becomes a dot, so no subdirectories are needed.
  EXPECT_EQ(shop->decl().classBytes, saved("demo.Shop.orig.class"));
  EXPECT_EQ(shop->hookResult().bytes, saved("demo.Shop.class"));
  // The unchanged interface is not saved.
  EXPECT_TRUE(saved("demo.Api.orig.class").empty());
}

TEST_F(SavedClasses, WithAllClassesEveryClassIsSavedAsLoaded) {
  // No instrumentation is configured here: saving all classes does not depend on it.
  LiveClassProfilingHelper::setSaveInstrumentedClasses(true, true);
  testing::internal::CaptureStderr();
  simvm::SimClass* api = loadClass("demo/Api", 0x0601);
  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, output.find("Kelmorant> writing demo/Api\n")) << output;
  EXPECT_EQ(api->decl().classBytes, saved("demo.Api.orig.class"));
}

TEST_F(SavedClasses, AFileInTheWayIsNotWrittenThrough) {
  LiveClassProfilingHelper::setSaveInstrumentedClasses(true, true);
  loadClass("demo/Api", 0x0601);
  ASSERT_NE(LiveClassProfilingHelper::debugInstrClassDir, nullptr);
  // The same name again: the file exists, the class still loads unchanged.
  testing::internal::CaptureStderr();
  simvm::ClassSpec decl;
  // A second name lets the VM declare another class, while the bytes still say demo/Api. The file
  // name follows the bytes, so both loads aim at demo.Api.orig.class.
  decl.name = "demo/Api2";
  decl.superName = "";
  decl.classBytes = oneMethodClass("demo/Api", 0x0601);
  simvm::SimClass* again = vm->declareClass(decl);
  load(again);
  const std::string output = testing::internal::GetCapturedStderr();
  // The second save is refused and reported instead of replacing the first file.
  EXPECT_NE(std::string::npos, output.find("can not be written")) << output;
  EXPECT_FALSE(again->hookResult().rewritten);
}

TEST_F(LiveRegistry, AHardFilteredJspPageIsHookedInItsServiceMethodOnly) {
  SessionConfig* config = new SessionConfig();
  config->instrumentationType = 1;
  session->setSessionConfig(config);
  std::vector<char*> none;
  registry->setFilters(none, false, nullptr, true);
  ClassBuilder builder("java/jsp/Page");
  // Three locals: the object itself and the two parameters.
  builder.addMethod(0x0001, "_jspService",
                    "(Ljavax/servlet/http/HttpServletRequest;Ljavax/servlet/http/HttpServletResponse;)V",
                    {builder.code(0, 3, Bytes().u1(0xB1))});
  builder.addMethod(0x0001, "other", "()V", {builder.code(0, 1, Bytes().u1(0xB1))});
  simvm::ClassSpec decl;
  decl.name = "java/jsp/Page";
  decl.superName = "";
  decl.classBytes = builder.build();
  simvm::SimClass* cls = vm->declareClass(decl);
  ASSERT_NE(cls, nullptr);
  load(cls);
  EXPECT_TRUE(cls->hookResult().rewritten);
  MethodDesc* service = Instrumenter::getMethodDesc(
      nullptr, "java.jsp.Page", "_jspService", 11,
      "(Ljavax/servlet/http/HttpServletRequest;Ljavax/servlet/http/HttpServletResponse;)V", 82, false);
  ASSERT_NE(service, nullptr);
  // The state is 2 for this method, where a method of an ordinarily instrumented class gets 1.
  EXPECT_EQ(2, service->instrumentationState);
  // A method that got no hooks has no record, although its class was rewritten.
  EXPECT_EQ(nullptr, Instrumenter::getMethodDesc(nullptr, "java.jsp.Page", "other", 5, "()V", 3, false));
}

}  // namespace
