// Snapshots end to end: the built library in the simulated VM, started
// through JVM_OnLoad (or by its Java half), asked by the test front end over
// TCP on 127.0.0.1. The streams and files the agent writes are checked by
// the test front end's reader, written from the format tables, and by zlib
// and gzip; saved files are loaded back through the stand-in LoadPerformer
// and served to a front end, whole or damaged. The agent keeps process-wide
// state, so each test case is a process of its own (ctest runs each case
// alone).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "AgentInVmTest.h"
#include "SnapshotMutations.h"
#include "StandInCalls.h"
#include "StreamBuilder.h"
#include "ViewsInOneForm.h"
#include "frontend/Client.h"
#include "frontend/Snapshot.h"
#include "frontend/Wire.h"
#include "frontend/answers/Descriptions.h"
#include "frontend/answers/LoadData.h"
#include "frontend/answers/SaveSnapshot.h"
#include "frontend/answers/StateAnswer.h"
#include "frontend/answers/ThreadDescriptions.h"
#include "standins/Jvm.h"
#include "standins/StandIns.h"

namespace snapshottest {
namespace {

using namespace agentcoretest;
using frontend::Snapshot;

const char* const kConfiguration =
    "<config><session id=\"7\" instrumentationType=\"3\" samplingFrequency=\"20\"/></config>";
const int kDamaged = -1003;
const long long kVmIdentifier = 4711;

std::vector<int> order(std::initializer_list<int> indexes) { return indexes; }

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

class SnapshotEndToEnd : public AgentInVmTest {
 protected:
  void SetUp() override {
    tmpDir = makeTempDir("snapshots");
    ASSERT_FALSE(tmpDir.empty());
    setenv("TMPDIR", tmpDir.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(createAgent());
    env = agent.env();
    standins::reset(env);
    agent.setVmIdentifier(kVmIdentifier);
  }

  // The JVMPI start-up on a port of its own, held at JVM_INIT_DONE for the
  // front end, with the Java half's communication thread.
  void startAgent(const std::string& options = "") {
    ASSERT_NO_FATAL_FAILURE(startListening(options.empty() ? "" : "," + options));
    worker = &agent.vm().startThread({"worker"});
  }

  void configure(frontend::Client& client) { applyConfiguration(client, kConfiguration); }

  void loadShop() {
    simvm::ClassSpec decl;
    decl.name = "demo/Shop";
    decl.superName = "";
    decl.methods = {{"serve", "(I)V", 10, 20}, {"<init>", "()V", 3, 4}};
    decl.staticFields = {{"count", "J"}};
    std::string error;
    simvm::SimClass* shop = agent.vm().declareClass(decl, &error);
    ASSERT_NE(shop, nullptr) << error;
    worker->run([shop](simvm::SimThread& self) { self.loadClass(*shop); });
  }

  // A front end that connected, configured the agent and saw a class load.
  void startConfigured(frontend::Client& client, const std::string& options = "") {
    startAgent(options);
    connect(client, port);
    configure(client);
    loadShop();
  }

  frontend::SaveSnapshotAnswer command32(frontend::Client& client, bool byPath, frontend::Reply* reply = nullptr) {
    auto answer = client.ask<frontend::SaveSnapshotAnswer>(frontend::SaveSnapshotAnswer::request(byPath), reply);
    EXPECT_TRUE(answer) << client.error();
    return answer ? *answer : frontend::SaveSnapshotAnswer();
  }

  Snapshot parsed(const Bytes& stream) {
    std::string error;
    std::optional<Snapshot> snapshot = Snapshot::parse(stream, error);
    EXPECT_TRUE(snapshot) << error;
    if (!snapshot) return Snapshot();
    EXPECT_TRUE(snapshot->verify(error)) << error;
    return *snapshot;
  }

  // ControllerImpl.saveSnapshot0 on a VM thread.
  void saveOnWorker(const std::string& path) {
    worker->run([path](simvm::SimThread& self) { saveSnapshot(self.env(), path); });
  }

  // What the snapshot writer asked of the Java half (other threads of the
  // agent call the Java half as well).
  std::vector<std::string> annotationHandlerCalls() {
    std::vector<std::string> mine;
    for (const std::string& call : standins::calls(env)) {
      if (call.rfind("AnnotationHandler.", 0) == 0) mine.push_back(call);
    }
    return mine;
  }

  // The Java part's file the latest AnnotationHandler.startSave was handed.
  std::string javaPartFile() {
    const std::vector<std::string> all = standins::calls(env);
    for (int i = static_cast<int>(all.size()) - 1; i >= 0; --i) {
      if (all[static_cast<size_t>(i)].rfind("AnnotationHandler.startSave(", 0) != 0) continue;
      const std::vector<uint8_t> name = standins::byteArgument(env, i, 0);
      return std::string(name.begin(), std::find(name.begin(), name.end(), 0));
    }
    return std::string();
  }

  // The names of the kms files the agent left in the temporary directory.
  std::vector<std::string> tempSnapshots() {
    std::vector<std::string> names;
    for (const std::string& name : listDir(tmpDir)) {
      if (name.rfind("kms", 0) == 0) names.push_back(name);
    }
    return names;
  }

  // LoadPerformer.loadSnapshot on a thread of its own, serving a front end
  // on a new port.
  struct Loading {
    int port = 0;
    simvm::Ticket done;
    std::shared_ptr<std::atomic<int>> result = std::make_shared<std::atomic<int>>(-1);
  };
  Loading startLoading(const std::string& path, int mask, const std::string* heapDump = nullptr) {
    if (loaderThread == nullptr) loaderThread = &agent.vm().startThread({"loader"});
    Loading loading;
    loading.port = freePort();
    const int at = loading.port;
    auto result = loading.result;
    const std::string dump = heapDump != nullptr ? *heapDump : std::string();
    const bool withDump = heapDump != nullptr;
    loading.done = loaderThread->post([=](simvm::SimThread& self) {
      *result = loadSnapshot(self.env(), path, at, mask, withDump ? &dump : nullptr);
    });
    return loading;
  }

  frontend::LoadDataAnswer loadData(frontend::Client& client) {
    auto reply = client.request(frontend::LoadDataAnswer::kCommand);
    EXPECT_TRUE(reply) << client.error();
    if (!reply) return frontend::LoadDataAnswer();
    auto answer = frontend::LoadDataAnswer::parse(reply->body);
    EXPECT_TRUE(answer);
    return answer ? *answer : frontend::LoadDataAnswer();
  }

  // The agent started with full instrumentation and CPU recording switched
  // on and off around nested calls and a recursion on the worker, which is
  // idle afterwards: no frame stays open.
  void recordShopCalls(frontend::Client& live) {
    ASSERT_NO_FATAL_FAILURE(startAgent());
    connect(live, port);
    applyConfiguration(live, "<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\"/></config>");
    simvm::ClassSpec decl;
    decl.name = "demo/Shop";
    decl.superName = "";
    decl.methods = {{"serve", "(I)V", 10, 20}, {"pack", "()V", 3, 4}, {"ship", "()V", 5, 6}};
    std::string error;
    simvm::SimClass* shop = agent.vm().declareClass(decl, &error);
    ASSERT_NE(shop, nullptr) << error;
    worker->run([shop](simvm::SimThread& self) { self.loadClass(*shop); });
    ASSERT_TRUE(live.request(38, frontend::WireWriter().u1(1).u4(0).bytes())) << live.error();
    worker->run([shop](simvm::SimThread& self) {
      for (int round = 0; round < 3; ++round) {
        self.enter(*shop->method("serve"));
        self.enter(*shop->method("pack"));
        self.enter(*shop->method("pack"));
        self.exit();
        self.exit();
        self.enter(*shop->method("ship"));
        self.exit();
        self.exit();
      }
    });
    ASSERT_TRUE(live.request(38, frontend::WireWriter().u1(0).u4(0).bytes())) << live.error();
  }

  JNIEnv* env = nullptr;
  std::string tmpDir;
  simvm::SimThread* worker = nullptr;
  simvm::SimThread* loaderThread = nullptr;
};

TEST_F(SnapshotEndToEnd, TheStreamOfCommand32FollowsTheFormatTables) {
  frontend::Client client;
  startConfigured(client);
  worker->run([](simvm::SimThread& self) { addBookmark(self.env(), "release 1.0"); });
  frontend::Reply reply;
  const frontend::SaveSnapshotAnswer answer = command32(client, false, &reply);
  ASSERT_EQ(answer.status, 1u);
  const Snapshot s = parsed(answer.stream);
  const frontend::SnapshotHeader& h = s.header;
  EXPECT_EQ(h.magic, 0xCAFED00Du);
  EXPECT_EQ(h.version, 37u);
  EXPECT_EQ(h.flag1, 1);
  EXPECT_EQ(h.info1, "");
  EXPECT_EQ(h.info2, "1.4");
  EXPECT_EQ(h.idWidth, 8u);
  EXPECT_EQ(h.vmStartTime, reply.header.vmStartTime);
  // The reply header goes out before the snapshot is built.
  EXPECT_GE(h.snapshotTime, reply.header.currentTime);
  EXPECT_LT(h.snapshotTime, reply.header.currentTime + 60000000);
  EXPECT_EQ(h.collectionMethod, 3u);
  EXPECT_EQ(h.arrayAllocations, 1);
  EXPECT_LE(std::abs(h.saveTime - static_cast<int64_t>(time(nullptr))), 60);
  EXPECT_EQ(h.vmIdentifier, kVmIdentifier);
  // "1.4" makes the header 80 bytes; the table of 140 follows.
  EXPECT_EQ(h.length, 80u);
  EXPECT_EQ(s.sections[s.streamOrder()[0]].offset, 220);
  EXPECT_EQ(s.streamOrder(), order({1, 2, 3, 0, 4, 5, 6}));
  EXPECT_EQ(s.streamLength, answer.stream.size());
  for (int i = 0; i < Snapshot::kSections; ++i) {
    const frontend::SnapshotSection& section = s.sections[i];
    const uint8_t* at = answer.stream.data() + section.offset;
    EXPECT_EQ(Bytes(at, at + 4), (Bytes{0xCA, 0xFE, 0xD0, 0x0D})) << i;
    EXPECT_EQ(zlibCrc(at + 4, static_cast<size_t>(section.length)), section.crc) << i;
  }
  // No heap dump waits: an empty body, opened by the magic all the same.
  EXPECT_EQ(s.sections[4].length, 0);
  EXPECT_EQ(s.sections[4].crc, 0u);
  EXPECT_EQ(s.body(6), StreamBuilder::emptyJavaPart());
  // The telemetry section carries the bookmarks, and keeps them for the
  // front end.
  Bytes telemetry = s.body(5);
  frontend::BufferSource telemetrySource(telemetry);
  frontend::WireReader telemetryIn(telemetrySource);
  EXPECT_EQ(telemetryIn.u4(), 0u);  // descriptions
  EXPECT_EQ(telemetryIn.u4(), 0u);  // rows
  EXPECT_EQ(telemetryIn.u4(), 0u);  // custom columns
  auto bookmarks = frontend::readBookmarks(telemetryIn);
  ASSERT_TRUE(bookmarks);
  ASSERT_EQ(bookmarks->size(), 1u);
  EXPECT_EQ((*bookmarks)[0].text, "release 1.0");
  EXPECT_EQ(telemetrySource.remaining(), 0u);
  EXPECT_EQ(parsed(command32(client, false).stream).body(5), telemetry);
  // The class section starts with the class descriptions.
  Bytes classes = s.body(0);
  frontend::BufferSource source(classes);
  frontend::WireReader in(source);
  auto described = frontend::readClassDescriptions(in);
  ASSERT_TRUE(described);
  std::vector<std::string> names;
  for (const auto& c : *described) names.push_back(c.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "demo.Shop"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "_kelmorant_cumul_class"), names.end());
  // The temporary file of the build is gone.
  EXPECT_TRUE(tempSnapshots().empty());
}

TEST_F(SnapshotEndToEnd, ByPathTheFrontEndGetsTheNameOfAFileItCanRead) {
  frontend::Client client;
  startConfigured(client);
  const frontend::SaveSnapshotAnswer answer = command32(client, true);
  ASSERT_EQ(answer.status, 2u);
  EXPECT_FALSE(answer.keepTempSnapshots);
  EXPECT_EQ(answer.path.rfind(tmpDir + "/kms", 0), 0u) << answer.path;
  struct stat info;
  ASSERT_EQ(stat(answer.path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  const Snapshot s = parsed(readPlain(answer.path));
  EXPECT_EQ(s.streamOrder(), order({1, 2, 3, 0, 4, 5, 6}));
  EXPECT_EQ(s.streamLength, static_cast<size_t>(info.st_size));
  EXPECT_EQ(tempSnapshots().size(), 1u);
}

// The files the agent hands to the front end by name: the by-path snapshot
// and the state answer's file. Each is a new file of its own (made in one
// step, not an existing one opened) and ends with mode 0644 whatever the
// umask would give a plain create.
class FrontEndFileMode : public SnapshotEndToEnd, public ::testing::WithParamInterface<mode_t> {
 protected:
  void SetUp() override {
    previousUmask = umask(GetParam());
    SnapshotEndToEnd::SetUp();
  }
  void TearDown() override {
    SnapshotEndToEnd::TearDown();
    umask(previousUmask);
  }

  void expectNewFileWithMode0644(const std::string& path, const std::set<std::string>& before) {
    SCOPED_TRACE(path);
    ASSERT_EQ(path.rfind(tmpDir + "/kms", 0), 0u);
    EXPECT_EQ(before.count(path.substr(tmpDir.size() + 1)), 0u) << "an existing file was reused";
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0644u);
  }

  mode_t previousUmask = 0;
};

TEST_P(FrontEndFileMode, BothFilesTheFrontEndIsNamedAreNewAndEndWithMode0644) {
  frontend::Client client;
  startConfigured(client);
  const std::vector<std::string> listed = tempSnapshots();
  const std::set<std::string> before(listed.begin(), listed.end());
  const frontend::SaveSnapshotAnswer byPath = command32(client, true);
  ASSERT_EQ(byPath.status, 2u);
  auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(true));
  ASSERT_TRUE(state) << client.error();
  EXPECT_NE(state->tempFile, byPath.path);
  expectNewFileWithMode0644(byPath.path, before);
  expectNewFileWithMode0644(state->tempFile, before);
  EXPECT_EQ(parsed(readPlain(byPath.path)).streamOrder(), order({1, 2, 3, 0, 4, 5, 6}));
}

INSTANTIATE_TEST_SUITE_P(Umasks, FrontEndFileMode, ::testing::Values(mode_t{0}, mode_t{022}, mode_t{077}),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Umask%03o", static_cast<unsigned>(info.param));
                           return std::string(name);
                         });

TEST_F(SnapshotEndToEnd, KeptTemporarySnapshotsStayAndAreNamed) {
  frontend::Client client;
  startConfigured(client, "keep-temp-snapshots");
  const frontend::SaveSnapshotAnswer answer = command32(client, false);
  ASSERT_EQ(answer.status, 1u);
  const std::vector<std::string> kept = tempSnapshots();
  ASSERT_EQ(kept.size(), 1u);
  const std::string path = tmpDir + "/" + kept[0];
  EXPECT_EQ(log.count("Keeping temp snapshot " + path), 1) << log.text();
  EXPECT_EQ(readPlain(path), answer.stream);
  const frontend::SaveSnapshotAnswer byPath = command32(client, true);
  EXPECT_EQ(byPath.status, 2u);
  EXPECT_TRUE(byPath.keepTempSnapshots);
}

TEST_F(SnapshotEndToEnd, ASavedFilePassesGzipAndEndsWithTheConfigurationAndTheSeconds) {
  frontend::Client client;
  startConfigured(client);
  standins::setAnswerBytes(env, "AnnotationHandler.finishSave.file", textBytes("JAVA-PART"));
  standins::clearCalls(env);
  const std::string path = tmpDir + "/saved.kms";
  ASSERT_TRUE(writePlain(path, textBytes("an older file of that name")));
  saveOnWorker(path);
  EXPECT_EQ(log.count("Saving snapshot " + path + " ..."), 1) << log.text();
  EXPECT_EQ(log.count("Done."), 1);
  EXPECT_TRUE(gzipTestPasses(path));
  std::string error;
  std::optional<Snapshot> s = frontend::readSnapshotFile(path, error);
  ASSERT_TRUE(s) << error;
  ASSERT_TRUE(s->verify(error)) << error;
  EXPECT_EQ(s->streamOrder(), order({1, 2, 3, 0, 4, 5, 6}));
  EXPECT_EQ(s->body(6), textBytes("JAVA-PART"));
  auto tail = frontend::SavedSnapshotTail::parse(s->tail());
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->marker, 1);
  EXPECT_EQ(tail->configuration.sessionId, 7);
  EXPECT_EQ(tail->configuration.xml, kConfiguration);
  EXPECT_LT(tail->seconds, 60u);
  // The Java half's part: started with the file's name, payloads saved,
  // finished; its temporary file is gone again.
  const std::vector<std::string> calls = annotationHandlerCalls();
  ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0].rfind("AnnotationHandler.startSave(byte[", 0), 0u) << calls[0];
  EXPECT_NE(calls[0].find("],false,null)"), std::string::npos) << calls[0];
  EXPECT_EQ(calls[1], "AnnotationHandler.savePayloads(true)");
  EXPECT_EQ(calls[2], "AnnotationHandler.finishSave()");
  EXPECT_TRUE(tempSnapshots().empty());
}

