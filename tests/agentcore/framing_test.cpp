// The front-end channel in-process: a live (or offline, or snapshot)
// communicator of an unstarted live session serves one connection on a
// listening socket of 127.0.0.1 while the test front end talks to it over
// TCP. Handshake, probes, the size vote, CRC checks, recovery, codes without
// a handler, the first-command stamp and the ends of a connection.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "frontend/Client.h"
#include "frontend/Framing.h"
#include "frontend/Socket.h"
#include "frontend/answers/StateAnswer.h"
#include "shared/LiveCommunicator.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/OfflineCommunicator.h"
#include "shared/SessionConfig.h"
#include "shared/SnapshotCommunicator.h"
#include "shared/SnapshotProfilingSession.h"

namespace {

using agentcoretest::LogCapture;
using Bytes = std::vector<uint8_t>;
// A monotonic clock, so a change of the wall clock can't distort the waits measured below.
typedef std::chrono::steady_clock Clock;

// Selects the session and communicator that Served builds. kLive and kOffline run on the same kind
// of session and differ only in the communicator; kSnapshot has a session type of its own.
enum class Kind { kLive, kOffline, kSnapshot };

// One communicator serving one connection (run()) on its own thread.
class Served {
 public:
  // The socket is already listening when the constructor returns, so a test may connect at once:
  // the kernel queues the connection even if the new thread has not reached its accept yet.
  explicit Served(Kind kind = Kind::kLive) {
    listen_ = agentcoretest::listeningSocket(&port_);
    if (kind == Kind::kSnapshot) {
      snapshot_.reset(new SnapshotProfilingSession());
      socket_ = new SnapshotCommunicator(snapshot_.get(), port_, nullptr, nullptr);
    } else {
      session_.reset(new LiveProfilingSession());
      session_->setSessionConfig(new SessionConfig());
      socket_ = kind == Kind::kOffline ? new OfflineCommunicator(session_.get(), port_)
                                       : new LiveCommunicator(session_.get(), port_);
    }
    socket_->setListenSocket(listen_);
    // Started last, because the thread uses socket_ through the captured this and needs the
    // communicator complete with its listening socket.
    thread_ = std::thread([this] { socket_->run(); });
  }

  // The order matters: wake the thread, join it, then close the descriptor and delete the
  // communicator it was running in. The sessions are members, so they are destroyed after this
  // body and outlive the communicator that points to them.
  ~Served() {
    // Wakes an accept that no client answered; a snapshot connection has
    // closed its listening socket itself.
    if (socket_->getListenSocket() >= 0) shutdown(listen_, SHUT_RDWR);
    // Needs no joinable() check, because join() below leaves a finished but joinable thread
    // behind.
    thread_.join();
    // Asked again after the join, since a snapshot connection may have closed the socket since the
    // first check. Closing the same number twice could hit a descriptor that was opened in the
    // meantime.
    if (socket_->getListenSocket() >= 0) close(listen_);
    delete socket_;
  }

  uint16_t port() const { return static_cast<uint16_t>(port_); }
  // Null for kSnapshot, so only live and offline tests may use it.
  LiveProfilingSession* session() const { return session_.get(); }
  SocketCommunicator* communicator() const { return socket_; }
  // Waits until the connection has been served to its end.
  void join() {
    if (thread_.joinable()) thread_.join();
    // An empty thread takes the place of the joined one. Without it the destructor's join would
    // throw std::system_error on a thread that is not joinable.
    thread_ = std::thread([] {});
  }

 private:
  int port_ = 0;
  int listen_ = -1;
  // Exactly one of session_ and snapshot_ is set, depending on the kind.
  std::unique_ptr<LiveProfilingSession> session_;
  std::unique_ptr<SnapshotProfilingSession> snapshot_;
  // Owned, and deleted in the destructor once the thread has ended.
  SocketCommunicator* socket_ = nullptr;
  std::thread thread_;
};

// Gives each test its own log capture and restores the one piece of process-wide state that
// sessions share.
class Framing : public ::testing::Test {
 protected:
  // The flag does not belong to a session, so a value left by one test would carry over into the
  // next.
  void TearDown() override { LiveProfiling::shouldWakeup = false; }

