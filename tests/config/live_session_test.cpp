// The session object without a VM: the live getters read the current
// configuration, a published configuration retires its predecessor, the base
// session answers its stored values, and the session owns its parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "shared/ClassProfilingSession.h"
#include "shared/Communicator.h"
#include "shared/ConfigFileState.h"
#include "shared/CpuProfilingSession.h"
#include "shared/HeapProfilingSession.h"
#include "shared/Heapdump.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/SamplerSession.h"
#include "shared/SessionConfig.h"

namespace {

using configtest::fileExists;
using configtest::ScopedEnv;
using configtest::ScratchDir;

// Takes a plain function pointer, which a lambda without captures converts to. The result is on
// the heap because the session keeps the pointer after setSessionConfig returns.
SessionConfig* configWith(void (*fill)(SessionConfig*)) {
  SessionConfig* config = new SessionConfig();
  fill(config);
  return config;
}

TEST(LiveSession, ConstructorValues) {
  LiveProfilingSession session;
  EXPECT_EQ(session.getPort(), 8849);
  EXPECT_EQ(session.getStackSize(), 10000);
  EXPECT_EQ(session.getSamplingStackSize(), 1000);
  EXPECT_EQ(session.getProtocolVersion(), 37);
  EXPECT_EQ(session.getState(), 1);
  EXPECT_TRUE(session.getHeaderFlag1());
  EXPECT_EQ(session.getVmStartTime(), -1);
  EXPECT_EQ(session.getSnapshotTime(), 0);
  // Configuration, communicator and sampler start out null, so a caller must expect null until
  // they are installed.
  EXPECT_EQ(session.getSessionConfig(), nullptr);
  EXPECT_EQ(session.getCommunicator(), nullptr);
  EXPECT_EQ(session.getSamplerSession(), nullptr);
}

TEST(LiveSession, GettersReadTheCurrentConfiguration) {
  LiveProfilingSession session;
  // A configuration that was never read still holds its constructor values, and those are what the
  // getters answer below.
  session.setSessionConfig(new SessionConfig());
  EXPECT_EQ(session.getCallTreeCollectionMethod(), 3);  // before any configuration arrived
  EXPECT_EQ(session.getAllocTreeRecordingType(), 1);
  EXPECT_FALSE(session.isAllUrls());
  EXPECT_EQ(session.getExceptionalCap(), 5);
  EXPECT_EQ(session.getExceptionalTimeType(), 4);

  // The second configuration differs from the first in exactly the fields checked next. The
  // getters must follow the new pointer and not values copied when the first was set; the
  // collection method comes from instrumentationType.
  session.setSessionConfig(configWith([](SessionConfig* c) {
    c->instrumentationType = 1;
    c->allocTreeRecordingType = 2;
    c->allUrls = true;
    c->exceptionalTimeType = 5;
  }));
  EXPECT_EQ(session.getCallTreeCollectionMethod(), 1);
  EXPECT_EQ(session.getAllocTreeRecordingType(), 2);
  EXPECT_TRUE(session.isAllUrls());
  EXPECT_EQ(session.getExceptionalTimeType(), 5);
  EXPECT_EQ(session.getVmIdentifier(nullptr), 0);
}

TEST(LiveSession, ExceptionalCapIsAtLeastThree) {
  // The getter answers the larger of 3 and the configured cap: 2 gives 3, 4 stays 4 and -8 gives
  // 3. The field itself is not raised, as the XML tests store 0 and -7 in it unchanged.
  const std::vector<std::pair<int, int>> cases = {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 4},
                                                  {500, 500}, {-8, 3}};
  LiveProfilingSession session;
  for (const auto& c : cases) {
    SessionConfig* config = new SessionConfig();
    config->exceptionalCap = c.first;
    session.setSessionConfig(config);
    EXPECT_EQ(session.getExceptionalCap(), c.second) << c.first;
  }
}

TEST(LiveSession, APublishedConfigurationRetiresItsPredecessor) {
  ScratchDir tmp;
  // TMPDIR must point at the scratch directory before readFromFile creates its copy. Being
  // declared after tmp, this object is also destroyed before the directory is.
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  const std::string path = tmp.write("config.xml", "<session id=\"1\" exceptionalCap=\"9\"/>");
  LiveProfilingSession session;
  SessionConfig* first = new SessionConfig();
  first->readFromFile(path.c_str(), 1, &session);
  // The path is noted while the first configuration is still current, to look for the file after
  // it has been retired.
  const std::string copy = first->_configFileState->_fileName;
  EXPECT_EQ(session.setSessionConfig(first), nullptr);

  SessionConfig* second = new SessionConfig();
  // The return value is the configuration that was current before the call: null the first time,
  // then first.
  EXPECT_EQ(session.setSessionConfig(second), first);
  EXPECT_EQ(session.getSessionConfig(), second);
  // The retired configuration stays readable for threads that still hold
  // it; only its temporary copy is gone.
  EXPECT_EQ(first->exceptionalCap, 9);
  EXPECT_FALSE(fileExists(copy));
  EXPECT_FALSE(first->_configFileState->_isTempFile);
  // Publishing the current one again retires nothing.
  EXPECT_EQ(session.setSessionConfig(second), second);
  EXPECT_EQ(session.getSessionConfig(), second);
}