TEST_F(SnapshotEndToEnd, SavesThatCannotSucceedAreRefusedAndLeaveNoFile) {
  startAgent();
  const std::string early = tmpDir + "/early.kms";
  saveOnWorker(early);
  EXPECT_EQ(log.count("Could not save snapshot. Session is not yet configured."), 1) << log.text();
  struct stat info;
  EXPECT_NE(stat(early.c_str(), &info), 0);
  frontend::Client client;
  connect(client, port);
  configure(client);
  const std::string nowhere = tmpDir + "/no/such/directory/snapshot.kms";
  saveOnWorker(nowhere);
  EXPECT_EQ(log.count("error"), 1) << log.text();
  EXPECT_EQ(log.count("Could not save snapshot " + nowhere + "."), 1);
  EXPECT_EQ(log.count("Done."), 0);
  EXPECT_TRUE(tempSnapshots().empty());
}

TEST_F(SnapshotEndToEnd, AJavaPartThatCannotBeOpenedIsWrittenEmptyAndItsPlaceCleared) {
  frontend::Client client;
  startConfigured(client);
  standins::setAnswerBytes(env, "AnnotationHandler.finishSave.file", textBytes("JAVA-PART"));
  standins::setAnswerBool(env, "AnnotationHandler.finishSave.directory", true);
  standins::clearCalls(env);
  const frontend::SaveSnapshotAnswer answer = command32(client, false);
  ASSERT_EQ(answer.status, 1u);
  EXPECT_EQ(log.count("ERROR: Could not open annotation temp file."), 1) << log.text();
  // The Java half answered that it saved, but left a directory where its
  // file should be: section 6 holds the empty Java part all the same.
  const Snapshot s = parsed(answer.stream);
  EXPECT_EQ(s.body(6), StreamBuilder::emptyJavaPart());
  EXPECT_EQ(s.streamOrder(), order({1, 2, 3, 0, 4, 5, 6}));
  const std::string place = javaPartFile();
  ASSERT_EQ(place.rfind(tmpDir + "/kms", 0), 0u) << place;
  struct stat info;
  EXPECT_NE(stat(place.c_str(), &info), 0) << place << " is still there";
  EXPECT_TRUE(tempSnapshots().empty());
  // The next snapshot on the same connection has its Java part again.
  standins::setAnswerBool(env, "AnnotationHandler.finishSave.directory", false);
  const frontend::SaveSnapshotAnswer next = command32(client, false);
  ASSERT_EQ(next.status, 1u);
  EXPECT_EQ(parsed(next.stream).body(6), textBytes("JAVA-PART"));
  EXPECT_EQ(log.count("ERROR: Could not open annotation temp file."), 1);
}

