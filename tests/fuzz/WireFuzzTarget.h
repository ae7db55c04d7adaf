// The agent in the simulated VM as a target for request fuzzing: one front
// end connected over TCP to an agent that recorded the demo workload under
// full instrumentation, so that the CPU views have trees to walk.
//
// fuzzOneRequest is a function of one input, as clang's libFuzzer drives
// them (wire_fuzzer.cpp), and the CTest cases run it over the mutations of
// WireRequests.h: the input is a u4 command code (big-endian) and the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AgentInVm.h"
#include "TestSupport.h"
#include "WireRequests.h"
#include "frontend/Client.h"

namespace wirefuzz {

// The configuration every target runs with: full instrumentation.
extern const char* const kConfigXml;

class WireFuzzTarget {
 public:
  // What one request led to.
  struct Outcome {
    bool answered = false;  // the reply came back whole: header, body, trailer
    Bytes body;
    std::vector<std::string> lines;  // the agent's refusal lines meanwhile
  };

  // Takes over an agent that waits for its front end on 127.0.0.1:port (see
  // AgentInVmTest::startListening): connects, sets the configuration, lets
  // the VM's start-up go on, records the demo workload for a while and
  // learns a thread and a method. False with the reason.
  bool begin(agentcoretest::AgentInVm& agent, agentcoretest::LogCapture& log, int port,
             simvm::Ticket& initDone, std::string* error);

  // One frame with this code and payload.
  Outcome send(uint32_t code, const Bytes& payload);
  // A valid command 1 is accepted and a valid command 41 decodes.
  bool stillAnswers(std::string* error);

  const KnownIds& ids() const { return ids_; }
  const std::string& error() const { return error_; }

 private:
  bool learnIds(std::string* error);

  agentcoretest::LogCapture* log_ = nullptr;
  frontend::Client client_;
  KnownIds ids_;
  std::string error_;
};

// Whether an agent line refuses input: the framing's "comm error: ...", a
// reader's "... ignored." and "Ignoring ...", and the configuration's
// "Could not find session with id: N" and XML errors "... at line N (id, length)".
bool isRefusalLine(const std::string& line);

// The target fuzzOneRequest sends to; set by whoever started it.
void setFuzzTarget(WireFuzzTarget* target);

// One request from one input (u4 code, payload). 0 when the agent answered
// it whole and logged at most one refusal line for it; 1 otherwise, with the reason
// in lastFuzzFailure(). Inputs of fewer than 4 bytes, and the codes that end
// the connection or the process, are skipped.
int fuzzOneRequest(const uint8_t* data, size_t size);
const std::string& lastFuzzFailure();
// The outcome of the latest request fuzzOneRequest sent.
const WireFuzzTarget::Outcome& lastFuzzOutcome();

}  // namespace wirefuzz
