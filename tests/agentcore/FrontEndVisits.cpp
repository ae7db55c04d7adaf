/*
 * Plays front ends against one agent port, one after the other. run picks a kind for each visit,
 * and visit opens a client, does its part and leaves. A silent client is the exception: it
 * outlives its visit in silent_ until checkSilentDropped has seen the agent close it. The closing
 * bad handshake of a run serves as a barrier, since its answer shows that the agent has dealt with
 * the connections before it.
 */
#include "FrontEndVisits.h"

#include <gtest/gtest.h>

#include <vector>

#include "frontend/Framing.h"
#include "frontend/Wire.h"
#include "frontend/answers/StateAnswer.h"

namespace agentcoretest {

namespace {

// The mix of a run, repeated; silent clients take a few of its places.
const Visit kMix[] = {Visit::kCleanClose,       Visit::kAbruptClose, Visit::kCutFrame,    Visit::kCleanClose,
                      Visit::kBadHandshake,     Visit::kCleanClose,  Visit::kAbruptClose, Visit::kCutFrame,
                      Visit::kQueriesThenClose, Visit::kBadHandshake};

// What a front end asks after the tree when it comes back: the VM state, the
// parameters, the threads, the descriptions, the load info and the telemetry.
const uint32_t kQueries[] = {59, 45, 11, 60, 77, 22};

const int CONNECT_TIMEOUT_MS = 10000;

// Whether the agent has closed the connection (rather than kept it silent).
bool closedByAgent(frontend::SocketConnection& connection) {
  uint8_t byte;
  // A received byte gives false, and so does a failed read with another error, such as a time-out;
  // only the exact error text counts as a close by the agent.
  return !connection.readExact(&byte, 1) && connection.error() == "the agent closed the connection";
}

void askState(frontend::Client& client) {
  ASSERT_TRUE(client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false))) << client.error();
}

}  // namespace

std::optional<frontend::InvocationTreeAnswer> askWholeTree(frontend::Client& client) {
  frontend::InvocationTreeRequest whole;
  // A level limit high enough that the tree comes back whole unless it is deeper than 10000
  // levels.
  whole.maxLevels = 10000;
  auto tree = client.ask<frontend::InvocationTreeAnswer>(whole.encode());
  EXPECT_TRUE(tree) << client.error();
  return tree;
}

void FrontEndVisits::connect(frontend::Client& client) {
  ASSERT_TRUE(client.connect(static_cast<uint16_t>(port_))) << client.error();
}

void FrontEndVisits::visit(Visit kind) {
  frontend::Client client;
  switch (kind) {
    case Visit::kCleanClose:
      // An assertion that fails in a helper returns from that helper only; this wrapper makes the
      // visit stop as well instead of going on with an unconnected client.
      ASSERT_NO_FATAL_FAILURE(connect(client));
      ASSERT_NO_FATAL_FAILURE(askState(client));
      ASSERT_TRUE(client.close()) << client.error();
      break;
    case Visit::kQueriesThenClose:
      ASSERT_NO_FATAL_FAILURE(connect(client));
      ASSERT_TRUE(askWholeTree(client));
      for (uint32_t code : kQueries) ASSERT_TRUE(client.request(code)) << "code " << code << ": " << client.error();
      ASSERT_TRUE(client.close()) << client.error();
      break;
    case Visit::kAbruptClose:
      ASSERT_NO_FATAL_FAILURE(connect(client));
      ASSERT_NO_FATAL_FAILURE(askState(client));
      // Closes the socket beneath the client, so the agent gets no goodbye and has to notice the
      // end of the stream.
      client.connection().close();
      break;
    case Visit::kCutFrame: {
      ASSERT_NO_FATAL_FAILURE(connect(client));
      const std::vector<uint8_t> head = frontend::RequestFrame::make(44, client.takeRequestId(), {0}).head();
      // Only half of the head is sent, so the agent is left in the middle of a frame when the
      // stream ends.
      ASSERT_TRUE(client.connection().writeAll(head.data(), head.size() / 2));
      client.connection().close();
      break;
    }
    case Visit::kBadHandshake:
      ASSERT_NO_FATAL_FAILURE(badHandshake());
      break;
    case Visit::kSilent:
      // Must come before the reset below, which would close the earlier silent client from this
      // side and lose the check.
      checkSilentDropped();
      silent_.reset(new frontend::SocketConnection());
      ASSERT_TRUE(silent_->connect("127.0.0.1", static_cast<uint16_t>(port_), CONNECT_TIMEOUT_MS))
          << silent_->error();
      break;
  }
}

void FrontEndVisits::run(int count, int silent) {
  const int mixSize = static_cast<int>(sizeof kMix / sizeof kMix[0]);
  // With count 100 and silent 5, every 20th visit is silent, at 10, 30, 50, 70 and 90. The number
  // is exact when silent divides count; with more silent clients than visits the division gives 0
  // and none is silent.
  const int silentEvery = silent > 0 ? count / silent : 0;
  for (int i = 0; i < count; ++i) {
    const bool quiet = silentEvery > 0 && i % silentEvery == silentEvery / 2;
    // A silent visit replaces the mix entry at its place and does not shift the later ones.
    ASSERT_NO_FATAL_FAILURE(visit(quiet ? Visit::kSilent : kMix[i % mixSize])) << "visit " << i;
  }
  // Comes first because it waits for the agent to get past a silent client still open; the check
  // after it then finds that connection closed.
  ASSERT_NO_FATAL_FAILURE(badHandshake());
  checkSilentDropped();
}

void FrontEndVisits::badHandshake() {
  frontend::SocketConnection raw;
  ASSERT_TRUE(raw.connect("127.0.0.1", static_cast<uint16_t>(port_), CONNECT_TIMEOUT_MS)) << raw.error();
  frontend::WireWriter words;
  words.u4(31).u4(1);
  ASSERT_TRUE(raw.writeAll(words.bytes().data(), words.bytes().size())) << raw.error();
  EXPECT_TRUE(closedByAgent(raw)) << raw.error();
}

void FrontEndVisits::checkSilentDropped() {
  // The pointer is reset after a check, so a repeated call does nothing.
  if (!silent_) return;
  EXPECT_TRUE(closedByAgent(*silent_)) << "a client that said nothing: " << silent_->error();
  silent_.reset();
}

}  // namespace agentcoretest