TEST_F(SnapshotEndToEnd, ASavedFileLoadsThroughTheLoaderAndIsServedToAFrontEnd) {
  frontend::Client live;
  startConfigured(live);
  auto liveDescriptions = live.ask<frontend::DescriptionsAnswer>(frontend::DescriptionsAnswer::request());
  ASSERT_TRUE(liveDescriptions) << live.error();
  standins::setAnswerBytes(env, "AnnotationHandler.finishSave.file", textBytes("JAVA-PART"));
  const std::string path = tmpDir + "/saved.kms";
  saveOnWorker(path);
  std::string error;
  std::optional<Snapshot> file = frontend::readSnapshotFile(path, error);
  ASSERT_TRUE(file) << error;

  Loading loading = startLoading(path, 2);
  frontend::Client client;
  connect(client, loading.port);
  auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false));
  ASSERT_TRUE(state) << client.error();
  EXPECT_EQ(state->headerFlag1, 1);
  EXPECT_EQ(state->info2, "1.4");
  EXPECT_EQ(state->snapshotTime, file->header.snapshotTime);
  EXPECT_EQ(state->saveTime, file->header.saveTime);
  EXPECT_EQ(state->vmStartTimeSeconds, file->header.vmStartTimeSeconds);
  EXPECT_EQ(state->collectionMethod, 3u);
  EXPECT_TRUE(state->arrayAllocations);
  EXPECT_EQ(state->vmIdentifier, kVmIdentifier);

  auto loaded = client.ask<frontend::DescriptionsAnswer>(frontend::DescriptionsAnswer::request());
  ASSERT_TRUE(loaded) << client.error();
  ASSERT_EQ(loaded->classes.size(), liveDescriptions->classes.size() + 0);
  frontend::LoadDataAnswer data = loadData(client);
  EXPECT_EQ(data.result, 37);
  EXPECT_FALSE(data.failed);
  EXPECT_EQ(data.idWidth, 8u);
  // Every class and method of the file maps from its identity in the agent
  // that saved it to the record the loader rebuilt.
  for (const frontend::ClassDescription& old : liveDescriptions->classes) {
    const auto rebuilt = std::find_if(loaded->classes.begin(), loaded->classes.end(),
                                      [&](const frontend::ClassDescription& c) { return c.name == old.name; });
    ASSERT_NE(rebuilt, loaded->classes.end()) << old.name;
    EXPECT_EQ(data.translate(old.id), rebuilt->id) << old.name;
  }
  for (const frontend::MethodDescription& old : liveDescriptions->methods) {
    const auto rebuilt = std::find_if(loaded->methods.begin(), loaded->methods.end(),
                                      [&](const frontend::MethodDescription& m) { return m.name == old.name; });
    ASSERT_NE(rebuilt, loaded->methods.end()) << old.name;
    EXPECT_EQ(data.translate(old.id), rebuilt->id) << old.name;
  }
  // The file's threads: each old identity maps to a loaded record.
  EXPECT_FALSE(data.threads.empty());
  ASSERT_TRUE(data.restSaved);
  EXPECT_EQ(data.restFile.rfind(tmpDir + "/kmv", 0), 0u) << data.restFile;
  Bytes rest = textBytes("JAVA-PART");
  const Bytes tail = file->tail();
  rest.insert(rest.end(), tail.begin(), tail.end());
  EXPECT_EQ(readPlain(data.restFile), rest);
  // Everything was described by command 60 already.
  EXPECT_TRUE(data.methods.empty());
  EXPECT_TRUE(data.classes.empty());
  EXPECT_EQ(data.zero, 0u);
  frontend::BufferSource tailSource(data.threadDescriptions);
  frontend::WireReader tailIn(tailSource);
  auto threads = frontend::ThreadDescriptionsAnswer::read(tailIn);
  ASSERT_TRUE(threads);
  // The loaded threads are described under the identities the translations
  // name: both old ones, the recorder's and the description's, lead there.
  EXPECT_FALSE(threads->threads.empty());
  for (const frontend::ThreadDescription& thread : threads->threads) {
    const auto translated =
        std::count_if(data.threads.begin(), data.threads.end(),
                      [&](const frontend::IdentityTranslation& t) { return t.newId == thread.id; });
    EXPECT_EQ(translated, 2) << thread.name;
  }
  EXPECT_EQ(tailSource.remaining(), 0u);

  // The file is done with: a second load-data answer is the failed form;
  // the loaded snapshot is still saved again, as a whole stream.
  frontend::LoadDataAnswer again = loadData(client);
  EXPECT_EQ(again.result, 37);
  EXPECT_TRUE(again.failed);
  auto save = client.ask<frontend::SaveSnapshotAnswer>(frontend::SaveSnapshotAnswer::request(false));
  ASSERT_TRUE(save) << client.error();
  EXPECT_EQ(save->status, 1u);
  EXPECT_TRUE(parsed(save->stream).cpuSection()) << "the CPU section saved again decodes whole";
  EXPECT_TRUE(client.close());
  ASSERT_TRUE(loading.done.wait(simvm::Millis(20000)));
  EXPECT_EQ(*loading.result, 1);
}