  // The client's connection reaches its end: the agent closed its side.
  static bool peerClosed(frontend::Client& client) {
    // A byte that still arrives makes the result false, so this also shows that no unread reply
    // was left before the end. Any failed read counts as the end.
    uint8_t byte;
    return !client.connection().readExact(&byte, 1);
  }

  // Returns exactly size bytes, or an empty vector if the connection ends or fails first. A short
  // read therefore fails the comparison instead of passing as a partial match.
  static Bytes raw(frontend::SocketConnection& connection, size_t size) {
    Bytes bytes(size);
    if (!connection.readExact(bytes.data(), size)) bytes.clear();
    return bytes;
  }

  LogCapture log;
};

// Spells out the handshake on a bare connection, because Client::connect would carry it out itself
// and hide the bytes.
TEST_F(Framing, HandshakeBytesAreExact) {
  Served served;
  frontend::SocketConnection connection;
  ASSERT_TRUE(connection.connect("127.0.0.1", served.port(), 5000));
  // Two words with the high byte first: 31, then 0.
  const Bytes opening = {0, 0, 0, 31, 0, 0, 0, 0};
  ASSERT_TRUE(connection.writeAll(opening.data(), opening.size()));
  // The client has to send the first four of these bytes back before any frame is served.
  EXPECT_EQ(raw(connection, 8), (Bytes{0xCA, 0xFE, 0xD0, 0x0D, 0x00, 0x02, '3', '7'}));
  const Bytes echo = {0xCA, 0xFE, 0xD0, 0x0D};
  ASSERT_TRUE(connection.writeAll(echo.data(), echo.size()));
  // The connection now serves frames: the byte-order probe answers header,
  // u4 8 and a native 1, without trailer; code 0 ends it without reply.
  const Bytes probe = frontend::RequestFrame::make(2, 77).bytes();
  ASSERT_TRUE(connection.writeAll(probe.data(), probe.size()));
  // 24 bytes of header, a 4-byte width and the 8-byte value. In the header the code stands at
  // offset 8 and the request id at offset 20.
  const Bytes reply = raw(connection, 24 + 4 + 8);
  // Must stop the test on failure: raw() gives an empty vector then, and the offsets below would
  // run past its end.
  ASSERT_EQ(reply.size(), 36u);
  EXPECT_EQ(Bytes(reply.begin() + 8, reply.begin() + 12), (Bytes{0, 0, 0, 2}));
  EXPECT_EQ(Bytes(reply.begin() + 20, reply.begin() + 24), (Bytes{0, 0, 0, 77}));
  EXPECT_EQ(Bytes(reply.begin() + 24, reply.begin() + 28), (Bytes{0, 0, 0, 8}));
  const uint64_t one = 1;
  // Compared as memory, not as a big-endian number: a little-endian machine sends 01 first, a
  // big-endian one sends it last. That difference is what the probe tells the front end.
  EXPECT_EQ(0, memcmp(reply.data() + 28, &one, 8));
  const Bytes end = frontend::RequestFrame::make(0, 78).bytes();
  ASSERT_TRUE(connection.writeAll(end.data(), end.size()));
  uint8_t byte;
  EXPECT_FALSE(connection.readExact(&byte, 1));
}

// run() serves one connection, but a failed handshake does not use it up. Four clients are turned
// away in turn and the fifth is served by the same thread.
TEST_F(Framing, BadHandshakesAreDroppedAndTheNextClientIsServed) {
  Served served;
  const std::vector<Bytes> openings = {
      {0, 0, 0, 31, 0, 0, 0, 1},  // 31 followed by 1
      {0, 0, 0, 30, 0, 0, 0, 0},  // another opening word
      {0, 0, 0, 31},              // cut short
  };
  for (const Bytes& opening : openings) {
    frontend::SocketConnection connection;
    ASSERT_TRUE(connection.connect("127.0.0.1", served.port(), 5000));
    ASSERT_TRUE(connection.writeAll(opening.data(), opening.size()));
    // Ends the stream after four bytes, so the agent sees its end instead of waiting for the rest
    // until the handshake time-out. The read below then fails on the client's own closed socket;
    // for this case the log count at the end is the evidence of the refusal.
    if (opening.size() < 8) connection.close();
    uint8_t byte;
    EXPECT_FALSE(connection.readExact(&byte, 1));  // dropped without an answer
  }
  {  // a wrong echo
    frontend::SocketConnection connection;
    ASSERT_TRUE(connection.connect("127.0.0.1", served.port(), 5000));
    const Bytes opening = {0, 0, 0, 31, 0, 0, 0, 0};
    ASSERT_TRUE(connection.writeAll(opening.data(), opening.size()));
    EXPECT_EQ(raw(connection, 8).size(), 8u);
    // Only the last byte differs from the expected echo.
    const Bytes echo = {0xCA, 0xFE, 0xD0, 0x0E};
    ASSERT_TRUE(connection.writeAll(echo.data(), echo.size()));
    uint8_t byte;
    EXPECT_FALSE(connection.readExact(&byte, 1));
  }
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  EXPECT_TRUE(client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false)).has_value())
      << client.error();
  // One message for each of the three openings and one for the wrong echo. The text is logged in
  // two parts, which are counted separately.
  EXPECT_EQ(log.count("ERROR: another application or an unsupported"), 4);
  EXPECT_EQ(log.count("version of Kelmorant tried to connect."), 4);
}

