// The seeds of the snapshot-load fuzz test: files the agent writes itself.
// The built library runs in the simulated VM with the demo workload under
// full instrumentation while CPU recording is on, and saves a snapshot file
// as the Java half asks for one; the Java half's start-up saves its CPU-only
// file. Each file must follow the format tables with classes (and, after
// the workload, methods) in its class section; that the reader loads it
// whole is the fuzz test's first case.
// With KELMORANT_SNAPSHOT_SEEDS_DIR set, the files are also copied there:
// tests/snapshot/regenerate-fuzz-seeds.sh renews the committed corpus so.
// The agent keeps process-wide state, so each case is a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "AgentInVmTest.h"
#include "StandInCalls.h"
#include "StreamBuilder.h"
#include "frontend/Snapshot.h"
#include "frontend/answers/Descriptions.h"
#include "simvm/Workload.h"
#include "standins/StandIns.h"

namespace snapshottest {
namespace {

using namespace agentcoretest;

class FuzzSeeds : public AgentInVmTest {
 protected:
  void SetUp() override {
    tmpDir = makeTempDir("fuzzseeds");
    ASSERT_FALSE(tmpDir.empty());
    setenv("TMPDIR", tmpDir.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(createAgent());
    standins::reset(agent.env());
    agent.setVmIdentifier(4711);
  }

  // The test front end reads the file, whose class section describes
  // classes and, when asked, methods.
  void expectSoundWithRecords(const std::string& path, bool methods) {
    std::string error;
    std::optional<frontend::Snapshot> file = frontend::readSnapshotFile(path, error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->verify(error)) << error;
    Bytes classes = file->body(0);
    frontend::BufferSource source(classes);
    frontend::WireReader in(source);
    auto described = frontend::readClassDescriptions(in);
    ASSERT_TRUE(described);
    EXPECT_FALSE(described->empty());
    EXPECT_EQ(in.u1(), methods ? 1u : 0u) << "the method list";
  }

  // Copies the file into the corpus directory when one is named.
  void keepAs(const std::string& path, const std::string& name) {
    const char* corpus = getenv("KELMORANT_SNAPSHOT_SEEDS_DIR");
    if (corpus == nullptr || *corpus == '\0') return;
    ASSERT_TRUE(writePlain(std::string(corpus) + "/" + name, readPlain(path))) << corpus;
  }

  std::string tmpDir;
};

TEST_F(FuzzSeeds, ASavedSnapshotWithCpuDataFollowsTheFormatTables) {
  ASSERT_NO_FATAL_FAILURE(startListening());
  frontend::Client client;
  connect(client);
  applyConfiguration(client, "<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\"/></config>");
  ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
  setCpuRecording(client, true);
  std::unique_ptr<simvm::Workload> workload = simvm::makeWorkload("demo");
  ASSERT_TRUE(workload);
  workload->start(agent.vm());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  workload->stop();
  standins::setAnswerBytes(agent.env(), "AnnotationHandler.finishSave.file", Bytes{'J', 'A', 'V', 'A'});
  const std::string path = tmpDir + "/cpu.kms";
  agent.vm().mainThread().run([&](simvm::SimThread& self) {
    addBookmark(self.env(), "seed");
    saveSnapshot(self.env(), path);
  });
  ASSERT_TRUE(gzipTestPasses(path)) << log.text();
  expectSoundWithRecords(path, true);
  keepAs(path, "agent-cpu.kms");
}

TEST_F(FuzzSeeds, TheJavaHalfsCpuOnlySnapshotFollowsTheFormatTables) {
  ASSERT_TRUE(agent.javaHalfStartup(""));
  const std::string path = tmpDir + "/cpu-only.kms";
  bool saved = false;
  agent.vm().mainThread().run(
      [&](simvm::SimThread& self) { saved = createVedraskSnapshot(self.env(), path, false, {"jdbc"}); });
  ASSERT_TRUE(saved) << log.text();
  // No class of the Java half's start-up has a method recorded yet.
  expectSoundWithRecords(path, false);
  keepAs(path, "agent-cpu-only.kms");
}

}  // namespace
}  // namespace snapshottest
