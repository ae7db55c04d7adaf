// The test front end against a fake agent over a real TCP socket on 127.0.0.1:
// handshake, request frames, acknowledgement bytes, CRC-32, reply header and
// the end-of-reply trailer.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FakeAgent.h"
#include "frontend/Client.h"
#include "frontend/Crc32.h"
#include "frontend/answers/StateAnswer.h"

namespace {

using fake::FakeAgent;
using frontend::Client;
using frontend::RequestFrame;
using Bytes = std::vector<uint8_t>;

// The reply body equals the request's payload, so a test knows what to expect from what it sent.
// An empty payload gives an empty body.
FakeAgent::Script echoing() {
  FakeAgent::Script script;
  script.handler = [](const FakeAgent::Frame& frame) { return frame.payload; };
  return script;
}

TEST(FrontendCrc32, AgreesWithZlib) {
  // The fixed seed gives the same noise in each run, so a mismatch can be reproduced.
  std::mt19937 random(42);
  Bytes noise(5000);
  for (uint8_t& b : noise) {
    b = static_cast<uint8_t>(random());
  }
  const std::string check = "123456789";
  // The cases run from empty input over single bytes and a block of ones to 5000 bytes of noise,
  // with zlib as the reference.
  const std::vector<Bytes> cases{{}, {0}, {1}, {0xFF, 0xFF, 0xFF, 0xFF}, Bytes(check.begin(), check.end()), noise};
  for (const Bytes& data : cases) {
    const uLong expected = ::crc32(0, data.data(), static_cast<uInt>(data.size()));
    EXPECT_EQ(frontend::crc32(data.data(), data.size()), expected) << data.size() << " bytes";
  }
  // The well-known check value of this CRC-32 for the text 123456789, which does not depend on
  // zlib.
  EXPECT_EQ(frontend::crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  // Continuing over pieces gives the CRC-32 of the whole.
  const uint32_t first = frontend::crc32(noise.data(), 1234);
  // The CRC-32 of the first 1234 bytes goes in as the third argument, and the remaining 3766 bytes
  // continue from it.
  EXPECT_EQ(frontend::crc32(noise.data() + 1234, noise.size() - 1234, first),
            frontend::crc32(noise.data(), noise.size()));
}

TEST(FrontendClient, HandshakeOpensWith31And0AndEchoesTheMagic) {
  FakeAgent agent(echoing());
  Client client;
  ASSERT_TRUE(client.connect(agent.port())) << client.error();
  EXPECT_EQ(client.agentVersion(), "37");
  client.close();
  agent.join();
  // Everything the client sends during the handshake: the numbers 31 and 0 and then the magic, as
  // four-byte big-endian values.
  EXPECT_EQ(agent.handshakeReceived(), (Bytes{0, 0, 0, 31, 0, 0, 0, 0, 0xCA, 0xFE, 0xD0, 0x0D}));
  EXPECT_TRUE(agent.handshakeCompleted());
  EXPECT_TRUE(agent.endedByCloseCode());
}

TEST(FrontendClient, HandshakeRefusesAPeerThatIsNotThisAgent) {
  struct Case {
    Bytes answer;
    const char* error;
  };
  // In order: a magic that differs in its last byte, the right magic with another version, a text
  // announced as two characters but cut off after one, and no answer at all. The last two must end
  // as a closed connection, not as a wrong version.
  const Case cases[] = {
      {{0xCA, 0xFE, 0xD0, 0x0E, 0x00, 0x02, '3', '7'}, "not a Kelmorant agent"},
      {{0xCA, 0xFE, 0xD0, 0x0D, 0x00, 0x02, '3', '6'}, "version 36"},
      {{0xCA, 0xFE, 0xD0, 0x0D, 0x00, 0x02, '3'}, "closed the connection"},
      {{}, "closed the connection"},
  };
  for (const Case& c : cases) {
    FakeAgent::Script script;
    script.handshakeAnswer = c.answer;
    FakeAgent agent(script);
    Client client;
    EXPECT_FALSE(client.connect(agent.port()));
    EXPECT_NE(client.error().find(c.error), std::string::npos) << client.error();
    client.close();
    agent.join();
    // The client echoes the magic only after both checks have passed, so the agent never sees the
    // handshake finished.
    EXPECT_FALSE(agent.handshakeCompleted());
  }
}

TEST(FrontendClient, ConnectToAPortWithoutAgentFailsWithAReason) {
  // The port number is borrowed from a fake agent that has already ended by the time of the second
  // connect, as a fixed number might belong to some other program.
  uint16_t port = 0;
  {
    FakeAgent unused(FakeAgent::Script{});
    port = unused.port();
    Client client;
    ASSERT_TRUE(client.connect(port));  // let the fake end, so the port is free again
    client.close();
  }
  Client client;
  EXPECT_FALSE(client.connect(port));
  EXPECT_NE(client.error().find("cannot connect"), std::string::npos) << client.error();
}

TEST(FrontendClient, RequestFrameCarriesCodeIdThreeSizesCrcAndPayload) {
  FakeAgent agent(echoing());
  Client client;
  ASSERT_TRUE(client.connect(agent.port()));
  const Bytes payload{1, 2, 3, 4, 5};
  auto first = client.request(44, payload);
  // An empty payload still goes through the full exchange with sizes and CRC-32.
  auto second = client.request(9, {});
  ASSERT_TRUE(first && second) << client.error();
  client.close();
  agent.join();

  ASSERT_EQ(agent.frames().size(), 2u);
  const FakeAgent::Frame& f = agent.frames()[0];
  EXPECT_EQ(f.code, 44u);
  EXPECT_EQ(f.requestId, 1u);
  // The payload's length is sent three times, here 5, which lets the agent outvote one damaged
  // copy.
  EXPECT_EQ((std::vector<int32_t>(f.sizes, f.sizes + 3)), (std::vector<int32_t>{5, 5, 5}));
  // The expected value comes from zlib and not from the front end's own crc32, so an error there
  // cannot hide itself.
  EXPECT_EQ(f.crc, ::crc32(0, payload.data(), 5));
  EXPECT_EQ(f.payload, payload);
  EXPECT_TRUE(f.accepted);
  // Request ids start at 1 and rise by one per frame.
  EXPECT_EQ(agent.frames()[1].requestId, 2u);
  EXPECT_EQ(agent.frames()[1].crc, 0u) << "an empty payload has CRC-32 0";
  EXPECT_TRUE(agent.frames()[1].accepted);
}

TEST(FrontendClient, ReplyHeaderAndBodyAreDecoded) {
  FakeAgent::Script script;
  script.vmStartTime = -1;
  // Eight different bytes, so a swapped or truncated read changes the value. The start time of -1
  // does the same for the sign.
  script.currentTime = 0x0102030405060708;
  script.handler = [](const FakeAgent::Frame&) { return Bytes{9, 8, 7}; };
  FakeAgent agent(script);
  Client client;
  ASSERT_TRUE(client.connect(agent.port()));
  auto reply = client.request(3, {0});
  ASSERT_TRUE(reply) << client.error();
  EXPECT_EQ(reply->header.vmStartTime, -1);
  EXPECT_EQ(reply->header.code, 3u);
  EXPECT_EQ(reply->header.currentTime, 0x0102030405060708);
  EXPECT_EQ(reply->header.requestId, 1u);
  EXPECT_EQ(reply->body, (Bytes{9, 8, 7}));
}

TEST(FrontendClient, ReplyWithoutTheTrailerInNativeOrderIsRefused) {
  struct Case {
    uint64_t trailer;
    bool omit;
  };
  // The right trailer in reversed byte order, one that is wrong in its last byte, and none at all.
  const Case cases[] = {{__builtin_bswap64(0xCAFED00DCAFED00DULL), false}, {0xCAFED00DCAFED00EULL, false}, {0, true}};
  for (const Case& c : cases) {
    FakeAgent::Script script;
    script.trailer = c.trailer;
    script.omitTrailer = c.omit;
    script.handler = [](const FakeAgent::Frame&) { return Bytes{0, 0, 0, 2}; };
    FakeAgent agent(script);
    Client client;
    ASSERT_TRUE(client.connect(agent.port()));
    // The reader takes exactly the four bytes of the body, which fixes the place where the trailer
    // has to follow.
    const frontend::BodyReader fourBytes = [](frontend::WireReader& in) {
      in.u4();
      return true;
    };
    EXPECT_FALSE(client.request(44, {0}, &fourBytes));
    EXPECT_NE(client.error().find("trailer"), std::string::npos) << client.error();
  }
}

TEST(FrontendClient, DecodedAnswerMustEndRightBeforeTheTrailer) {
  FakeAgent::Script script;
  script.handler = [](const FakeAgent::Frame&) { return Bytes{0, 0, 0, 2, 0xEE}; };
  FakeAgent agent(script);
  Client client;
  ASSERT_TRUE(client.connect(agent.port()));
  // The reader is content after four of the five bytes, as they hold 2. The leftover 0xEE then
  // stands where the trailer should begin, and the request fails although the decoding succeeded.
  const frontend::BodyReader fourBytes = [](frontend::WireReader& in) { return in.u4() == 2; };
  EXPECT_FALSE(client.request(44, {0}, &fourBytes)) << "a byte too many lies before the trailer";
}

TEST(FrontendClient, ReplyNamingAnotherRequestIsRefused) {
  FakeAgent::Script script = echoing();
  // Request 1 is answered as request 2, the number the error message must name.
  script.replyRequestId = [](uint32_t id) { return id + 1; };
  FakeAgent agent(script);
  Client client;
  ASSERT_TRUE(client.connect(agent.port()));
  EXPECT_FALSE(client.request(44, {0}));
  EXPECT_NE(client.error().find("request 2"), std::string::npos) << client.error();
}

TEST(FrontendClient, SizesInTwoOfThreeCopiesAreAccepted) {
  FakeAgent agent(echoing());
  Client client;
  ASSERT_TRUE(client.connect(agent.port()));
  // The payload has 3 bytes, and the wrong size 5 takes each of the three places once.
  for (const auto& sizes : {std::vector<int32_t>{3, 3, 5}, {5, 3, 3}, {3, 5, 3}}) {
    // request() would send three equal sizes, so the test builds the frame, overwrites the sizes
    // and then calls sendFrame and readReply itself.
    RequestFrame frame = RequestFrame::make(44, client.takeRequestId(), {7, 7, 7});
    std::copy(sizes.begin(), sizes.end(), frame.sizes);
    auto acks = client.sendFrame(frame);
    ASSERT_TRUE(acks) << client.error();
    EXPECT_TRUE(acks->accepted());
    auto reply = client.readReply(44, frame.requestId);
    ASSERT_TRUE(reply) << client.error();
    EXPECT_EQ(reply->body, (Bytes{7, 7, 7}));
  }
}

TEST(FrontendClient, RejectedFrameIsAcknowledgedWithOneAndTheConnectionRecovers) {
  FakeAgent agent(echoing());
  Client client;
  ASSERT_TRUE(client.connect(agent.port()));

  RequestFrame badSizes = RequestFrame::make(44, client.takeRequestId(), {1, 2});
  // The sizes are now 2, 3 and 4. No two agree, so there is no majority to accept.
  badSizes.sizes[1] = 3;
  badSizes.sizes[2] = 4;
  auto acks = client.sendFrame(badSizes);
  ASSERT_TRUE(acks) << client.error();
  EXPECT_FALSE(acks->sizesAccepted);

  RequestFrame badCrc = RequestFrame::make(44, client.takeRequestId(), {1, 2});
  // Flipping the lowest bit spoils the checksum and leaves the sizes intact, so the rejection
  // comes at the second acknowledgement.
  badCrc.crc ^= 1;
  acks = client.sendFrame(badCrc);
  ASSERT_TRUE(acks) << client.error();
  EXPECT_TRUE(acks->sizesAccepted);
  EXPECT_FALSE(acks->crcAccepted);

  // An ordinary request succeeds only if both sides are in step again after the two rejected
  // frames.
  auto reply = client.request(44, {5});
  ASSERT_TRUE(reply) << client.error();
  EXPECT_EQ(reply->body, (Bytes{5}));
  client.close();
  agent.join();
  EXPECT_EQ(agent.recoveries(), 2);
}

TEST(FrontendClient, ProbesOfTheFramingHaveNoTrailer) {
  FakeAgent agent(echoing());
  Client client;
  ASSERT_TRUE(client.connect(agent.port()));
  frontend::ReplyHeader header;
  // The same header variable serves both probes, so its code is checked before the second one
  // overwrites it.
  auto order = client.probeByteOrder(&header);
  ASSERT_TRUE(order) << client.error();
  EXPECT_EQ(header.code, 2u);
  EXPECT_EQ(order->idWidth, 8u);
  EXPECT_TRUE(order->matchesThisMachine());
  auto version = client.probeVersion(&header);
  ASSERT_TRUE(version) << client.error();
  EXPECT_EQ(header.code, 76u);
  EXPECT_EQ(version->info, "1.4");
  EXPECT_EQ(version->last, 0);
  // Nothing of either probe is left over for the next reply.
  auto reply = client.request(44, {3});
  ASSERT_TRUE(reply) << client.error();
  EXPECT_EQ(reply->body, (Bytes{3}));
  client.close();
  agent.join();
  // The two probes appear in codes() like ordinary requests, followed by the close code.
  EXPECT_EQ(agent.codes(), (std::vector<uint32_t>{2, 76, 44, 0}));
}

TEST(FrontendClient, StateAnswerIsDecodedFromTheReply) {
  FakeAgent::Script script;
  script.handler = [](const FakeAgent::Frame&) {
    fake::StateReply reply;
    reply.headerFlags[0] = 1;
    reply.headerFlags[2] = 1;
    reply.vmIdentifier = 77;
    reply.tempFile = "/tmp/kmsAbc";
    return reply.encode();
  };
  FakeAgent agent(script);
  Client client;
  ASSERT_TRUE(client.connect(agent.port()));
  frontend::Reply raw;
  auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(true), &raw);
  ASSERT_TRUE(state) << client.error();
  EXPECT_EQ(state->state, 2u);
  EXPECT_EQ(state->info2, "1.4");
  EXPECT_EQ(state->vmStartTimeSeconds, 1700000000);
  EXPECT_EQ(state->collectionMethod, 3u);
  EXPECT_TRUE(state->arrayAllocations);
  EXPECT_EQ(state->vmIdentifier, 77);
  EXPECT_EQ(state->tempFile, "/tmp/kmsAbc");
  EXPECT_EQ(raw.header.code, 44u);
  // The body adds up to 64 bytes. Strings carry a two-byte length, so "1.4" takes 5 and the file
  // name 2 + 11. The trailer is not part of the body.
  EXPECT_EQ(raw.body.size(), 4u + 3 + 2 + 5 + 8 + 8 + 8 + 4 + 1 + 8 + 2 + 11);
  client.close();
  agent.join();
  EXPECT_EQ(agent.frames()[0].payload, (Bytes{1}));
}

}  // namespace