// Clients are handled one at a time, so the second client's handshake is held up until the silent
// one is dropped. The time that its connect takes is therefore the agent's wait. The test really
// lasts about ten seconds.
TEST_F(Framing, AClientThatSaysNothingIsDroppedAfterTenSeconds) {
  Served served;
  frontend::SocketConnection silent;
  ASSERT_TRUE(silent.connect("127.0.0.1", served.port(), 30000));
  const auto start = Clock::now();
  frontend::Client client;
  frontend::Client::Options options;
  // Has to be longer than the agent's ten seconds, or the waiting client would give up first.
  options.timeoutMs = 30000;
  ASSERT_TRUE(client.connect(served.port(), options)) << client.error();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // A little under ten seconds is allowed, because the agent's wait may begin before start is
  // taken.
  EXPECT_GE(waited, 9000);
  EXPECT_LE(waited, 20000);
  uint8_t byte;
  EXPECT_FALSE(silent.readExact(&byte, 1));
}

// The environment variable shortens the wait for tests that drop silent
// clients; the next client is accepted as soon as the silent one is dropped.
TEST_F(Framing, TheEnvironmentShortensTheWaitForASilentClient) {
  // Set before Served starts its thread, which may read the variable as soon as it handles a
  // client.
  setenv("KELMORANT_HANDSHAKE_TIMEOUT_MS", "300", 1);
  Served served;
  frontend::SocketConnection silent;
  ASSERT_TRUE(silent.connect("127.0.0.1", served.port(), 30000));
  const auto start = Clock::now();
  frontend::Client client;
  const bool connected = client.connect(served.port());
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Removed before the assertion, whose early return would otherwise leave the variable set for
  // later tests.
  unsetenv("KELMORANT_HANDSHAKE_TIMEOUT_MS");
  ASSERT_TRUE(connected) << client.error();
  // Below 300 for the time that passes before start is taken. The upper bound tells the shortened
  // wait from the default of 10000 ms.
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 9000);
  uint8_t byte;
  EXPECT_FALSE(silent.readExact(&byte, 1));
  EXPECT_EQ(silent.error(), "the agent closed the connection");
  // The front end that passed the handshake has no time-out on its commands.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // The pause was 600 ms, twice the handshake limit, so a limit still in force on this connection
  // would have ended it by now.
  EXPECT_TRUE(client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false))) << client.error();
}

// One row of the table: the text of the variable and the time-out expected from it. The name
// becomes part of the test name, so it may hold only letters, digits and underscores.
struct TimeoutSetting {
  const char* name;
  const char* value;  // null: unset
  int ms;
};

// Keeps the test names free of the case's bytes.
void PrintTo(const TimeoutSetting& setting, std::ostream* out) { *out << setting.name; }

class HandshakeTimeout : public ::testing::TestWithParam<TimeoutSetting> {};

