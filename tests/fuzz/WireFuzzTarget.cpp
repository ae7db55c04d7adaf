/*
 * Drives one front-end connection and judges how the agent takes each request. begin must succeed
 * first, because it stores the log and the ids that later calls use. send pairs a reply with the
 * refusal lines logged meanwhile, and fuzzOneRequest turns that pair into 0 or 1. The fuzzing
 * entry points share the target pointer, the latest outcome and the failure text as globals, so
 * calls must not overlap.
 */
#include "WireFuzzTarget.h"

#include <chrono>
#include <memory>
#include <thread>

#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/SetParameters.h"
#include "frontend/answers/ThreadDescriptions.h"
#include "simvm/Workload.h"

namespace wirefuzz {

// The id here must stay equal to the 7 that begin and validRequest send as the session to select.
const char* const kConfigXml = "<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\"/></config>";

namespace {

const int kDemoMs = 400;  // long enough for every demo thread to leave calls in the tree

bool fail(std::string* error, const std::string& what) {
  *error = what;
  return false;
}

// The codes that end the connection, the process or the VM, and those
// framed without sizes.
bool skipped(uint32_t code) {
  return code == 0 || code == 2 || code == 76 || code == 23 || code == 46 || code == 48;
}

}  // namespace

bool WireFuzzTarget::begin(agentcoretest::AgentInVm& agent, agentcoretest::LogCapture& log, int port,
                           simvm::Ticket& initDone, std::string* error) {
  log_ = &log;
  if (!agentcoretest::eventually([&] { return client_.connect(static_cast<uint16_t>(port)); })) {
    return fail(error, "connect: " + client_.error());
  }
  frontend::SetParametersRequest parameters;
  parameters.configuration = frontend::SessionConfiguration{7, kConfigXml};
  auto accepted = client_.ask<frontend::SetParametersAnswer>(*parameters.encode());
  if (!accepted || !accepted->accepted()) return fail(error, "set parameters: " + client_.error());
  if (!initDone.wait(simvm::Millis(10000))) return fail(error, "the VM's start-up did not go on");

  // A flag of 1 and a u4 count of 0: recording on, with no tracked values listed.
  auto recording = client_.request(38, Bytes{1, 0, 0, 0, 0});
  if (!recording) return fail(error, "record CPU: " + client_.error());
  std::unique_ptr<simvm::Workload> demo = simvm::makeWorkload("demo");
  if (!demo) return fail(error, "no demo workload");
  demo->start(agent.vm());
  std::this_thread::sleep_for(std::chrono::milliseconds(kDemoMs));
  demo->stop();
  return learnIds(error);
}

// The order matters: the thread id found first narrows the tree request to worker-1, and the first
// child of that tree's root supplies the method. An empty tree is an error, so a successful begin
// has taken both ids from real answers.
bool WireFuzzTarget::learnIds(std::string* error) {
  auto threads = client_.ask<frontend::ThreadDescriptionsAnswer>(frontend::ThreadDescriptionsAnswer::request());
  if (!threads) return fail(error, "thread descriptions: " + client_.error());
  auto workers = threads->named("worker-1");
  if (workers.empty()) return fail(error, "no thread worker-1");
  ids_.thread = workers[0]->id;
  frontend::InvocationTreeRequest request;
  request.view.threads = {ids_.thread};
  auto tree = client_.ask<frontend::InvocationTreeAnswer>(request.encode());
  if (!tree || !tree->tree || tree->tree->children.empty()) return fail(error, "no tree of worker-1");
  ids_.method = tree->tree->children[0].method;
  return true;
}

WireFuzzTarget::Outcome WireFuzzTarget::send(uint32_t code, const Bytes& payload) {
  Outcome outcome;
  // The log is cut by position: with 12 lines before the request and 14 after the reply, only the
  // lines at index 12 and 13 are examined.
  const size_t before = log_->agentLines().size();
  auto reply = client_.request(code, payload);
  const std::vector<std::string> lines = log_->agentLines();
  for (size_t i = before; i < lines.size(); i++) {
    if (isRefusalLine(lines[i])) outcome.lines.push_back(lines[i]);
  }
  if (!reply) {
    // Not cleared by a later success, so error() belongs to the latest request only when its
    // outcome is unanswered.
    error_ = "code " + std::to_string(code) + ": " + client_.error();
    return outcome;
  }
  outcome.answered = true;
  outcome.body = std::move(reply->body);
  return outcome;
}

bool WireFuzzTarget::stillAnswers(std::string* error) {
  // Command 1 goes first so that the tree is requested under kConfigXml again, whatever
  // configuration the batch left.
  const ValidRequest parameters = validRequest(1, ids_, kConfigXml);
  auto accepted = client_.ask<frontend::SetParametersAnswer>(parameters.payload);
  if (!accepted || !accepted->accepted()) return fail(error, "command 1 after the batch: " + client_.error());
  const ValidRequest tree = validRequest(41, ids_, kConfigXml);
  auto answer = client_.ask<frontend::InvocationTreeAnswer>(tree.payload);
  if (!answer) return fail(error, "command 41 after the batch: " + client_.error());
  if (!answer->tree) return fail(error, "command 41 after the batch: no tree");
  return true;
}

namespace {

// Not owned: whoever sets it must reset it to null before the target is destroyed.
WireFuzzTarget* g_target = nullptr;
std::string g_failure;
WireFuzzTarget::Outcome g_outcome;

}  // namespace

bool isRefusalLine(const std::string& line) {
  auto endsWith = [&line](const std::string& end) {
    // The size check comes first because the subtraction would wrap around for a line shorter than
    // the ending.
    return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
  };
  auto startsWith = [&line](const std::string& start) { return line.rfind(start, 0) == 0; };
  return startsWith("comm error: ") || endsWith(", ignored.") || startsWith("Ignoring ") ||
         startsWith("Could not find session with id: ") || line.find(" at line ") != std::string::npos;
}

void setFuzzTarget(WireFuzzTarget* target) { g_target = target; }

int fuzzOneRequest(const uint8_t* data, size_t size) {
  g_failure.clear();
  // Reset before the early returns, so a skipped input leaves an empty outcome instead of the
  // previous request's.
  g_outcome = WireFuzzTarget::Outcome();
  if (g_target == nullptr || size < 4) return 0;
  // Bytes 00 00 00 29 give code 41. The casts come before the shifts so that a high first byte is
  // not shifted into an int's sign bit.
  const uint32_t code = static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
                        static_cast<uint32_t>(data[2]) << 8 | data[3];
  if (skipped(code)) return 0;
  g_outcome = g_target->send(code, Bytes(data + 4, data + size));
  if (!g_outcome.answered) {
    g_failure = g_target->error();
    return 1;
  }
  // A single refusal line passes here; whether it was expected is left to the caller, who can read
  // lastFuzzOutcome().
  if (g_outcome.lines.size() > 1) {
    g_failure = "code " + std::to_string(code) + ": " + std::to_string(g_outcome.lines.size()) + " lines:";
    for (const std::string& line : g_outcome.lines) g_failure += "\n  " + line;
    return 1;
  }
  return 0;
}

// Both references point at globals that the next fuzzOneRequest overwrites, so copy what must
// outlast it.
const std::string& lastFuzzFailure() { return g_failure; }
const WireFuzzTarget::Outcome& lastFuzzOutcome() { return g_outcome; }

}  // namespace wirefuzz