TEST(LiveSession, GetInstanceCreatesTheSingletonOnce) {
  // Requires that nothing earlier in the process left a singleton behind. Sessions constructed
  // directly, as in the tests above, must therefore not register themselves.
  ASSERT_EQ(LiveProfiling::liveProfilingSession, nullptr);
  LiveProfilingSession* session = LiveProfilingSession::getInstance();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(LiveProfiling::liveProfilingSession, session);
  EXPECT_EQ(LiveProfilingSession::getInstance(), session);
  EXPECT_EQ(session->getPort(), 8849);
  // The static pointer is cleared before the delete, so a later getInstance() creates a new
  // session and does not return a dangling one.
  LiveProfiling::liveProfilingSession = nullptr;
  delete session;
}

TEST(BaseSession, AnswersItsStoredValues) {
  ProfilingSession session;
  EXPECT_EQ(session.getCallTreeCollectionMethod(), 3);
  // The base session has no configuration behind this answer and says true, where a live session
  // with a default configuration says false.
  EXPECT_TRUE(session.isAllUrls());
  EXPECT_EQ(session.getExceptionalCap(), 5);
  EXPECT_EQ(session.getExceptionalTimeType(), 4);
  EXPECT_EQ(session.getVmIdentifier(nullptr), 0);
  EXPECT_EQ(session.getProtocolVersion(), 37);
}

// Parts that note when they are destroyed.
std::vector<std::string> g_destroyed;

// The session deletes its parts through pointers to their base classes, so these notes appear only
// because the base destructors are virtual. The two connection methods are stubs that make the
// class concrete and never open a connection.
struct TestCommunicator : Communicator {
  explicit TestCommunicator(ProfilingSession* s) : Communicator(s) {}
  ~TestCommunicator() override { g_destroyed.push_back("communicator"); }
  void cleanupConnection() override {}
  bool establishConnection() override { return false; }
};
struct TestCpu : CpuProfilingSession {
  explicit TestCpu(ProfilingSession* s) : CpuProfilingSession(s) {}
  // A derived destructor runs before that of its base, so the note is made before any cleanup in
  // the base class.
  ~TestCpu() override { g_destroyed.push_back("cpu"); }
};
struct TestHeap : HeapProfilingSession {
  explicit TestHeap(ProfilingSession* s) : HeapProfilingSession(s) {}
  ~TestHeap() override { g_destroyed.push_back("heap"); }
};
struct TestClass : ClassProfilingSession {
  explicit TestClass(ProfilingSession* s) : ClassProfilingSession(s) {}
  ~TestClass() override { g_destroyed.push_back("class"); }
};
struct TestSampler : SamplerSession {
  explicit TestSampler(ProfilingSession* s) : SamplerSession(s) {}
  ~TestSampler() override { g_destroyed.push_back("sampler"); }
};
struct TestHeapdump : Heapdump {
  explicit TestHeapdump(ProfilingSession* s) : Heapdump(s) {}
  ~TestHeapdump() override { g_destroyed.push_back("heapdump"); }
};

// A session with every part installed, as a snapshot session builds them.
struct FullSession : ProfilingSession {
  // The class part is created second but deleted last. The expected order therefore comes from the
  // session's destructor and not from the order of creation.
  FullSession() {
    _communicator = new TestCommunicator(this);
    _classProfilingSession = new TestClass(this);
    _cpuProfilingSession = new TestCpu(this);
    _heapProfilingSession = new TestHeap(this);
    _samplerSession = new TestSampler(this);
    _heapdump = new TestHeapdump(this);
    // Four bytes hold "1.4" and its terminator. The string is handed to the session like the
    // parts, but its release leaves no note in g_destroyed.
    _infoString2 = new char[4]{'1', '.', '4', '\0'};
  }
};

TEST(BaseSession, OwnsItsPartsAndDeletesThemInOrder) {
  // The list is global, so notes from earlier destructions have to go first.
  g_destroyed.clear();
  FullSession* session = new FullSession();
  // Each part keeps a pointer back to the session that was passed to it, which does not own the
  // session.
  EXPECT_EQ(session->getCpuProfilingSession()->getSession(), session);
  EXPECT_EQ(session->getClassProfilingSession()->getSession(), session);
  delete session;
  // The outer parentheses keep the commas of the initializer list from being taken as macro
  // arguments.
  EXPECT_EQ(g_destroyed, (std::vector<std::string>{"communicator", "cpu", "heap", "sampler",
                                                   "heapdump", "class"}));
}

}  // namespace