// All rows may run in one process and expect different results, so the variable has to be read at
// every call; a value kept from the first call would break the other rows.
TEST_P(HandshakeTimeout, TheEnvironmentSetsItOrTheDefaultStands) {
  const TimeoutSetting& setting = GetParam();
  // setenv must not be given a null value, so the unset case needs its own branch.
  if (setting.value != nullptr) {
    setenv("KELMORANT_HANDSHAKE_TIMEOUT_MS", setting.value, 1);
  } else {
    unsetenv("KELMORANT_HANDSHAKE_TIMEOUT_MS");
  }
  EXPECT_EQ(SocketCommunicator::handshakeTimeoutMs(), setting.ms);
  unsetenv("KELMORANT_HANDSHAKE_TIMEOUT_MS");
}

// Accepted are plain digits from 1 to 600000. Everything else gives the default and is not
// clamped: 600001 yields 10000, not 600000. A signed value, leading space and trailing text are
// rows of their own because C number parsing such as strtol would accept 5 or 250 from them.
INSTANTIATE_TEST_SUITE_P(
    Settings, HandshakeTimeout,
    ::testing::Values(TimeoutSetting{"Unset", nullptr, 10000}, TimeoutSetting{"Empty", "", 10000},
                      TimeoutSetting{"OneMillisecond", "1", 1}, TimeoutSetting{"QuarterSecond", "250", 250},
                      TimeoutSetting{"TheLargest", "600000", 600000},
                      TimeoutSetting{"BeyondTheLargest", "600001", 10000},
                      TimeoutSetting{"Zero", "0", 10000}, TimeoutSetting{"Negative", "-5", 10000},
                      TimeoutSetting{"Signed", "+5", 10000}, TimeoutSetting{"TrailingText", "250ms", 10000},
                      TimeoutSetting{"LeadingSpace", " 250", 10000},
                      TimeoutSetting{"Overflowing", "99999999999999999999", 10000}),
    [](const ::testing::TestParamInfo<TimeoutSetting>& info) { return std::string(info.param.name); });

TEST_F(Framing, ProbesAnswerWithoutTrailer) {
  Served served;
  // Set before the client connects, so the agent's thread is not yet answering from it. The
  // version probe returns this text.
  served.session()->setInfoString2("1.4");
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  frontend::ReplyHeader header;
  auto order = client.probeByteOrder(&header);
  ASSERT_TRUE(order) << client.error();
  EXPECT_EQ(order->idWidth, 8u);
  EXPECT_TRUE(order->matchesThisMachine());
  EXPECT_EQ(header.code, 2u);
  auto version = client.probeVersion(&header);
  ASSERT_TRUE(version) << client.error();
  EXPECT_EQ(version->info, "1.4");
  EXPECT_EQ(version->last, 0);
  EXPECT_EQ(header.code, 76u);
  // Nothing else arrived: the next reply follows at once.
  auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false));
  EXPECT_TRUE(state) << client.error();
}

// No text was set on this session, and the probe still sends a complete reply with an empty
// string.
TEST_F(Framing, TheVersionProbeOfASessionWithoutTextAnswersEmpty) {
  Served served;
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  auto version = client.probeVersion();
  ASSERT_TRUE(version) << client.error();
  EXPECT_EQ(version->info, "");
}