// The built library's loaded snapshot against its live agent, every view
// compared in one form (ViewsInOneForm.h); the scripted calls, contention
// and the rest of the script are in tests/cpu's live_loaded_views_vm_test,
// whose agent is linked in and runs on the test's clock.
TEST_F(SnapshotEndToEnd, ALoadedSnapshotAnswersTheCpuViewsAsTheLiveAgentDid) {
  frontend::Client live;
  ASSERT_NO_FATAL_FAILURE(recordShopCalls(live));

  // Everything the live front end was described before the compared views.
  std::set<std::string> describedBefore;
  auto descriptions = live.ask<frontend::DescriptionsAnswer>(frontend::DescriptionsAnswer::request());
  ASSERT_TRUE(descriptions) << live.error();
  for (const auto& m : descriptions->methods) describedBefore.insert("method " + m.name + m.signature);
  for (const auto& c : descriptions->classes) describedBefore.insert("class " + c.name);
  const std::string path = tmpDir + "/recorded.kms";
  saveOnWorker(path);
  // Asked of the live agent before the loader's thread exists.
  const AskedViews liveViews = askEveryView(live, sameIds(), 0, {});

  Loading loading = startLoading(path, 2);
  frontend::Client client;
  connect(client, loading.port);
  frontend::LoadDataAnswer data = loadData(client);
  EXPECT_EQ(data.result, 37);
  const AskedViews loadedViews = askEveryView(client, translation(data), 0, {});
  ViewsInOneForm liveForm = liveViews.inOneForm(translation(data));
  liveForm.described.insert(describedBefore.begin(), describedBefore.end());
  ViewsInOneForm loadedForm = loadedViews.inOneForm(sameIds());
  for (const auto& m : data.methods) loadedForm.described.insert("method " + m.name + m.signature);
  for (const auto& c : data.classes) loadedForm.described.insert("class " + c.name);
  EXPECT_EQ(differences(liveForm, loadedForm), "");
  // The recorded tree is there to compare: a tree, and hot spots.
  EXPECT_EQ(loadedForm.answers["41 whole tree"].at(0), 1);
  EXPECT_GT(loadedForm.answers["42 sorted"].size(), 20u);
  EXPECT_TRUE(client.close());
  EXPECT_TRUE(loading.done.wait(simvm::Millis(60000)));
}

