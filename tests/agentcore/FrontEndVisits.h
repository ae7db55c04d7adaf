// Front ends that come and go, for the tests of many reconnections to one
// agent on 127.0.0.1: what one front end does on its connection before it
// goes, a mix of them, and the silent clients the agent drops after its
// handshake time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "frontend/Client.h"
#include "frontend/Socket.h"
#include "frontend/answers/InvocationTree.h"

namespace agentcoretest {

enum class Visit {
  kCleanClose,        // the state (44), then code 0
  kQueriesThenClose,  // the whole tree (41) and the session's queries, then code 0
  kAbruptClose,       // the state, then the socket just closes
  kCutFrame,          // half a frame's head, then the socket closes
  kBadHandshake,      // the opening words of another protocol
  kSilent,            // connects and says nothing, left open (see FrontEndVisits)
};

// The whole invocation tree, decoded up to the trailer (a failure is
// reported); none recorded since the last disconnect gives the no-data answer.
std::optional<frontend::InvocationTreeAnswer> askWholeTree(frontend::Client& client);

// Visits of one agent's port. Failures are reported as test failures.
class FrontEndVisits {
 public:
  explicit FrontEndVisits(int port) : port_(port) {}

  // One front end's visit. A silent client stays open while the next visit
  // waits for the agent to drop it; that visit checks it was dropped.
  void visit(Visit kind);
  // `count` visits of the mix, `silent` of them silent clients spread among
  // them; returns once the agent has cleaned up after the last one.
  void run(int count, int silent);
  // A bad handshake, which the agent answers by closing the connection: by
  // then it has cleaned up after every connection before.
  void badHandshake();
  // The silent client left open, if any, has been closed by the agent.
  void checkSilentDropped();

 private:
  void connect(frontend::Client& client);

  int port_;
  std::unique_ptr<frontend::SocketConnection> silent_;
};

}  // namespace agentcoretest