// The payload of three bytes must be consumed although nobody handles it. All codes share one
// connection, so bytes left over would be taken for the start of the next frame.
TEST_F(Framing, CodesWithoutAHandlerAnswerHeaderAndTrailerOnly) {
  Served served;
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  // The last two values are negative when read as signed 32-bit numbers and 0x7FFFFFFF is the
  // largest positive one, so the lookup has to cope with codes on both sides of its range.
  const uint32_t codes[] = {5,  6,  8,  12, 14, 15, 16, 17, 18,  19,   26,        27,        28,
                            29, 31, 39, 40, 43, 47, 54, 55, 56,  58,   68,        69,        70,
                            80, 81, 82, 83, 84, 88, 89, 91, 100, 1000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (uint32_t code : codes) {
    const frontend::RequestFrame frame = frontend::RequestFrame::make(code, client.takeRequestId(), {1, 2, 3});
    auto acks = client.sendFrame(frame);
    ASSERT_TRUE(acks && acks->accepted()) << code << ": " << client.error();
    auto reply = client.readReply(code, frame.requestId);
    ASSERT_TRUE(reply) << code << ": " << client.error();
    EXPECT_TRUE(reply->body.empty()) << code;
    EXPECT_EQ(reply->header.code, code);
    EXPECT_EQ(reply->header.requestId, frame.requestId);
  }
}

// A frame carries its payload size three times, and the value that two copies agree on is used.
// The payload here is 10 bytes long; with {12, 10, 10} an agent that trusted the first copy would
// wait for two bytes that never come.
TEST_F(Framing, TwoOfThreeEqualSizesWin) {
  Served served;
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  // The odd copy stands last, first and in the middle, followed by three equal copies.
  const int32_t votes[][3] = {{10, 10, 12}, {12, 10, 10}, {10, 12, 10}, {10, 10, 10}};
  for (const auto& vote : votes) {
    frontend::RequestFrame frame = frontend::RequestFrame::make(44, client.takeRequestId(), Bytes(10, 0));
    std::copy(vote, vote + 3, frame.sizes);
    auto acks = client.sendFrame(frame);
    ASSERT_TRUE(acks && acks->accepted()) << vote[0] << vote[1] << vote[2] << ": " << client.error();
    EXPECT_TRUE(client.readReply(44, frame.requestId)) << client.error();
  }
  // An outvoted copy is not reported as an error either.
  EXPECT_EQ(log.text().find("comm error"), std::string::npos);
}

TEST_F(Framing, ThreeDifferentSizesAreRefusedAfterAPauseAndRecovered) {
  Served served;
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  frontend::RequestFrame bad = frontend::RequestFrame::make(44, client.takeRequestId(), Bytes(10, 0));
  // sizes[0] keeps the true 10, so the three copies are 10, 11 and 12 and no two agree.
  bad.sizes[1] = 11;
  bad.sizes[2] = 12;
  const auto start = Clock::now();
  auto acks = client.sendFrame(bad);  // resynchronises after the refusal
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  ASSERT_TRUE(acks) << client.error();
  // The refusal comes before the payload is read, so the CRC plays no part here.
  EXPECT_FALSE(acks->sizesAccepted);
  EXPECT_GE(waited, 900);
  // An ordinary request answered on the same connection shows that both sides found the start of a
  // frame again.
  EXPECT_TRUE(client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false))) << client.error();
  EXPECT_TRUE(log.waitFor("Kelmorant> comm error: 3 different command sizes 10 11 12\n"));
  EXPECT_EQ(log.count("trying to recover"), 1);
}

// All three copies are equal, so the vote passes and the range check alone refuses the frame. The
// smallest size refused at the upper end is 64 MiB plus one, 67108865. Each round also recovers on
// the same connection before the next one starts.
TEST_F(Framing, NegativeAndOversizedPayloadsAreBadFrames) {
  Served served;
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  for (int32_t size : {-1, -100000, 64 * 1024 * 1024 + 1, 0x7FFFFFFF}) {
    frontend::RequestFrame bad = frontend::RequestFrame::make(44, client.takeRequestId());
    bad.sizes[0] = bad.sizes[1] = bad.sizes[2] = size;
    auto acks = client.sendFrame(bad);
    ASSERT_TRUE(acks) << size << ": " << client.error();
    EXPECT_FALSE(acks->sizesAccepted) << size;
    EXPECT_TRUE(log.waitFor("comm error: bad command size " + std::to_string(size) + "\n"));
  }
  EXPECT_TRUE(client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false))) << client.error();
}

TEST_F(Framing, ACrcMismatchIsRefusedAfterAPauseAndRecovered) {
  Served served;
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  frontend::RequestFrame bad = frontend::RequestFrame::make(44, client.takeRequestId(), {1});
  // Kept for the log line, which names the received CRC first and the computed one second.
  const uint32_t right = bad.crc;
  // Flipping one bit always gives a different value, whatever the right CRC is.
  bad.crc ^= 0x10;
  const auto start = Clock::now();
  auto acks = client.sendFrame(bad);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  ASSERT_TRUE(acks) << client.error();
  EXPECT_TRUE(acks->sizesAccepted);
  EXPECT_FALSE(acks->crcAccepted);
  EXPECT_GE(waited, 900);
  // Both values are logged as signed numbers, so a CRC above 0x7FFFFFFF appears as a negative one;
  // the casts produce the same text.
  EXPECT_TRUE(log.waitFor("comm error: crcs don't match " + std::to_string(static_cast<int>(right ^ 0x10)) + " " +
                          std::to_string(static_cast<int>(right)) + "\n"));
  EXPECT_TRUE(client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false))) << client.error();
}

