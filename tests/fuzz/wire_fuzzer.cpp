// libFuzzer's entry points around fuzzOneRequest, for runs beyond the fixed
// mutations of the CTest cases (built with -DKELMORANT_LIBFUZZER=ON and clang
// only). The agent starts once, in the simulated VM of the fuzzer's process;
// an input that is not answered whole, or that leaves more than one refusal
// line, aborts the run. The agent's log, and with it libFuzzer's own output
// on standard error, goes to the capture file agentcore_log_*.txt in
// $TEST_TMPDIR (else /tmp), which stays after the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AgentInVm.h"
#include "TestSupport.h"
#include "WireFuzzTarget.h"

namespace {

void startOrDie() {
  // Kept for the process's life, so that the capture file stays for reading.
  static agentcoretest::LogCapture& log = *new agentcoretest::LogCapture();
  static agentcoretest::AgentInVm agent;
  static wirefuzz::WireFuzzTarget target;
  // The temporary files the requests make (state, snapshots, scripts) go
  // to a directory of this run, left for the developer.
  const std::string tmpDir = agentcoretest::makeTempDir("fuzz");
  if (!tmpDir.empty()) setenv("TMPDIR", tmpDir.c_str(), 1);
  std::string error;
  const int port = agentcoretest::freePort();
  if (!agent.create(&error) || agent.onLoad("port=" + std::to_string(port)) != 0) {
    fprintf(stderr, "wire_fuzzer: the agent did not start: %s\n", error.c_str());
    abort();
  }
  agent.startJavaCommunication(port);
  simvm::Ticket initDone = agent.postInitDone();
  if (!target.begin(agent, log, port, initDone, &error)) {
    fprintf(stderr, "wire_fuzzer: %s\n", error.c_str());
    abort();
  }
  wirefuzz::setFuzzTarget(&target);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startOrDie();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (wirefuzz::fuzzOneRequest(data, size) != 0) {
    fprintf(stderr, "wire_fuzzer: %s\n", wirefuzz::lastFuzzFailure().c_str());
    abort();
  }
  return 0;
}