// A section tree in one form for both files: identities through `id`,
// children sorted (trees read back from a stream reverse their siblings).
template <class Translate>
std::string canonicalSectionTree(const frontend::SectionTreeNode& node, Translate id) {
  std::string text = std::to_string(id(node.method)) + ":" + std::to_string(node.line) +
                     " t=" + std::to_string(node.time) + " n=" + std::to_string(node.count);
  if (node.monitor) {
    text += " m=" + std::to_string(node.monitor->blockingCount) + "/" + std::to_string(node.monitor->blockingTime) +
            "/" + std::to_string(node.monitor->waitingCount) + "/" + std::to_string(node.monitor->waitingTime) +
            "/" + std::to_string(node.monitor->netIoCount) + "/" + std::to_string(node.monitor->netIoTime) +
            "/" + std::to_string(node.monitor->annotationId);
  }
  std::vector<std::string> children;
  for (const frontend::SectionTreeNode& child : node.children) children.push_back(canonicalSectionTree(child, id));
  std::sort(children.begin(), children.end());
  text += " [";
  for (const std::string& child : children) text += child + ",";
  return text + "]";
}

// A thread record without its identities, but for the methods', which go
// through `id`.
template <class Translate>
std::string canonicalThreadRecord(const frontend::SectionThreadRecord& t, Translate id) {
  const frontend::ThreadDescription& d = t.description;
  std::string text = d.name + "/" + d.group + "/" + d.parent + " java " + std::to_string(d.javaId) + " " +
                     std::to_string(d.startTime) + ".." + std::to_string(d.endTime) + " cpu " +
                     std::to_string(d.lastCpuTime) + " statuses";
  for (const frontend::ThreadStatusChange& c : d.statusChanges) {
    text += " " + std::to_string(c.status) + "@" + std::to_string(c.time);
  }
  text += " created at";
  for (const frontend::PathStep& step : d.creationStack) text += " " + std::to_string(id(step.method));
  text += "\ntree " + canonicalSectionTree(t.callTree, id);
  text += "\nannotations " + (t.annotationTree ? canonicalSectionTree(*t.annotationTree, id) : std::string("none"));
  text += "\ncleared " + std::to_string(t.cleared) + " ignored " + std::to_string(t.ignored) + " cpu " +
          std::to_string(t.lastCpuTime) + " totals " + std::to_string(t.totals.blockingCount) + "/" +
          std::to_string(t.totals.blockingTime) + "/" + std::to_string(t.totals.waitingCount) + "/" +
          std::to_string(t.totals.waitingTime) + "/" + std::to_string(t.totals.netIoCount) + "/" +
          std::to_string(t.totals.netIoTime);
  for (const frontend::SectionStackTrace& dump : t.dumps) {
    text += "\ndump " + std::to_string(dump.time);
    for (const frontend::PathStep& frame : dump.frames) {
      text += " " + std::to_string(id(frame.method)) + ":" + std::to_string(frame.line);
    }
  }
  return text;
}