// The CRC of no bytes is 0, and it is compared even though there is no payload: 0 is accepted and
// 5 is refused.
TEST_F(Framing, AnEmptyPayloadNeedsCrcZero) {
  Served served;
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  frontend::RequestFrame empty = frontend::RequestFrame::make(44, client.takeRequestId());
  EXPECT_EQ(empty.crc, 0u);
  auto acks = client.sendFrame(empty);
  ASSERT_TRUE(acks && acks->accepted()) << client.error();
  ASSERT_TRUE(client.readReply(44, empty.requestId)) << client.error();
  frontend::RequestFrame wrong = frontend::RequestFrame::make(44, client.takeRequestId());
  wrong.crc = 5;
  acks = client.sendFrame(wrong);
  ASSERT_TRUE(acks) << client.error();
  EXPECT_FALSE(acks->crcAccepted);
}

// Sends the frame by hand, since sendFrame would resynchronise by itself after the refusal and
// hide the exact rule.
TEST_F(Framing, RecoveryEndsAtAOneAfterMoreThan900Zeros) {
  Served served;
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  frontend::RequestFrame bad = frontend::RequestFrame::make(44, client.takeRequestId(), {1});
  bad.crc ^= 1;
  const Bytes head = bad.head();
  ASSERT_TRUE(client.connection().writeAll(head.data(), head.size()));
  // The first acknowledgement, 0, accepts the sizes. The second one below is 1 and refuses the
  // CRC, after which the agent is in recovery.
  EXPECT_EQ(raw(client.connection(), 1), Bytes{0});
  const Bytes tail = bad.tail();
  ASSERT_TRUE(client.connection().writeAll(tail.data(), tail.size()));
  EXPECT_EQ(raw(client.connection(), 1), Bytes{1});
  // 900 zeros and a 1 do not end recovery; other bytes between the zeros
  // do not reset their count; one more zero and a 1 do.
  Bytes resync(450, 0);
  resync.push_back(7);
  resync.insert(resync.end(), 450, 0);
  resync.push_back(1);
  resync.push_back(0);
  resync.push_back(1);
  ASSERT_TRUE(client.connection().writeAll(resync.data(), resync.size()));
  // Answered only if recovery stopped exactly at the last 1, so that this request is read from its
  // first byte.
  auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false));
  EXPECT_TRUE(state) << client.error();
}

TEST_F(Framing, CodeZeroEndsTheConnectionWithoutReply) {
  Served served;
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  const frontend::RequestFrame end = frontend::RequestFrame::make(0, 9);
  ASSERT_TRUE(client.sendFrame(end));
  EXPECT_TRUE(peerClosed(client));
  // The communicator's fields are read only after its thread has ended, so the values are final
  // and there is no data race.
  served.join();
  EXPECT_EQ(served.communicator()->getClientSocket(), -1);  // closed once
  EXPECT_EQ(served.communicator()->getStatus(), 3);
}

// Unlike code 0, this code is answered with header and trailer before the agent closes its side.
TEST_F(Framing, CodeTwentyThreeEndsTheConnectionAfterItsReply) {
  Served served;
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  auto reply = client.request(23);
  ASSERT_TRUE(reply) << client.error();
  EXPECT_TRUE(reply->body.empty());
  EXPECT_TRUE(peerClosed(client));
}

TEST_F(Framing, AFrameCutShortIsNotDispatched) {
  Served served;
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  const frontend::RequestFrame frame = frontend::RequestFrame::make(44, client.takeRequestId(), {1, 2, 3, 4});
  const Bytes head = frame.head();
  ASSERT_TRUE(client.connection().writeAll(head.data(), head.size()));
  EXPECT_EQ(raw(client.connection(), 1), Bytes{0});
  const Bytes tail = frame.tail();
  // Leaves out the last two bytes. Closing the connection next makes the agent's read fail instead
  // of waiting for them.
  ASSERT_TRUE(client.connection().writeAll(tail.data(), tail.size() - 2));
  client.connection().close();
  served.join();
  EXPECT_EQ(served.communicator()->getStatus(), 3);
  // The first dispatched command would have replaced the initial -1, as the next test shows.
  EXPECT_EQ(served.session()->getVmStartTime(), -1);  // no command reached the table
}

