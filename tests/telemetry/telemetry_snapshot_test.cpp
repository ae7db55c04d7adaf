// The telemetry of a saved snapshot end to end: the built library in the
// simulated VM records rows, descriptions and a bookmark through the Java
// half's natives, saves a snapshot file, and the loader
// (LoadPerformer.loadSnapshot) serves it to a second front end. One agent
// per process: ctest runs each case alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "AgentInVmTest.h"
#include "JavaSamplerCalls.h"
#include "StandInCalls.h"
#include "frontend/Client.h"
#include "frontend/Snapshot.h"
#include "frontend/answers/Telemetry.h"
#include "standins/StandIns.h"

namespace {

using namespace agentcoretest;
using telemetrytest::JavaSampler;

const char* const kConfiguration =
    "<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\" enableTriggersOnStartup=\"true\"/></config>";
const int kTelemetryMask = 16;

// TMPDIR is set before createAgent(), so the agent, which runs in this process, finds it from its
// start. The ASSERT_NO_FATAL_FAILURE wrappers are needed because a fatal failure inside a helper
// returns from that helper only, not from its caller.
class TelemetrySnapshot : public AgentInVmTest {
 protected:
  void SetUp() override {
    tmpDir = makeTempDir("telemetry-snapshot");
    ASSERT_FALSE(tmpDir.empty());
    setenv("TMPDIR", tmpDir.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(createAgent());
    standins::reset(agent.env());
  }
  // Not a mere query: an answer empties the rows and bookmarks it carries, so a second call sees a
  // different state. A failed request gives an empty body.
  std::vector<uint8_t> command22(frontend::Client& client) {
    auto reply = client.request(frontend::TelemetryAnswer::kCommand, {});
    EXPECT_TRUE(reply) << client.error();
    return reply ? reply->body : std::vector<uint8_t>();
  }
  // The record must use up its bytes exactly. If it cannot be read, the empty record returned lets
  // the size checks of the caller fail instead of reading a missing value.
  static frontend::TelemetryRecord decode(const std::vector<uint8_t>& bytes) {
    frontend::BufferSource source(bytes);
    frontend::WireReader in(source);
    auto record = frontend::TelemetryRecord::read(in);
    EXPECT_TRUE(record);
    EXPECT_EQ(source.remaining(), 0u);
    return record.value_or(frontend::TelemetryRecord());
  }

  std::string tmpDir;
};

// Rows, descriptions and a bookmark are recorded and saved, the live session is asked, and only
// then is the file loaded and asked the same. The comparison is by bytes, so it also covers the
// order of the fields.
TEST_F(TelemetrySnapshot, TheLoadedSnapshotAnswersCommandTwentyTwoAsTheLiveSessionDidAfterTheSave) {
  ASSERT_NO_FATAL_FAILURE(startListening());
  frontend::Client live;
  ASSERT_NO_FATAL_FAILURE(connect(live));
  ASSERT_NO_FATAL_FAILURE(applyConfiguration(live, kConfiguration));
  ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
  simvm::SimThread& worker = agent.vm().startThread({"worker"});
  const std::string path = tmpDir + "/telemetry.kms";
  // The calls run on the simulated thread because a JNIEnv belongs to its own thread.
  worker.run([&](simvm::SimThread& self) {
    JNIEnv* env = self.env();
    JavaSampler sampler(env);
    sampler.initDescriptions({"Queue", "Sessions"}, {3, 7}, {100, -5});
    sampler.doSampling(8 << 20, 3 << 20, {1, 2});
    snapshottest::addBookmark(env, "before the save");
    sampler.doSampling(9 << 20, 4 << 20, {3, 4});
    // Nothing may change between the save and the live answer.
    jclass controller = env->FindClass("com/kelmorant/agent/ControllerImpl");
    env->CallStaticVoidMethod(controller, env->GetStaticMethodID(controller, "stopVMTelemetryRecording0", "()V"));
    // Checked before the next JNI call, since most JNI functions must not be called while an
    // exception is pending.
    standins::failOnException(env, "stopVMTelemetryRecording0");
    env->DeleteLocalRef(controller);
    snapshottest::saveSnapshot(env, path);
  });
  // Asked after the save, because this answer empties the live table.
  const std::vector<uint8_t> liveAnswer = command22(live);
  const frontend::TelemetryRecord liveRecord = decode(liveAnswer);
  // Descriptions go out once per registration, so finding both here shows that the save left them
  // marked as unsent.
  ASSERT_EQ(liveRecord.descriptions.size(), 2u) << "the snapshot did not count as sending them";
  ASSERT_EQ(liveRecord.rows.size(), 2u);
  ASSERT_EQ(liveRecord.bookmarks.size(), 1u);

  // The front end's own reader finds the same record in section 5.
  std::string error;
  std::optional<frontend::Snapshot> file = frontend::readSnapshotFile(path, error);
  ASSERT_TRUE(file) << error;
  std::optional<frontend::TelemetryRecord> saved = file->telemetry();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->rows.size(), 2u);
  EXPECT_EQ(saved->rows[1].custom, (std::vector<int32_t>{3, 4}));
  // The second row was given 9 << 20 bytes, 9437184, which is 9216 in kilobytes. The time is a
  // separate field of the record, so values[4] is column 5 of the table.
  EXPECT_EQ(saved->rows[1].values[4], 9 * 1024);
  EXPECT_EQ(saved->bookmarks.size(), 1u);
  EXPECT_EQ(saved->bookmarks[0].text, "before the save");

  simvm::SimThread& loader = agent.vm().startThread({"loader"});
  const int loadPort = freePort();
  int result = -1;
  // Posted, not run to its end, because the load is still serving while the client below talks to
  // it. The lambda writes result on the loader thread, so the test reads it only after the wait on
  // the ticket has succeeded.
  simvm::Ticket loaded = loader.post([&](simvm::SimThread& self) {
    result = snapshottest::loadSnapshot(self.env(), path, loadPort, kTelemetryMask, nullptr);
  });
  frontend::Client client;
  ASSERT_NO_FATAL_FAILURE(connect(client, loadPort));
  EXPECT_EQ(command22(client), liveAnswer);
  // Served once there too.
  const frontend::TelemetryRecord again = decode(command22(client));
  EXPECT_TRUE(again.descriptions.empty());
  EXPECT_TRUE(again.rows.empty());
  EXPECT_TRUE(again.bookmarks.empty());
  // Closed before the wait for the load, which is expected to end once its front end has gone.
  client.close();
  ASSERT_TRUE(loaded.wait(simvm::Millis(10000)));
  EXPECT_EQ(result, 1);
}

}  // namespace