// Saved again by the session that serves it, a loaded snapshot's CPU
// section holds the same records: the trees come from the swap file, each
// record names itself in its first field, and the identities of the
// original map to the new ones through command 33's translations.
TEST_F(SnapshotEndToEnd, ALoadedSnapshotSavedAgainHoldsTheSameCpuRecords) {
  frontend::Client live;
  ASSERT_NO_FATAL_FAILURE(recordShopCalls(live));
  const std::string path = tmpDir + "/recorded.kms";
  saveOnWorker(path);
  std::string error;
  std::optional<Snapshot> original = frontend::readSnapshotFile(path, error);
  ASSERT_TRUE(original) << error;
  std::optional<frontend::CpuSectionRecord> before = original->cpuSection();
  ASSERT_TRUE(before) << "the saved CPU section decodes whole";
  ASSERT_FALSE(before->threads.empty());

  Loading loading = startLoading(path, 2);
  frontend::Client client;
  connect(client, loading.port);
  const frontend::LoadDataAnswer data = loadData(client);
  ASSERT_EQ(data.result, 37);
  const frontend::SaveSnapshotAnswer again = command32(client, false);
  ASSERT_EQ(again.status, 1u);
  std::optional<frontend::CpuSectionRecord> after = parsed(again.stream).cpuSection();
  ASSERT_TRUE(after) << "the CPU section saved again decodes whole";

  auto translated = [&data](uint64_t id) { return id == 0 ? 0 : data.translate(id); };
  auto own = [](uint64_t id) { return id; };
  ASSERT_EQ(after->threads.size(), before->threads.size());
  bool someCalls = false;
  for (size_t i = 0; i < before->threads.size(); ++i) {
    const frontend::SectionThreadRecord& old = before->threads[i];
    const frontend::SectionThreadRecord& saved = after->threads[i];
    EXPECT_EQ(canonicalThreadRecord(saved, own), canonicalThreadRecord(old, translated)) << old.description.name;
    EXPECT_EQ(saved.id, saved.description.id) << "the record's own identity in its first field";
    EXPECT_EQ(translated(old.id), saved.id) << "both identities of the original map to the record";
    EXPECT_EQ(translated(old.description.id), saved.id);
    someCalls = someCalls || !saved.callTree.children.empty();
  }
  EXPECT_TRUE(someCalls) << "the trees come back from the swap file";

  auto entries = [](const std::vector<frontend::SectionMonitorEntry>& list, auto id) {
    std::vector<std::string> rows;
    for (const frontend::SectionMonitorEntry& e : list) {
      rows.push_back(std::to_string(e.type) + " " + std::to_string(e.start) + " " + std::to_string(e.raw) + " " +
                     std::to_string(e.displayId) + " " + std::to_string(id(e.classId)) + " " +
                     std::to_string(e.duration) + " " + std::to_string(id(e.thread)) + " " +
                     std::to_string(id(e.owner)));
    }
    return rows;
  };
  EXPECT_EQ(entries(after->history, own), entries(before->history, translated));
  auto records = [](const std::vector<frontend::SectionMonitorRecord>& list, auto id) {
    std::vector<std::string> rows;
    for (const frontend::SectionMonitorRecord& r : list) {
      rows.push_back(std::to_string(r.displayId) + " " + std::to_string(id(r.classId)) + " " +
                     std::to_string(r.monitorId) + " " + std::to_string(r.raw) + " " +
                     std::to_string(r.totals.blockingCount) + " " + std::to_string(r.totals.waitingCount));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  EXPECT_EQ(records(after->objectMonitors, own), records(before->objectMonitors, translated));
  EXPECT_EQ(records(after->rawMonitors, own), records(before->rawMonitors, translated));
  ASSERT_EQ(after->traces.size(), before->traces.size());
  for (size_t i = 0; i < before->traces.size(); ++i) {
    EXPECT_EQ(after->traces[i].thread, translated(before->traces[i].thread));
    EXPECT_EQ(after->traces[i].method, translated(before->traces[i].method));
    EXPECT_EQ(after->traces[i].time, before->traces[i].time);
  }
  EXPECT_EQ(after->noCpuData, before->noCpuData);
  EXPECT_EQ(after->collectionMethod, before->collectionMethod);
  EXPECT_EQ(after->blockThreshold, before->blockThreshold);
  EXPECT_EQ(after->waitThreshold, before->waitThreshold);
  EXPECT_TRUE(client.close());
  EXPECT_TRUE(loading.done.wait(simvm::Millis(60000)));
}

TEST_F(SnapshotEndToEnd, DamagedStreamsAreRefusedWithTheirMessagesAndServedAsFailedLoads) {
  frontend::Client live;
  startConfigured(live);
  const frontend::SaveSnapshotAnswer answer = command32(live, false);
  ASSERT_EQ(answer.status, 1u);
  const Bytes good = answer.stream;
  const Snapshot s = parsed(good);
  auto entry = [&](int index) { return s.header.length + static_cast<size_t>(index) * 20; };
  auto cut = [&](size_t length) { return Bytes(good.begin(), good.begin() + static_cast<long>(length)); };

  struct Case {
    std::string what;
    Bytes stream;
    int mask;
    int result;
    std::string line;  // an agent line the load logs
  };
  std::vector<Case> cases;
  Bytes b = good;
  putU4(b, 0, 0x01020304);
  cases.push_back({"bad magic", b, 2, kDamaged, "No Kelmorant snapshot 16909060"});
  b = good;
  putU4(b, 4, 10);
  cases.push_back({"version 10", b, 2, 0, ""});
  b = good;
  putU4(b, 4, 38);
  cases.push_back({"version 38", b, 2, -1002, ""});
  b = good;
  putU4(b, entry(0) + 16, s.sections[0].crc ^ 1);
  cases.push_back({"wrong CRC in section 0", b, 2, kDamaged,
                   "could not read section 0 (length " + std::to_string(s.sections[0].length) + ")"});
  b = good;
  putU4(b, entry(5) + 16, s.sections[5].crc ^ 1);
  cases.push_back({"wrong CRC in section 5", b, 2, 37,
                   "could not read section 5 (length " + std::to_string(s.sections[5].length) + ")"});
  cases.push_back({"no heap-dump file name", good, 4, kDamaged, "heap dump temp file expected."});
  cases.push_back({"truncated", cut(static_cast<size_t>(s.sections[3].offset) + 6), 2, kDamaged, "data reader error"});
  b = good;
  putU4(b, 4 + 4 + 3 + 2 + 5 + 4 + 8, 6);
  cases.push_back({"identity width 6", b, 2, kDamaged, "Unsupported identifier width 6 in snapshot."});
  cases.push_back({"not a snapshot at all", textBytes("PK\x03\x04 something else"), 2, kDamaged,
                   "No Kelmorant snapshot 1347093252"});

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    LogCapture lines;
    const std::string path = tmpDir + "/damaged" + std::to_string(i) + ".kms";
    ASSERT_TRUE(writeGzip(path, c.stream));
    Loading loading = startLoading(path, c.mask);
    frontend::Client client;
    connect(client, loading.port);
    const frontend::LoadDataAnswer data = loadData(client);
    EXPECT_EQ(data.result, c.result);
    EXPECT_EQ(data.failed, c.result <= 0);
    EXPECT_EQ(data.zero, 0u);
    EXPECT_TRUE(client.close());
    ASSERT_TRUE(loading.done.wait(simvm::Millis(20000)));
    EXPECT_EQ(*loading.result, 1);
    if (!c.line.empty()) {
      EXPECT_EQ(lines.count(c.line), 1) << lines.text();
    }
  }
}

TEST_F(SnapshotEndToEnd, DamagedCopiesOfASavedFileLoadThroughTheLoaderOrFailCleanly) {
  frontend::Client live;
  startConfigured(live);
  standins::setAnswerBytes(env, "AnnotationHandler.finishSave.file", textBytes("JAVA-PART"));
  const std::string saved = tmpDir + "/saved.kms";
  saveOnWorker(saved);
  const Bytes good = readGzip(saved);
  ASSERT_FALSE(good.empty());
  const std::string dump = tmpDir + "/dump.hprof";
  // A few of each kind of the fuzz test's damage, with its seeds.
  for (size_t kind = 0; kind < kMutationCount; ++kind) {
    const Mutation& mutation = kMutations[kind];
    Dice dice(mutation.seed);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(mutation.name) + " " + std::to_string(round));
      Bytes bytes = mutation.onFile ? gzipped(good) : good;
      mutation.damage(dice, bytes);
      const std::string path = tmpDir + "/damaged.kms";
      ASSERT_TRUE(mutation.onFile ? writePlain(path, bytes) : writeGzip(path, bytes));
      Loading loading = startLoading(path, 31, &dump);
      frontend::Client client;
      connect(client, loading.port);
      auto descriptions = client.ask<frontend::DescriptionsAnswer>(frontend::DescriptionsAnswer::request());
      EXPECT_TRUE(descriptions) << client.error();
      const frontend::LoadDataAnswer data = loadData(client);
      EXPECT_TRUE(data.result == 0 || data.result == -1002 || data.result == kDamaged ||
                  (data.result >= 11 && data.result <= 37))
          << data.result;
      if (data.result <= 0) {
        EXPECT_TRUE(data.failed);
      }
      EXPECT_EQ(data.zero, 0u);
      EXPECT_TRUE(client.close());
      ASSERT_TRUE(loading.done.wait(simvm::Millis(20000)));
      EXPECT_EQ(*loading.result, 1);
      remove(dump.c_str());
      if (!data.restFile.empty()) remove(data.restFile.c_str());
    }
  }
}