TEST_F(Framing, TheFirstCommandStampsTheVmStartTime) {
  Served served;
  frontend::Client client;
  ASSERT_TRUE(client.connect(served.port())) << client.error();
  auto first = client.request(5);
  auto second = client.request(5);
  auto third = client.request(5);
  ASSERT_TRUE(first && second && third) << client.error();
  // The header is written before the command stamps the session, so the first reply still carries
  // -1.
  EXPECT_EQ(first->header.vmStartTime, -1);  // sent before the stamp
  EXPECT_NE(second->header.vmStartTime, -1);
  EXPECT_LE(second->header.vmStartTime, second->header.currentTime);
  // Later commands leave the stamp as it is.
  EXPECT_EQ(third->header.vmStartTime, second->header.vmStartTime);
  // Probes answered by the framing do not stamp.
  EXPECT_GT(served.session()->getVmStartTimeSeconds(), 0);
}

// Replies of the same requests on a live and on an offline connection:
// identical apart from the clock fields of the header.
TEST_F(Framing, OfflineRepliesAreThoseOfALiveConnection) {
  // Runs the same requests in the same order on a fresh connection of the given kind. The request
  // ids are compared too, so both runs have to take them in the same sequence.
  auto exchange = [](Kind kind) {
    Served served(kind);
    served.session()->setInfoString2("1.4");
    frontend::Client client;
    EXPECT_TRUE(client.connect(served.port())) << client.error();
    std::vector<Bytes> replies;
    auto order = client.probeByteOrder();
    auto version = client.probeVersion();
    EXPECT_TRUE(order && version);
    for (uint32_t code : {5u, 45u, 77u, 60u, 100u}) {
      auto reply = client.request(code);
      EXPECT_TRUE(reply) << client.error();
      // A lambda that returns a value can't use ASSERT, so a failure ends the loop with a shorter
      // list, which the comparisons below catch.
      if (!reply) break;
      // An entry is the code, the request id and the body, so the body starts at offset 8. The
      // header's current time and start time are left out, as they differ between runs.
      Bytes entry = frontend::WireWriter().u4(reply->header.code).u4(reply->header.requestId).bytes();
      entry.insert(entry.end(), reply->body.begin(), reply->body.end());
      replies.push_back(entry);
    }
    return replies;
  };
  const std::vector<Bytes> live = exchange(Kind::kLive);
  const std::vector<Bytes> offline = exchange(Kind::kOffline);
  // Stops the test before live[1] and live[2] are read from a list that is too short.
  ASSERT_EQ(live.size(), 5u);
  EXPECT_EQ(live, offline);
  // Command 45 of an empty configuration: session id -12345 and no text.
  EXPECT_EQ(Bytes(live[1].begin() + 8, live[1].end()), (Bytes{0xFF, 0xFF, 0xCF, 0xC7, 0, 0, 0, 0}));
  // Command 77 reads the process's agent session, which this process has not
  // started: the empty text and a byte 0.
  EXPECT_EQ(Bytes(live[2].begin() + 8, live[2].end()), (Bytes{0, 0, 0}));
}

TEST_F(Framing, ASnapshotConnectionListensOnce) {
  Served served(Kind::kSnapshot);
  const uint16_t port = served.port();
  {
    frontend::Client client;
    ASSERT_TRUE(client.connect(port)) << client.error();
    auto load = client.request(33);
    ASSERT_TRUE(load) << client.error();
    auto parameters = client.request(1);  // a live code: no data here
    ASSERT_TRUE(parameters) << client.error();
    EXPECT_TRUE(parameters->body.empty());
    // Ends the connection, without which the join below would wait for ever.
    client.close();
  }
  served.join();
  // This -1 also tells the destructor of Served to leave the descriptor alone.
  EXPECT_EQ(served.communicator()->getListenSocket(), -1);
  EXPECT_FALSE(agentcoretest::canConnect(port));
}

}  // namespace