TEST_F(SnapshotEndToEnd, ALoaderThatCannotListenAnswersZeroAndTheAgentRunsOn) {
  frontend::Client live;
  startConfigured(live);
  int taken = 0;
  const int socket = listeningSocket(&taken);
  ASSERT_GE(socket, 0);
  StreamBuilder empty = StreamBuilder::emptySnapshot();
  const std::string path = tmpDir + "/empty.kms";
  ASSERT_TRUE(writeGzip(path, empty.build()));
  int result = -1;
  worker->run([&](simvm::SimThread& self) { result = loadSnapshot(self.env(), path, taken, 2, nullptr); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(log.count("ERROR: Could not bind socket."), 1) << log.text();
  close(socket);
  // The agent with the profiling interface is still there.
  auto state = live.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false));
  EXPECT_TRUE(state) << live.error();
}

TEST_F(SnapshotEndToEnd, TheJavaHalfQueriesTheRunningAgent) {
  frontend::Client client;
  startConfigured(client);
  frontend::Reply before;
  ASSERT_TRUE(client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false), &before)) << client.error();
  int sessionId = -1;
  bool fileNameNull = false;
  std::string xml;
  jint agentPort = 0;
  worker->run([&](simvm::SimThread& self) {
    JNIEnv* e = self.env();
    jclass agentClass = e->FindClass("com/kelmorant/agent/Agent");
    jclass objectClass = e->FindClass("java/lang/Object");
    jobjectArray out = e->NewObjectArray(2, objectClass, nullptr);
    sessionId = e->CallStaticIntMethod(agentClass, e->GetStaticMethodID(agentClass, "getConfig", "([Ljava/lang/Object;)I"),
                                       out);
    standins::failOnException(e, "getConfig");
    fileNameNull = e->GetObjectArrayElement(out, 0) == nullptr;
    jstring text = static_cast<jstring>(e->GetObjectArrayElement(out, 1));
    if (text != nullptr) {
      const char* chars = e->GetStringUTFChars(text, nullptr);
      xml = chars;
      e->ReleaseStringUTFChars(text, chars);
    }
    agentPort = e->CallStaticIntMethod(agentClass, e->GetStaticMethodID(agentClass, "getPort", "()I"));
    standins::failOnException(e, "getPort");
    e->CallStaticVoidMethod(agentClass, e->GetStaticMethodID(agentClass, "updateVmStartTime0", "()V"));
    standins::failOnException(e, "updateVmStartTime0");
    jclass controller = e->FindClass("com/kelmorant/agent/ControllerImpl");
    jclass stringClass = e->FindClass("java/lang/String");
    jobjectArray filters = e->NewObjectArray(3, stringClass, nullptr);
    e->SetObjectArrayElement(filters, 0, e->NewStringUTF("demo."));
    e->SetObjectArrayElement(filters, 2, e->NewStringUTF("shop."));
    e->CallStaticVoidMethod(controller, e->GetStaticMethodID(controller, "setInclusiveFilter0", "([Ljava/lang/String;)V"),
                            filters);
    standins::failOnException(e, "setInclusiveFilter0");
  });
  // The configuration came from the front end: its text, no file.
  EXPECT_EQ(sessionId, 7);
  EXPECT_TRUE(fileNameNull);
  EXPECT_EQ(xml, kConfiguration);
  EXPECT_EQ(agentPort, port);
  // The VM start moved to the moment of the call: the next reply carries it.
  frontend::Reply reply;
  auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false), &reply);
  ASSERT_TRUE(state) << client.error();
  EXPECT_LE(before.header.vmStartTime, before.header.currentTime);
  EXPECT_GE(reply.header.vmStartTime, before.header.currentTime);
  EXPECT_LE(reply.header.vmStartTime, reply.header.currentTime);
  EXPECT_LE(std::abs(state->vmStartTimeSeconds - static_cast<int64_t>(time(nullptr))), 10);
  EXPECT_EQ(log.count("The native library has not been initialized."), 0);
  // The inclusive filters, the null element left out, end the class section.
  const Bytes classes = parsed(command32(client, false).stream).body(0);
  const Bytes filters = {0, 0, 0, 2, 0, 5, 'd', 'e', 'm', 'o', '.', 0, 5, 's', 'h', 'o', 'p', '.', 1};
  ASSERT_GE(classes.size(), filters.size());
  EXPECT_EQ(Bytes(classes.end() - static_cast<long>(filters.size()), classes.end()), filters);
}

TEST_F(SnapshotEndToEnd, TheJavaHalfStartUpWritesSnapshotsOfItsOwn) {
  ASSERT_TRUE(agent.javaHalfStartup(""));
  const uint32_t id = 900;
  standins::queueFrame(env, frontend::RequestFrame::make(32, id, {0}).bytes());
  agent.enterCommunicationOnMain(0);
  const Bytes written = standins::takeWritten(env);
  frontend::BufferSource source(written);
  std::optional<frontend::SaveSnapshotAnswer> answer;
  const frontend::BodyReader body = [&answer](frontend::WireReader& in) {
    answer = frontend::SaveSnapshotAnswer::read(in);
    return answer.has_value();
  };
  std::string error;
  ASSERT_TRUE(frontend::readReply(source, 32, id, &body, error)) << error;
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 1u);
  const Snapshot s = parsed(answer->stream);
  // No version text in this start-up: the table at 77, the first section at 217.
  EXPECT_EQ(s.header.info2, "");
  EXPECT_EQ(s.header.length, 77u);
  EXPECT_EQ(s.sections[s.streamOrder()[0]].offset, 217);
  EXPECT_EQ(s.header.collectionMethod, 4u);
  const Bytes cpu = s.body(3);
  ASSERT_GE(cpu.size(), 9u);
  EXPECT_EQ(cpu[4], 0) << "the no-CPU-data flag";
  EXPECT_EQ(Bytes(cpu.begin() + 5, cpu.begin() + 9), (Bytes{0, 0, 0, 4}));

  // The CPU-only snapshot of the Java half's recorder.
  standins::clearCalls(env);
  const std::string path = tmpDir + "/vedrask.kms";
  bool saved = false;
  agent.vm().mainThread().run(
      [&](simvm::SimThread& self) { saved = createVedraskSnapshot(self.env(), path, false, {"jdbc"}); });
  EXPECT_TRUE(saved);
  EXPECT_TRUE(gzipTestPasses(path));
  std::optional<Snapshot> file = frontend::readSnapshotFile(path, error);
  ASSERT_TRUE(file) << error;
  ASSERT_TRUE(file->verify(error)) << error;
  EXPECT_EQ(file->header.collectionMethod, 5u);
  EXPECT_EQ(file->streamOrder(), order({3, 0, 6}));
  for (int absent : {1, 2, 4, 5}) {
    EXPECT_EQ(file->sections[absent].length, 0) << absent;
    EXPECT_EQ(file->sections[absent].offset, 0) << absent;
    EXPECT_EQ(file->sections[absent].crc, 0u) << absent;
  }
  auto tail = frontend::SavedSnapshotTail::parse(file->tail());
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->marker, 1);
  EXPECT_EQ(tail->configuration.sessionId, 0);
  EXPECT_EQ(tail->configuration.xml, "");
  const std::vector<std::string> calls = annotationHandlerCalls();
  ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
  EXPECT_NE(calls[0].find("],true,Object[1])"), std::string::npos) << calls[0];
  EXPECT_EQ(calls[1], "AnnotationHandler.savePayloads(false)");
}

// Saves whose gzip file the disk does not take whole. The limit on file size
// that makes writes fail for real is set in a child process, forked before
// any VM exists; the child starts the agent itself.
class SnapshotSavedUnderALimit : public SnapshotEndToEnd {
 protected:
  void SetUp() override {}
  void TearDown() override {}

  // Saves once with a Java part deflate cannot shrink, which makes the gzip
  // file longer than the stream it is written from (by the framing of its
  // blocks and of the file), then limits file sizes to between the two: the
  // stream's temporary file and the Java part's fit, the gzip file does not.
  void limitBelowTheGzipFile(const std::function<bool(const std::string&)>& save) {
    standins::setAnswerBytes(env, "AnnotationHandler.finishSave.file", incompressibleBytes(16 << 20));
    const std::string measured = tmpDir + "/measured.kms";
    ASSERT_TRUE(save(measured)) << log.text();
    std::string error;
    std::optional<Snapshot> file = frontend::readSnapshotFile(measured, error);
    ASSERT_TRUE(file) << error;
    const long long stream = static_cast<long long>(file->streamLength);
    const long long gzip = fileSize(measured);
    ASSERT_GT(gzip, stream + 64) << "the gzip file must outgrow the stream built before it";
    ASSERT_EQ(remove(measured.c_str()), 0);
    ASSERT_TRUE(limitFileSize(stream + (gzip - stream) / 2));
  }

  // The lines of a save that failed on the gzip file, not on the stream.
  void expectGzipFailureLines(const LogCapture& lines, const std::string& path) {
    EXPECT_EQ(lines.count("Could not write snapshot file " + path + "."), 1) << lines.text();
    EXPECT_EQ(lines.count("Could not save snapshot " + path + "."), 1);
    EXPECT_EQ(lines.count("Done."), 0);
    EXPECT_EQ(lines.text().find("Could not write temp file"), std::string::npos) << lines.text();
  }
};

TEST_F(SnapshotSavedUnderALimit, AGzipFileThatCannotBeWrittenWholeIsReportedAndRemoved) {
  const auto child = [this] {
    SnapshotEndToEnd::SetUp();
    if (HasFatalFailure()) return;
    frontend::Client client;
    startConfigured(client);
    if (HasFatalFailure()) return;
    const auto save = [this](const std::string& path) {
      saveOnWorker(path);
      return gzipTestPasses(path);
    };
    limitBelowTheGzipFile(save);
    if (HasFatalFailure()) return;
    EXPECT_EQ(log.count("Done."), 1);
    const std::string path = tmpDir + "/limited.kms";
    {
      LogCapture lines;
      EXPECT_FALSE(save(path));
      EXPECT_EQ(lines.count("Saving snapshot " + path + " ..."), 1) << lines.text();
      expectGzipFailureLines(lines, path);
    }
    EXPECT_EQ(fileSize(path), -1) << "the partial file is left";
    EXPECT_TRUE(tempSnapshots().empty());

    // Once the disk takes the file, the next save succeeds.
    ASSERT_TRUE(liftFileSizeLimit());
    EXPECT_TRUE(save(tmpDir + "/again.kms"));
    EXPECT_EQ(log.count("Done."), 2) << log.text();
    EXPECT_TRUE(tempSnapshots().empty());
    SnapshotEndToEnd::TearDown();
  };
  EXPECT_TRUE(passesInChild(child)) << "the child's failures are listed above";
}

// The Java half's recorder learns that its CPU-only snapshot was not saved.
TEST_F(SnapshotSavedUnderALimit, AVedraskSnapshotThatCannotBeWrittenWholeAnswersFalse) {
  const auto child = [this] {
    SnapshotEndToEnd::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(agent.javaHalfStartup(""));
    const auto save = [this](const std::string& path) {
      bool saved = false;
      agent.vm().mainThread().run(
          [&](simvm::SimThread& self) { saved = createVedraskSnapshot(self.env(), path, false, {"jdbc"}); });
      return saved;
    };
    limitBelowTheGzipFile(save);
    if (HasFatalFailure()) return;
    const std::string path = tmpDir + "/limited.kms";
    {
      LogCapture lines;
      EXPECT_FALSE(save(path));
      expectGzipFailureLines(lines, path);
    }
    EXPECT_EQ(fileSize(path), -1) << "the partial file is left";
    EXPECT_TRUE(tempSnapshots().empty());
    ASSERT_TRUE(liftFileSizeLimit());
    const std::string again = tmpDir + "/again.kms";
    EXPECT_TRUE(save(again));
    EXPECT_TRUE(gzipTestPasses(again));
    SnapshotEndToEnd::TearDown();
  };
  EXPECT_TRUE(passesInChild(child)) << "the child's failures are listed above";
}

}  // namespace
}  // namespace snapshottest
