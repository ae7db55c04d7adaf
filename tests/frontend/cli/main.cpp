// kelmorant-cli: a command-line front end for people and scripts. It connects to
// a running agent, runs the given commands in order on one connection and prints
// the decoded answers.
//
//   kelmorant-cli --port 8849 set-parameters config.xml state
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "HeapCommands.h"
#include "HeapDumpCommands.h"
#include "HeapWalkerCommands.h"
#include "ProbeCommands.h"
#include "frontend/Client.h"
#include "frontend/MethodNames.h"
#include "frontend/TreeText.h"
#include "frontend/Gzip.h"
#include "frontend/Snapshot.h"
#include "frontend/answers/CallTraces.h"
#include "frontend/answers/Descriptions.h"
#include "frontend/answers/ExecutionSites.h"
#include "frontend/answers/Hotspots.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/LoadData.h"
#include "frontend/answers/MethodStatistics.h"
#include "frontend/answers/MethodGraph.h"
#include "frontend/answers/Monitors.h"
#include "frontend/answers/SaveSnapshot.h"
#include "frontend/answers/SetParameters.h"
#include "frontend/answers/StateAnswer.h"
#include "frontend/answers/Telemetry.h"
#include "frontend/answers/ThreadDescriptions.h"
#include "frontend/answers/ThreadDump.h"
#include "frontend/answers/VmState.h"

namespace {

// The exit status tells a script which kind of trouble it met: 1 when a command, the connection or
// its closing failed at run time, 2 when the command line itself was refused. Parsing ends before
// anything connects, so a status of 2 means the agent got no request from this run.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;

// Descriptions arrive once per connection, with whichever answer comes first.
frontend::MethodNames g_names;

// Whether the command line sends a configuration (set-parameters), known
// once it is parsed and before anything runs.
bool g_sendsConfiguration = false;

// Compared with the state field of the state answer by warnIfLeftUnconfigured, which is the one
// place that uses it.
constexpr uint32_t kStateNotConfigured = 1;

// A VM that waits for its front end goes on once the first connection ends,
// with or without parameters; say so before that happens unnoticed.
void warnIfLeftUnconfigured(const frontend::StateAnswer& state) {
  // A loaded snapshot (it has a snapshot time) has no VM to hold.
  if (state.state != kStateNotConfigured || state.snapshotTime != 0 || g_sendsConfiguration) return;
  // Goes to stderr so that a script reading the decoded answer from stdout does not find the
  // warning mixed into it. It does not change the step's result either: the state command still
  // succeeds.
  std::cerr << "kelmorant-cli: warning: the agent has no configuration yet and this command line sends none "
               "(set-parameters FILE); a VM that waits for its front end runs unconfigured once this connection "
               "closes\n";
}

// An empty tree is a result, but rarely the one wanted: name the usual causes.
void warnIfEmpty(const std::optional<frontend::UpdateNode>& tree) {
  // No tree at all and a root without children count as the same thing here. For a missing tree
  // the user therefore sees "no CPU data" on stdout and this warning on stderr.
  if (tree && !tree->children.empty()) return;
  // The step that calls this still returns true, so an empty tree does not stop the commands that
  // follow it.
  std::cerr << "kelmorant-cli: tree: warning: the tree is empty; check that CPU recording is on (record-cpu on), "
               "that the configuration sets a collection method (instrumentationType 1, 2 or 3), and that "
               "recording was switched on before the threads entered their methods\n";
}

// A parsed command, ready to run on the connection.
using Step = std::function<bool(frontend::Client&, std::ostream&)>;

// One row of kCommands, which drives three things: main() finds a command by its name, usage()
// prints the synopsis, and isCommandName() decides where the prefixes of sites end. A new command
// needs its parse function and a row here, and its name then also stops being usable as a sites
// PREFIX.
struct CommandEntry {
  // Compared as a whole word, case included; abbreviations do not match.
  const char* name;
  // Printed by usage() with two spaces in front. Continuation lines carry their own spaces, so
  // their column has to be kept by hand in the table.
  const char* synopsis;
  // Consumes the command's arguments from args[at...]; false on a usage error.
  std::function<bool(const Args& args, size_t& at, Step& step, std::string& problem)> parse;
};

// Returns false in every case so that a step can report and leave in one statement, "return
// failed(...)". The text comes from client.error(), so it fits failures of a client call; a step
// that fails for a reason of its own prints its own message instead.
bool failed(frontend::Client& client, const char* command) {
  std::cerr << "kelmorant-cli: " << command << ": " << client.error() << "\n";
  return false;
}

// A step that sends one request and hands the decoded answer to `show`; a
// request that fails is reported under the command's name.
template <typename Answer, typename Show>
Step askStep(const char* command, std::vector<uint8_t> payload, Show show) {
  // The payload is built while the command line is parsed and kept in the closure, so it suits
  // requests that depend on nothing learned on the connection. The command name is kept as a bare
  // pointer and read when the step runs, after the parse function has returned: pass a string
  // literal, not the c_str() of a local string.
  return [command, payload = std::move(payload), show](frontend::Client& client, std::ostream& out) {
    auto answer = client.ask<Answer>(payload);
    // An empty answer means that the request failed, and show is then not called, so it may take
    // its answer as complete.
    if (!answer) return failed(client, command);
    show(*answer, out);
    return true;
  };
}

// Takes the optional flag only if it is the very next word. Any other word stays in args for
// main(), which reads it as the next command or connection option.
bool parseState(const Args& args, size_t& at, Step& step, std::string&) {
  bool tempFile = false;
  if (at < args.size() && args[at] == "--temp-file") {
    tempFile = true;
    at++;
  }
  step = [tempFile](frontend::Client& client, std::ostream& out) {
    // Asked directly rather than through askStep, because the answer is needed again after
    // printing, for the check on a missing configuration.
    auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(tempFile));
    if (!state) {
      return failed(client, "state");
    }
    state->print(out);
    // stdout is buffered and stderr is not. Without the flush the warning could appear above the
    // state it refers to when both go to one terminal.
    out.flush();
    warnIfLeftUnconfigured(*state);
    return true;
  };
  return true;
}

bool parseClasses(const Args&, size_t&, Step& step, std::string&) {
  step = askStep<frontend::DescriptionsAnswer>("classes", frontend::DescriptionsAnswer::request(),
                                               [](const frontend::DescriptionsAnswer& answer, std::ostream& out) {
                                                 // The names go into the shared table as well as to
                                                 // the output, so that trees, traces and graphs asked
                                                 // later on this connection can name these methods.
                                                 g_names.add(answer.methods, answer.classes);
                                                 answer.print(out);
                                               });
  return true;
}

// Reads the file name and the optional session id now and leaves opening the file to the step. A
// missing file is therefore a run-time failure with status 1, after the commands before it have
// run, and not a usage error.
bool parseSetParameters(const Args& args, size_t& at, Step& step, std::string& problem) {
  if (at >= args.size()) {
    problem = "set-parameters needs a configuration file";
    return false;
  }
  const std::string path = args[at++];
  // Set while parsing, not while running, so that the order of commands does not matter to the
  // warning: in "state set-parameters config.xml" the state step runs first and already knows that
  // a configuration will follow.
  g_sendsConfiguration = true;
  std::optional<int32_t> sessionId;
  // The flag counts only with a word after it. A bare --session at the end of the line is left
  // unconsumed, and main() then refuses it as an unknown command or option.
  if (at + 1 < args.size() && args[at] == "--session") {
    char* end = nullptr;
    long id = std::strtol(args[at + 1].c_str(), &end, 10);
    // strtol stops at the first character that is not part of a number, so for "12a" end points at
    // the "a" and the id is refused. Empty text needs its own test, because there end already
    // stands on the terminating zero.
    if (*end != '\0' || args[at + 1].empty()) {
      problem = "--session needs a number";
      return false;
    }
    sessionId = static_cast<int32_t>(id);
    at += 2;
  }
  step = [path, sessionId](frontend::Client& client, std::ostream& out) {
    // Binary mode keeps the bytes of the XML as they are in the file, line ends included.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "kelmorant-cli: set-parameters: cannot read " << path << "\n";
      return false;
    }
    frontend::SessionConfiguration config;
    config.xml.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Without --session, the file's first session is the one the user means.
    config.sessionId = sessionId ? *sessionId
                                 : frontend::SessionConfiguration::firstSessionId(config.xml)
                                       .value_or(frontend::SessionConfiguration::kAnySession);
    frontend::SetParametersRequest request;
    request.configuration = config;
    // An empty result means that the configuration cannot be encoded. It is reported here without
    // asking the client, since nothing has been sent and client.error() would have nothing to say
    // about it.
    std::optional<std::vector<uint8_t>> payload = request.encode();
    if (!payload) {
      std::cerr << "kelmorant-cli: set-parameters: the configuration is too large\n";
      return false;
    }
    auto answer = client.ask<frontend::SetParametersAnswer>(*payload);
    if (!answer) {
      return failed(client, "set-parameters");
    }
    // Prints the id that was actually sent, which the user may not have typed, before the agent's
    // verdict on it.
    out << "session: " << config.sessionId << "\n";
    answer->print(out);
    // An answer that arrives but rejects the configuration makes the step fail, so the commands
    // after it do not run against an agent without the intended settings.
    return answer->accepted();
  };
  return true;
}

// Asked by saveSnapshot to get the session configuration that goes into the file's tail.
constexpr uint32_t kGetParametersCommand = 45;

// The snapshot as the agent saves its own files: the gzip of the stream, then
// u1 1, the session configuration and the seconds since the VM started.
bool saveSnapshot(frontend::Client& client, const std::string& path, std::ostream& out) {
  // The file is assembled here in four stages: fetch the stream, fetch the configuration, check
  // the stream, then write stream and tail together. Everything that can fail on the connection or
  // in the check comes before the write, so those failures leave an existing file of that name
  // untouched.
  auto answer = client.ask<frontend::SaveSnapshotAnswer>(frontend::SaveSnapshotAnswer::request(false));
  if (!answer) {
    return failed(client, "snapshot");
  }
  // The request itself succeeded here, so the client has no error to show; the agent's refusal is
  // in the status and needs its own message.
  if (answer->status != 1) {
    std::cerr << "kelmorant-cli: snapshot: the agent could not build a snapshot\n";
    return false;
  }
  std::optional<frontend::SessionConfiguration> configuration;
  // The client runs this reader on the body of the reply, and the result leaves through the
  // captured optional rather than a return value. Returning false for a configuration that cannot
  // be read reports the body as unreadable. Both locals have to live until the request call below
  // has returned.
  const frontend::BodyReader readConfiguration = [&configuration](frontend::WireReader& in) {
    configuration = frontend::SessionConfiguration::read(in, false);
    return configuration.has_value();
  };
  if (!client.request(kGetParametersCommand, {}, &readConfiguration)) {
    return failed(client, "snapshot");
  }
  std::string error;
  std::optional<frontend::Snapshot> snapshot = frontend::Snapshot::parse(answer->stream, error);
  // parse and verify write to the same error text. The second runs only if the first gave a
  // snapshot, so the message printed belongs to whichever of them failed.
  if (!snapshot || !snapshot->verify(error)) {
    std::cerr << "kelmorant-cli: snapshot: " << error << "\n";
    return false;
  }
  frontend::SavedSnapshotTail tail;
  tail.marker = 1;
  tail.configuration = *configuration;
  // The VM's start comes from the snapshot's own header: asking the state
  // (command 44) would switch thread-state recording back on and drop the
  // telemetry rows not sent yet, so that the views asked after a save
  // would no longer show what was saved.
  const int64_t age = static_cast<int64_t>(std::time(nullptr)) - snapshot->header.vmStartTimeSeconds;
  // Two clocks are compared, this machine's and the start time the snapshot carries, so the age
  // can come out negative. A start at 1000 and a present of 1060 give 60; a start at 1060 and a
  // present of 1000 give 0 rather than a huge number after the cast to unsigned.
  tail.seconds = static_cast<uint32_t>(age > 0 ? age : 0);
  std::vector<uint8_t> content = answer->stream;
  const std::vector<uint8_t> tailBytes = tail.bytes();
  // The tail is appended to a copy of the stream before compression, so the file is one gzip of
  // both and not a gzip with loose bytes behind it.
  content.insert(content.end(), tailBytes.begin(), tailBytes.end());
  if (!frontend::gzipFile(path, content)) {
    std::cerr << "kelmorant-cli: snapshot: cannot write " << path << "\n";
    return false;
  }
  out << "saved: " << path << "\n";
  // The summary comes from the snapshot parsed earlier, not from reading the written file back.
  snapshot->print(out);
  return true;
}

// Takes the next word as the file name whatever it is, so a forgotten name swallows the following
// command: "snapshot state" saves to a file called state.
bool parseSnapshot(const Args& args, size_t& at, Step& step, std::string& problem) {
  if (at >= args.size()) {
    problem = "snapshot needs a file name";
    return false;
  }
  const std::string path = args[at++];
  step = [path](frontend::Client& client, std::ostream& out) { return saveSnapshot(client, path, out); };
  return true;
}

// Command 33 of a loaded snapshot: its descriptions name what the views
// show. The rest of the snapshot, handed over in a temporary file, is the
// front end's to remove; this one only reports it.
bool parseLoadData(const Args&, size_t&, Step& step, std::string&) {
  step = [](frontend::Client& client, std::ostream& out) {
    auto reply = client.request(frontend::LoadDataAnswer::kCommand, frontend::LoadDataAnswer::request());
    if (!reply) return failed(client, "load-data");
    // The raw request and a separate parse keep two failures apart: a request that failed,
    // reported with the client's error, and a body that arrived but could not be decoded.
    auto answer = frontend::LoadDataAnswer::parse(reply->body);
    if (!answer) {
      std::cerr << "kelmorant-cli: load-data: the answer cannot be decoded\n";
      return false;
    }
    g_names.add(answer->methods, answer->classes);
    answer->print(out);
    // Comes after print, which may still report the file. The name is used only when the answer
    // says that the rest was saved. The result of the removal is ignored, so a file that is
    // already gone does not fail the command.
    if (answer->restSaved) std::remove(answer->restFile.c_str());
    // A load that failed on the agent's side still has its answer printed and its names kept, and
    // then ends the run with a failure.
    return !answer->failed;
  };
  return true;
}

// Sends the same request as thread-history and as resolveThreads. What the agent hands out once,
// such as the status changes, therefore goes to whichever of them asks first on the connection.
bool parseThreads(const Args&, size_t&, Step& step, std::string&) {
  step = askStep<frontend::ThreadDescriptionsAnswer>(
      "threads", frontend::ThreadDescriptionsAnswer::request(),
      [](const frontend::ThreadDescriptionsAnswer& answer, std::ostream& out) {
        g_names.add(answer.methods, answer.classes);
        answer.print(out);
      });
  return true;
}

// Command 11 hands each status change out once: the history shows what
// changed since the last answer that carried the thread descriptions.
bool parseThreadHistory(const Args&, size_t&, Step& step, std::string&) {
  step = askStep<frontend::ThreadDescriptionsAnswer>(
      "thread-history", frontend::ThreadDescriptionsAnswer::request(),
      [](const frontend::ThreadDescriptionsAnswer& answer, std::ostream& out) {
        // Names are kept here too, because descriptions that arrive with this answer may not be
        // sent again with a later one.
        g_names.add(answer.methods, answer.classes);
        answer.printHistory(out);
      });
  return true;
}

constexpr uint32_t kSetCpuRecordingCommand = 38;

// The on or off of a switching command.
bool parseOnOff(const Args& args, size_t& at, const std::string& command, bool& on, std::string& problem) {
  // The word is checked before it is consumed, so a missing or wrong word leaves the cursor where
  // it was. Case counts: "On" is refused.
  if (at >= args.size() || (args[at] != "on" && args[at] != "off")) {
    problem = command + " needs on or off";
    return false;
  }
  on = args[at++] == "on";
  return true;
}

bool parseRecordCpu(const Args& args, size_t& at, Step& step, std::string& problem) {
  bool on = false;
  if (!parseOnOff(args, at, "record-cpu", on, problem)) return false;
  step = [on](frontend::Client& client, std::ostream& out) {
    frontend::WireWriter payload;
    // The body is five bytes long: the switch, then a count of zero that stands for the absent
    // tracking values.
    payload.u1(on ? 1 : 0).u4(0);  // no tracking values
    if (!client.request(kSetCpuRecordingCommand, payload.bytes())) {
      return failed(client, "record-cpu");
    }
    out << "CPU recording " << (on ? "on" : "off") << "\n";
    return true;
  };
  return true;
}

// The shared reader for a number after a command or option. It moves the cursor past the word on
// success alone and puts the whole message into problem on failure: "--level 4" with bounds 0 and
// 3 gives "--level needs a number from 0 to 3". The value is overwritten even when it is refused,
// so callers must not use it after false.
bool parseBounded(const Args& args, size_t& at, const std::string& option, long low, long high, long& value,
                  std::string& problem) {
  char* end = nullptr;
  if (at < args.size()) value = std::strtol(args[at].c_str(), &end, 10);
  // The order of the tests matters. end is still null when there is no word, and the first test
  // stops the evaluation before it is read. A number too large for a long is clamped by strtol to
  // the largest long, which the upper bound then refuses.
  if (at >= args.size() || args[at].empty() || *end != '\0' || value < low || value > high) {
    problem = option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  at++;
  return true;
}

// Zero is allowed and returns at once. The upper bound is an hour, as for the other waits.
bool parseSleep(const Args& args, size_t& at, Step& step, std::string& problem) {
  long seconds = 0;
  if (!parseBounded(args, at, "sleep", 0, 3600, seconds, problem)) return false;
  // The connection stays open meanwhile: the agent drops what it recorded
  // when a front end disconnects.
  step = [seconds](frontend::Client&, std::ostream&) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return true;
  };
  return true;
}

// Set by SIGUSR1, which main() takes from the start, so that a release sent
// before the step runs is kept.
volatile std::sig_atomic_t g_released = 0;

// A handler may do very little; setting a sig_atomic_t flag is allowed, and the printing is left
// to the step that polls it. Several signals before the next poll leave the same 1 and so count as
// one release.
void onRelease(int) { g_released = 1; }

bool parseAwaitSignal(const Args& args, size_t& at, Step& step, std::string& problem) {
  long seconds = 60;
  // The number is optional, so the word is looked at before it is read: a leading digit makes it
  // the limit, anything else is left as the next command. "await-signal threads" waits with the
  // default of 60 seconds and then lists the threads. The cast is there because isdigit is
  // undefined for negative char values.
  if (at < args.size() && !args[at].empty() && std::isdigit(static_cast<unsigned char>(args[at][0])) &&
      !parseBounded(args, at, "await-signal", 1, 3600, seconds, problem)) {
    return false;
  }
  // A script holds the front end here until what it waits for has happened
  // in the VM, on the open connection, as with sleep.
  step = [seconds](frontend::Client&, std::ostream& out) {
    // The limit is measured on the steady clock, so setting the system time during the wait
    // neither shortens nor extends it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The flag is tested before the first sleep, so a signal that came during an earlier command
    // releases this step without delay.
    while (!g_released && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!g_released) {
      std::cerr << "kelmorant-cli: await-signal: no SIGUSR1 within " << seconds << " s\n";
      return false;
    }
    // Uses up the release, so that a second await-signal on the same command line waits for a
    // signal of its own.
    g_released = 0;
    out << "released\n";
    return true;
  };
  return true;
}

// The identities of the named threads (command 11), for a view request's
// thread list; nothing is asked without names.
bool resolveThreads(frontend::Client& client, const char* command, const std::vector<std::string>& names,
                    std::vector<uint64_t>& ids) {
  // The view request then keeps an empty thread list, and no command 11 is sent that would take
  // status changes away from a later thread-history.
  if (names.empty()) return true;
  auto threads = client.ask<frontend::ThreadDescriptionsAnswer>(frontend::ThreadDescriptionsAnswer::request());
  if (!threads) {
    return failed(client, command);
  }
  g_names.add(threads->methods, threads->classes);
  for (const std::string& name : names) {
    // Several threads may share a name, and the identities of all of them are added. With two
    // threads called "worker", one --thread worker puts two ids into the list.
    auto named = threads->named(name);
    if (named.empty()) {
      std::cerr << "kelmorant-cli: " << command << ": no thread named " << name << "\n";
      // One unknown name fails the whole command. Carrying on could leave the list empty, which is
      // the same request as one without any --thread.
      return false;
    }
    // Ids are appended to what the list already holds. The steps that call this pass the list
    // inside their own captured request, which works because main() runs each step once; a second
    // run would add the same ids again.
    for (const frontend::ThreadDescription* t : named) ids.push_back(t->id);
  }
  return true;
}

bool parseWaitExit(const Args& args, size_t& at, Step& step, std::string& problem) {
  long seconds = 60;
  // As with await-signal, a word that starts with a digit is the limit and any other is the next
  // command. Here 0 is accepted and means a single poll.
  if (at < args.size() && !args[at].empty() && std::isdigit(static_cast<unsigned char>(args[at][0])) &&
      !parseBounded(args, at, "wait-exit", 0, 3600, seconds, problem))
    return false;
  // The VM state says 2 once the VM has shut down and waits for this
  // connection to end; what was recorded can still be read until then.
  step = [seconds](frontend::Client& client, std::ostream& out) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      auto answer = client.ask<frontend::VmStateAnswer>(frontend::VmStateAnswer::request());
      if (!answer) return failed(client, "wait-exit");
      g_names.add(answer->methods, answer->classes);
      // The agent sends each auto-tuned method once, in whichever answer.
      for (uint64_t method : answer->autoTunedMethods) out << "auto-tuned: " << g_names.of(method) << "\n";
      if (answer->state == frontend::VmStateAnswer::kWaitsForDisconnect) {
        answer->print(out);
        return true;
      }
      // The time is checked after the answer has been judged, so the agent is asked at least once,
      // and a VM that is down by the last poll still counts as a success even if the limit has
      // passed.
      if (std::chrono::steady_clock::now() >= end) {
        std::cerr << "kelmorant-cli: wait-exit: the VM has not shut down within " << seconds << " seconds\n";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  return true;
}

bool parseTree(const Args& args, size_t& at, Step& step, std::string& problem) {
  frontend::InvocationTreeRequest request;
  // A default that --max-levels replaces.
  request.maxLevels = 10000;  // the whole tree
  std::vector<std::string> threadNames;
  bool withLines = false;
  // Every word starting with "--" belongs to tree while this loop runs, so connection options such
  // as --port have to stand before it; "tree --port 8849" is refused as an unknown option of tree.
  while (at < args.size() && args[at].rfind("--", 0) == 0) {
    const std::string option = args[at++];
    long value = 0;
    if (option == "--thread" && at < args.size()) {
      threadNames.push_back(args[at++]);
    } else if (option == "--lines") {
      withLines = true;
    } else if (option == "--level" && parseBounded(args, at, option, 0, 3, value, problem)) {
      request.view.level = static_cast<frontend::AggregationLevel>(value);
    } else if (option == "--mode" && parseBounded(args, at, option, 1, 5, value, problem)) {
      request.view.mode = static_cast<frontend::ThreadStateMode>(value);
    } else if (option == "--max-levels" && parseBounded(args, at, option, 0, 100000, value, problem)) {
      request.maxLevels = static_cast<uint32_t>(value);
    } else if (option == "--min-per-mille" && parseBounded(args, at, option, 0, 1000, value, problem)) {
      request.minPerMille = static_cast<uint32_t>(value);
    } else {
      // Reached in two ways. An unknown option, or --thread at the end of the line, arrives with
      // an empty problem and gets the general text. A known option with a bad number arrives with
      // the range message from parseBounded already in place, and that more exact text must not be
      // overwritten.
      if (problem.empty()) problem = "tree: unknown option or missing value: " + option;
      return false;
    }
  }
  // mutable lets the step complete its own copy of the request with the thread ids. These are
  // unknown while parsing, because the agent has to be asked for them, and for the same reason the
  // request is encoded inside the step.
  step = [request, threadNames, withLines](frontend::Client& client, std::ostream& out) mutable {
    if (!resolveThreads(client, "tree", threadNames, request.view.threads)) return false;
    auto answer = client.ask<frontend::InvocationTreeAnswer>(request.encode());
    if (!answer) {
      return failed(client, "tree");
    }
    // Must come before the tree is printed: the descriptions of the methods in it may arrive with
    // this very answer, and printTreeText looks names up in g_names.
    g_names.add(answer->methods, answer->classes);
    if (!answer->tree) {
      out << "no CPU data\n";
    } else {
      frontend::printTreeText(out, *answer->tree, g_names, withLines);
    }
    // Puts the tree ahead of a possible warning on stderr when both streams share a terminal.
    out.flush();
    warnIfEmpty(answer->tree);
    return true;
  };
  return true;
}

constexpr uint32_t kSetThreadProfilingCommand = 61;
constexpr uint32_t kSetTraceRecordCommand = 64;
constexpr uint32_t kSetMethodStatisticsCommand = 71;

// A command whose payload is the switch's byte alone.
Step switchStep(uint32_t code, bool on, const std::string& command, const std::string& what) {
  // Unlike askStep it keeps the command name as a std::string, so the caller's text need not
  // outlive the call. The message is printed after the request succeeded, so "on" or "off" tells
  // what the agent was told and answered.
  return [code, on, command, what](frontend::Client& client, std::ostream& out) {
    if (!client.request(code, frontend::WireWriter().u1(on ? 1 : 0).bytes())) {
      return failed(client, command.c_str());
    }
    out << what << " " << (on ? "on" : "off") << "\n";
    return true;
  };
}

bool parseThreadProfiling(const Args& args, size_t& at, Step& step, std::string& problem) {
  bool on = false;
  if (!parseOnOff(args, at, "thread-profiling", on, problem)) return false;
  step = switchStep(kSetThreadProfilingCommand, on, "thread-profiling", "thread profiling");
  return true;
}

bool parseRecordMethodStats(const Args& args, size_t& at, Step& step, std::string& problem) {
  bool on = false;
  if (!parseOnOff(args, at, "record-method-stats", on, problem)) return false;
  step = switchStep(kSetMethodStatisticsCommand, on, "record-method-stats", "method statistics");
  return true;
}

bool parseRecordTraces(const Args& args, size_t& at, Step& step, std::string& problem) {
  bool on = false;
  if (!parseOnOff(args, at, "record-traces", on, problem)) return false;
  bool filtered = false;
  // Sent as it stands when --cap is missing. The option accepts 0 and above, so a user cannot type
  // the value that means no limit, and --cap 0 stays distinct from it.
  long cap = -1;  // no limit
  while (at < args.size() && args[at].rfind("--", 0) == 0) {
    const std::string option = args[at++];
    if (option == "--filtered") {
      filtered = true;
    } else if (option == "--cap") {
      // The upper bound is the largest signed 32-bit number, so the cast to int32_t in the step
      // below loses nothing.
      if (!parseBounded(args, at, option, 0, 2147483647L, cap, problem)) return false;
    } else {
      if (problem.empty()) problem = "record-traces: unknown option or missing value: " + option;
      return false;
    }
  }
  step = [on, filtered, cap](frontend::Client& client, std::ostream& out) {
    frontend::WireWriter payload;
    // All three values are sent for "off" as well. The output line mentions the filter and the cap
    // for "on" alone.
    payload.u1(on ? 1 : 0).u1(filtered ? 1 : 0).s4(static_cast<int32_t>(cap));
    if (!client.request(kSetTraceRecordCommand, payload.bytes())) {
      return failed(client, "record-traces");
    }
    out << "call tracer " << (on ? "on" : "off");
    if (on) {
      out << (filtered ? ", filtered classes too" : "") << ", "
          << (cap < 0 ? std::string("no cap") : "cap " + std::to_string(cap));
    }
    out << "\n";
    return true;
  };
  return true;
}

// "3.250 ms" for microseconds.
std::string millis(int64_t micros) {
  // Wide enough for any input: the largest int64_t divided by 1000 has 16 digits before the point,
  // and the fraction, the unit and the end mark add 8 characters.
  char text[48];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(micros) / 1000.0);
  return text;
}

std::string percent(int64_t part, int64_t whole) {
  char text[16];
  // The width of 5 aligns the column: 1 of 4 gives " 25.0%" and 4 of 4 gives "100.0%". A total of
  // zero or less gives 0.0 instead of a division by zero.
  std::snprintf(text, sizeof text, "%5.1f%%", whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

// A backtrace node's caller: method 0 stands for calls from the top level.
std::string callerName(uint64_t method) { return method == 0 ? "(top level)" : g_names.of(method); }

// The hot spots in the agent's order, each with its callers indented below
// when the backtrace was sent; shares of the total self time.
void printHotspots(std::ostream& out, const frontend::HotspotsAnswer& answer) {
  out << "hot spots: " << answer.hotspots.size() << ", total self time " << millis(answer.total) << "\n";
  struct Item {
    // Points into the answer's own tree, which is not copied or changed while it is walked.
    const frontend::UpdateNode* node;
    // 0 is the hot spot itself, 1 its direct callers, and so on outwards.
    int depth;
  };
  for (const frontend::UpdateNode& h : answer.hotspots) {
    // The walk keeps its own stack instead of recursing, so a long chain of callers costs heap
    // memory and not call stack.
    std::vector<Item> todo{{&h, 0}};
    while (!todo.empty()) {
      const Item item = todo.back();
      todo.pop_back();
      const frontend::UpdateNode& n = *item.node;
      // The arrow marks a line as a caller of the less indented line above it. callerName is used
      // for callers because method 0 can stand there for the top level; a hot spot itself is
      // looked up directly.
      const std::string name = item.depth == 0 ? g_names.of(n.method) : "<- " + callerName(n.method);
      // Depth 0 is indented by 2 spaces, depth 1 by 4. Every share is of the answer's total, not
      // of the parent line, so with a total of 2000 us a caller with 500 us shows 25.0% at any
      // depth. The dots mark a caller whose node says there is more than was sent.
      out << std::string(2 + 2 * item.depth, ' ') << name << "  " << percent(n.time, answer.total) << "  "
          << millis(n.time) << "  " << n.count << " inv." << (item.depth > 0 && n.more ? "  ..." : "") << "\n";
      // Pushed from last to first because the stack returns the newest item first: callers A and B
      // are pushed as B, A and printed as A, then B, each followed by its own callers before the
      // next one starts.
      for (auto c = n.children.rbegin(); c != n.children.rend(); ++c) todo.push_back(Item{&*c, item.depth + 1});
    }
  }
}

bool parseHotspots(const Args& args, size_t& at, Step& step, std::string& problem) {
  frontend::HotspotsRequest request;
  std::vector<std::string> threadNames;
  // The default is the sorted list; --all clears the flag and so asks for every method in no
  // particular order. printHotspots does not sort, so the order seen is the one the agent sent.
  request.sorted = true;
  while (at < args.size() && args[at].rfind("--", 0) == 0) {
    const std::string option = args[at++];
    long value = 0;
    if (option == "--thread" && at < args.size()) {
      threadNames.push_back(args[at++]);
    } else if (option == "--level" && parseBounded(args, at, option, 0, 3, value, problem)) {
      request.view.level = static_cast<frontend::AggregationLevel>(value);
    } else if (option == "--mode" && parseBounded(args, at, option, 1, 5, value, problem)) {
      request.view.mode = static_cast<frontend::ThreadStateMode>(value);
    } else if (option == "--filtered") {
      request.filteredCallsToCaller = true;
    } else if (option == "--all") {
      request.sorted = false;
    } else if (option == "--backtraces") {
      request.fullBacktraces = true;
    } else {
      if (problem.empty()) problem = "hotspots: unknown option or missing value: " + option;
      return false;
    }
  }
  step = [request, threadNames](frontend::Client& client, std::ostream& out) mutable {
    // Has to run before encode, since it fills the thread list that encode writes out.
    if (!resolveThreads(client, "hotspots", threadNames, request.view.threads)) return false;
    auto answer = client.ask<frontend::HotspotsAnswer>(request.encode());
    if (!answer) {
      return failed(client, "hotspots");
    }
    g_names.add(answer->methods, answer->classes);
    printHotspots(out, *answer);
    return true;
  };
  return true;
}

// Without a method every method by total time; with one, its callers and
// callees with the time and calls along each edge.
void printGraph(std::ostream& out, const frontend::MethodGraphAnswer& graph, const std::string& method,
                uint64_t id) {
  if (method.empty()) {
    std::vector<frontend::GraphMethod> methods = graph.methods;
    // The sort works on a copy, as the answer is const. Being stable, it leaves methods with equal
    // total time in the order they were received.
    std::stable_sort(methods.begin(), methods.end(),
                     [](const frontend::GraphMethod& a, const frontend::GraphMethod& b) { return a.totalTime > b.totalTime; });
    out << "methods: " << methods.size() << "\n";
    for (const frontend::GraphMethod& m : methods) {
      out << "  " << g_names.of(m.method) << "  total " << millis(m.totalTime) << "  self " << millis(m.selfTime)
          << "  " << m.count << " inv.\n";
    }
    return;
  }
  const frontend::GraphMethod* m = graph.method(id);
  if (m == nullptr) {
    // A method without a node is printed as a result and not as an error, so the run goes on: it
    // may simply not have been called while recording.
    out << method << ": not in the graph\n";
    return;
  }
  out << method << "  total " << millis(m->totalTime) << "  self " << millis(m->selfTime) << "  " << m->count
      << " inv.\n";
  std::vector<frontend::GraphEdge> callers;
  std::vector<frontend::GraphEdge> callees;
  for (const frontend::GraphEdge& e : graph.edges) {
    // Two separate tests and not an else: a method that calls itself has an edge with itself at
    // both ends, and that edge belongs in both lists.
    if (e.callee == id) callers.push_back(e);
    if (e.caller == id) callees.push_back(e);
  }
  auto byTime = [](const frontend::GraphEdge& a, const frontend::GraphEdge& b) { return a.time > b.time; };
  std::stable_sort(callers.begin(), callers.end(), byTime);
  std::stable_sort(callees.begin(), callees.end(), byTime);
  out << "callers:\n";
  for (const frontend::GraphEdge& e : callers) {
    out << "  " << callerName(e.caller) << "  " << millis(e.time) << "  " << e.count << " calls\n";
  }
  out << "callees:\n";
  for (const frontend::GraphEdge& e : callees) {
    // Method 0 means something else at this end of an edge than in callerName: as a callee it
    // stands for calls into filtered methods, as a caller for the top level.
    out << "  " << (e.callee == 0 ? "(filtered methods)" : g_names.of(e.callee)) << "  " << millis(e.time) << "  "
        << e.count << " calls\n";
  }
}

bool parseGraph(const Args& args, size_t& at, Step& step, std::string& problem) {
  frontend::MethodGraphRequest request;
  std::vector<std::string> threadNames;
  std::string method;
  // The method is optional, so the next word must look like one: it has to contain a dot, which no
  // command name does. "graph tree" therefore runs two commands, and a method has to be given with
  // its class, as in pkg.Class.method.
  if (at < args.size() && args[at].rfind("--", 0) != 0 && args[at].find('.') != std::string::npos) {
    method = args[at++];
  }
  while (at < args.size() && args[at].rfind("--", 0) == 0) {
    const std::string option = args[at++];
    long value = 0;
    if (option == "--thread" && at < args.size()) {
      threadNames.push_back(args[at++]);
    } else if (option == "--mode" && parseBounded(args, at, option, 1, 5, value, problem)) {
      request.view.mode = static_cast<frontend::ThreadStateMode>(value);
    } else {
      if (problem.empty()) problem = "graph: unknown option or missing value: " + option;
      return false;
    }
  }
  step = [request, threadNames, method](frontend::Client& client, std::ostream& out) mutable {
    if (!resolveThreads(client, "graph", threadNames, request.view.threads)) return false;
    auto answer = client.ask<frontend::MethodGraphAnswer>(request.encode());
    if (!answer) {
      return failed(client, "graph");
    }
    g_names.add(answer->methodDescriptions, answer->classDescriptions);
    uint64_t id = 0;
    if (!method.empty()) {
      // Split at the last dot, since the class name has dots of its own: "pkg.Class.method"
      // becomes "pkg.Class" and "method". The lookup waits until the answer's names have been
      // added, because an earlier one could miss a method first described here.
      const size_t dot = method.rfind('.');
      id = g_names.find(method.substr(0, dot), method.substr(dot + 1));
    }
    printGraph(out, *answer, method, id);
    return true;
  };
  return true;
}

// Declared ahead of its definition because parseSites needs it, while the definition reads
// kCommands, which in turn needs parseSites.
bool isCommandName(const std::string& word);

// Each site: the prefix and thread, then its call chain from the top level
// down to the probe, one line per node.
// Thread names are kept over the connection: a thread may be described once.
void printSites(std::ostream& out, const frontend::ExecutionSitesAnswer& answer,
                const frontend::ThreadDescriptionsAnswer& threads) {
  // Static, so it lasts across several sites commands of one run. A thread described for the first
  // of them can still be named by the second, and a newer name for the same id replaces the older
  // one.
  static std::map<uint64_t, std::string> s_threadNames;
  for (const frontend::ThreadDescription& t : threads.threads) s_threadNames[t.id] = t.name;
  out << "sites: " << answer.sites.size() << "\n";
  for (const frontend::ExecutionSite& site : answer.sites) {
    auto named = s_threadNames.find(site.thread);
    const std::string thread = named != s_threadNames.end() ? named->second : "(unknown thread)";
    out << "  \"" << site.prefix << "\" in thread " << thread << "\n";
    int depth = 2;
    // The chain's root is not printed; the walk starts at its first child and takes the first
    // child at each level. A chain without children prints just the line with prefix and thread.
    for (const frontend::UpdateNode* n = site.chain.children.empty() ? nullptr : &site.chain.children.front();
         n != nullptr; n = n->children.empty() ? nullptr : &n->children.front()) {
      // The first line of a chain is indented by 4 spaces and each deeper one by 2 more, so the
      // probe's own call site is the innermost.
      out << std::string(2 * depth, ' ') << g_names.of(n->method) << "  " << millis(n->time) << "  " << n->count
          << " inv.\n";
      ++depth;
    }
  }
}

// The prefixes run up to the first option or the next command.
bool parseSites(const Args& args, size_t& at, Step& step, std::string& problem) {
  frontend::ExecutionSitesRequest request;
  // The list has no fixed length, so command names end it as well as options: "sites jdbc http
  // threads" asks for two prefixes and then lists the threads. A prefix spelled exactly like a
  // command cannot be given.
  while (at < args.size() && args[at].rfind("--", 0) != 0 && !isCommandName(args[at])) {
    request.prefixes.push_back(args[at++]);
  }
  if (request.prefixes.empty()) {
    problem = "sites: needs at least one PREFIX";
    return false;
  }
  while (at < args.size() && args[at].rfind("--", 0) == 0) {
    const std::string option = args[at++];
    long value = 0;
    if (option == "--level" && parseBounded(args, at, option, 0, 3, value, problem)) {
      request.level = static_cast<uint32_t>(value);
    } else {
      if (problem.empty()) problem = "sites: unknown option or missing value: " + option;
      return false;
    }
  }
  step = [request](frontend::Client& client, std::ostream& out) {
    auto answer = client.ask<frontend::ExecutionSitesAnswer>(request.encode());
    if (!answer) return failed(client, "sites");
    g_names.add(answer->methods, answer->classes);
    // A second request, because the sites carry thread ids without names. If it fails nothing is
    // printed, although the sites themselves have arrived.
    auto threads = client.ask<frontend::ThreadDescriptionsAnswer>(frontend::ThreadDescriptionsAnswer::request());
    if (!threads) return failed(client, "sites");
    g_names.add(threads->methods, threads->classes);
    printSites(out, *answer, *threads);
    return true;
  };
  return true;
}

// One line per period: kind, monitor, thread, length, owner.
void printMonitorEvents(std::ostream& out, const char* title, const std::vector<frontend::MonitorEvent>& events,
                        const frontend::ThreadDescriptionsAnswer& threads) {
  // Searches the threads that came with this same answer, from the first on, and keeps nothing
  // between calls. The fallback is spelled as a std::string because both returns of the lambda
  // must have the same type.
  auto threadName = [&threads](uint64_t id) {
    for (const frontend::ThreadDescription& t : threads.threads) {
      if (t.id == id) return t.name;
    }
    return std::string("(unknown thread)");
  };
  out << title << ": " << events.size() << "\n";
  for (const frontend::MonitorEvent& e : events) {
    // Type 1 is a thread blocked on entering the monitor; any other type is printed as waiting.
    out << "  " << (e.type == 1 ? "blocked" : "waiting") << "  " << (e.raw ? "raw monitor" : "monitor") << " #"
        << e.displayId << "  thread " << threadName(e.thread) << "  " << millis(e.duration);
    // An owner of 0 means that there is none to name, so that part of the line is left out rather
    // than shown as an unknown thread.
    if (e.owner != 0) out << "  owner " << threadName(e.owner);
    out << "\n";
  }
}

constexpr uint32_t kSetMonitorRecordingCommand = 73;

bool parseMonitors(const Args& args, size_t& at, Step& step, std::string& problem) {
  // A missing word becomes an empty one, which matches none of the kinds and so ends in the same
  // message as a wrong word.
  const std::string what = at < args.size() ? args[at++] : "";
  if (what == "history") {
    step = askStep<frontend::MonitorHistoryAnswer>(
        "monitors history", frontend::MonitorHistoryAnswer::request(),
        [](const frontend::MonitorHistoryAnswer& answer, std::ostream& out) {
          g_names.add(answer.threads.methods, answer.threads.classes);
          // Ended and open periods are printed as two lists because the length of an open one is
          // still growing.
          printMonitorEvents(out, "ended periods", answer.finished, answer.threads);
          printMonitorEvents(out, "open periods", answer.open, answer.threads);
          out << "thresholds: blocked " << answer.blockThreshold << " us, waiting " << answer.waitThreshold << " us\n";
        });
  } else if (what == "current") {
    step =
        askStep<frontend::CurrentMonitorsAnswer>("monitors current", frontend::CurrentMonitorsAnswer::request(),
                                                 [](const frontend::CurrentMonitorsAnswer& answer, std::ostream& out) {
                                                   g_names.add(answer.threads.methods, answer.threads.classes);
                                                   printMonitorEvents(out, "open periods", answer.open, answer.threads);
                                                 });
  } else if (what == "stats") {
    // Classes unless --by says otherwise, so "--by classes" is accepted and changes nothing.
    uint32_t grouping = static_cast<uint32_t>(frontend::MonitorGrouping::kClasses);
    if (at < args.size() && args[at] == "--by") {
      // A --by at the end of the line gives an empty word here and is refused. The cursor can
      // therefore move by 2 below without passing the end of args.
      const std::string by = at + 1 < args.size() ? args[at + 1] : "";
      if (by == "monitors") {
        grouping = static_cast<uint32_t>(frontend::MonitorGrouping::kMonitors);
      } else if (by == "threads") {
        grouping = static_cast<uint32_t>(frontend::MonitorGrouping::kThreads);
      } else if (by != "classes") {
        problem = "monitors stats --by needs monitors, threads or classes";
        return false;
      }
      at += 2;
    }
    step = [grouping](frontend::Client& client, std::ostream& out) {
      auto answer = client.ask<frontend::MonitorStatsAnswer>(frontend::MonitorStatsAnswer::request(grouping));
      if (!answer) return failed(client, "monitors stats");
      out << "rows: " << answer->rows.size() << "\n";
      for (const frontend::MonitorStatsAnswer::Row& row : answer->rows) {
        const frontend::MonitorTimes& t = row.times;
        // The three pairs are counts and summed times: "blocked 3 x 1.500 ms" is 3 periods with
        // 1.500 ms in all, not 1.500 ms each.
        out << "  " << (row.name.empty() ? "(unknown class)" : row.name) << "  blocked " << t.blockingCount << " x "
            << millis(t.blockingTime) << "  waited " << t.waitingCount << " x " << millis(t.waitingTime)
            << "  net I/O " << t.netIoCount << " x " << millis(t.netIoTime) << "\n";
      }
      return true;
    };
  } else if (what == "id") {
    long displayId = 0;
    if (!parseBounded(args, at, "monitors id", 0, 2147483647L, displayId, problem)) return false;
    step = [displayId](frontend::Client& client, std::ostream& out) {
      auto answer = client.ask<frontend::MonitorIdAnswer>(frontend::MonitorIdAnswer::request(static_cast<uint32_t>(displayId)));
      if (!answer) return failed(client, "monitors id");
      // An id of 0 is the agent's way of saying that it knows no such Java monitor. It is printed
      // as an answer and the step succeeds.
      if (answer->id == 0) {
        out << "no Java monitor #" << displayId << "\n";
      } else {
        // std::hex stays in force on the stream, so std::dec has to follow; otherwise the counts
        // printed by later commands would come out in hexadecimal.
        out << "monitor #" << displayId << ": object 0x" << std::hex << answer->id << std::dec << "\n";
      }
      return true;
    };
  } else {
    problem = "monitors needs history, current, stats or id";
    return false;
  }
  return true;
}

bool parseRecordMonitors(const Args& args, size_t& at, Step& step, std::string& problem) {
  if (at >= args.size() || (args[at] != "on" && args[at] != "off")) {
    problem = "record-monitors needs on or off";
    return false;
  }
  const bool on = args[at++] == "on";
  long block = 0;
  long wait = 0;
  // Stops at the first word that is neither of the two options and leaves it to main(), so a
  // connection option may follow this command directly.
  while (at < args.size() && (args[at] == "--block" || args[at] == "--wait")) {
    const std::string option = args[at++];
    // The conditional yields the variable itself, not a copy, so parseBounded writes straight into
    // block or wait. The bound is the largest signed 32-bit number, which keeps the casts in the
    // step exact. A threshold that is not given stays 0.
    if (!parseBounded(args, at, option, 0, 2147483647L, option == "--block" ? block : wait, problem)) return false;
  }
  step = [on, block, wait](frontend::Client& client, std::ostream& out) {
    frontend::WireWriter payload;
    payload.u1(on ? 1 : 0);
    // The body is one byte for "off" and nine for "on". Thresholds typed together with "off" are
    // checked but neither sent nor printed.
    if (on) payload.s4(static_cast<int32_t>(block)).s4(static_cast<int32_t>(wait));
    if (!client.request(kSetMonitorRecordingCommand, payload.bytes())) return failed(client, "record-monitors");
    out << "monitor recording " << (on ? "on" : "off");
    if (on) out << ", thresholds: blocked " << block << " us, waiting " << wait << " us";
    out << "\n";
    return true;
  };
  return true;
}

// Passes g_names for the lookup and adds nothing to it, so methods are named from the descriptions
// that earlier answers brought.
bool parseTraces(const Args&, size_t&, Step& step, std::string&) {
  step = askStep<frontend::CallTracesAnswer>(
      "traces", frontend::CallTracesAnswer::request(),
      [](const frontend::CallTracesAnswer& answer, std::ostream& out) { answer.print(out, g_names); });
  return true;
}

// Command 22 takes the rows and bookmarks out: each is printed once.
bool parseTelemetry(const Args&, size_t&, Step& step, std::string&) {
  step = askStep<frontend::TelemetryAnswer>(
      "telemetry", frontend::TelemetryAnswer::request(),
      [](const frontend::TelemetryAnswer& answer, std::ostream& out) { answer.print(out); });
  return true;
}

bool parseMethodStats(const Args&, size_t&, Step& step, std::string&) {
  step = askStep<frontend::MethodStatisticsAnswer>(
      "method-stats", frontend::MethodStatisticsAnswer::request(),
      [](const frontend::MethodStatisticsAnswer& answer, std::ostream& out) { answer.print(out, g_names); });
  return true;
}

// Without --now it shows the dumps that exist already. The flag is part of the request, so taking
// the new dump and fetching it are one exchange.
bool parseThreadDump(const Args& args, size_t& at, Step& step, std::string&) {
  bool now = false;
  if (at < args.size() && args[at] == "--now") {
    now = true;
    at++;
  }
  step = askStep<frontend::ThreadDumpAnswer>(
      "thread-dump", frontend::ThreadDumpAnswer::request(now),
      [](const frontend::ThreadDumpAnswer& answer, std::ostream& out) { answer.print(out, g_names); });
  return true;
}

// Sends the same request as telemetry and prints just the bookmarks. The rows that come in the
// same answer are not shown, so run telemetry instead if both are wanted.
bool parseBookmarks(const Args&, size_t&, Step& step, std::string&) {
  step = askStep<frontend::TelemetryAnswer>("bookmarks", frontend::TelemetryAnswer::request(),
                                            [](const frontend::TelemetryAnswer& answer, std::ostream& out) {
                                              out << "bookmarks: " << answer.record.bookmarks.size() << "\n";
                                              for (const frontend::Bookmark& b : answer.record.bookmarks) {
                                                out << "  " << b.time << "us " << b.text << "\n";
                                              }
                                            });
  return true;
}

// Kept in the order in which usage() lists the commands; looking one up does not depend on it.
// Names must be unique, because main() and isCommandName() compare nothing else.
const CommandEntry kCommands[] = {
    {"state", "state [--temp-file]          the agent's state (command 44)", parseState},
    {"classes", "classes                      the method and class descriptions not sent yet (command 60)",
     parseClasses},
    {"set-parameters", "set-parameters FILE [--session ID]\n"
                       "                             send the session configuration XML in FILE (command 1);\n"
                       "                             the session id defaults to the file's first session",
     parseSetParameters},
    {"snapshot", "snapshot FILE                save a snapshot of the agent (command 32) as a gzip snapshot file",
     parseSnapshot},
    {"record-cpu", "record-cpu on|off            switch CPU recording, dropping what was recorded (command 38)",
     parseRecordCpu},
    {"sleep", "sleep SECONDS                wait on the open connection", parseSleep},
    {"await-signal", "await-signal [SECONDS]       wait on the open connection until SIGUSR1 arrives and print\n"
                     "                             \"released\" (default at most 60 s, then fail)",
     parseAwaitSignal},
    {"load-data", "load-data                    a loaded snapshot's load result and descriptions (command 33);\n"
                  "                             the rest file it names is removed",
     parseLoadData},
    {"threads", "threads                      the thread descriptions and bookmarks (command 11)", parseThreads},
    {"thread-history", "thread-history               each thread's state changes since the last thread descriptions,\n"
                       "                             with their times and lengths (command 11)",
     parseThreadHistory},
    {"telemetry", "telemetry                    the telemetry descriptions, the new rows as a table and the\n"
                  "                             bookmarks (command 22)",
     parseTelemetry},
    {"bookmarks", "bookmarks                    the new bookmarks (command 22)", parseBookmarks},
    {"wait-exit", "wait-exit [SECONDS]          poll the VM state (command 59) until the VM has shut down\n"
                  "                             and waits for the front end (default 60 s, then fail),\n"
                  "                             printing the auto-tuned methods the answers name",
     parseWaitExit},
    {"tree", "tree [--thread NAME]... [--level 0-3] [--mode 1-5] [--max-levels N] [--min-per-mille N] [--lines]\n"
             "                             the invocation tree as indented text (command 41; with --thread\n"
             "                             also 11): method, share of the whole, time, invocations; --lines\n"
             "                             adds each node's line, where its caller called it",
     parseTree},
    {"thread-profiling", "thread-profiling on|off      switch thread-state recording (command 61)",
     parseThreadProfiling},
    {"record-traces", "record-traces on|off [--filtered] [--cap N]\n"
                      "                             switch the call tracer (command 64; dynamic instrumentation\n"
                      "                             only), also in filtered classes, keeping at most N entries",
     parseRecordTraces},
    {"record-method-stats", "record-method-stats on|off   switch method statistics (command 71; dynamic instrumentation only)",
     parseRecordMethodStats},
    {"traces", "traces                       the call traces since the last time (command 65), per thread,\n"
               "                             indented by depth",
     parseTraces},
    {"method-stats", "method-stats                 the method statistics (command 72; switches them off)",
     parseMethodStats},
    {"thread-dump", "thread-dump [--now]          the thread dumps not shown yet, innermost frame first\n"
                    "                             (command 74; --now takes one first)",
     parseThreadDump},
    {"hotspots", "hotspots [--thread NAME]... [--level 0-3] [--mode 1-5] [--filtered] [--all] [--backtraces]\n"
                 "                             the methods with the most self time (command 42): the 100 largest,\n"
                 "                             or with --all every one unsorted; --filtered keeps the time of\n"
                 "                             filtered callees with their callers; --backtraces adds the callers",
     parseHotspots},
    {"graph", "graph [METHOD] [--thread NAME]... [--mode 1-5]\n"
              "                             the method graph (command 50): every method by total time, or\n"
              "                             METHOD's (pkg.Class.method) callers and callees with time and calls",
     parseGraph},
    {"monitors", "monitors history|current|stats [--by monitors|threads|classes]|id N\n"
                 "                             monitor periods that ended and are open (command 35), open now\n"
                 "                             (36), usage statistics (37), a Java monitor's object (75)",
     parseMonitors},
    {"record-monitors", "record-monitors on|off [--block US] [--wait US]\n"
                        "                             switch monitor recording with its thresholds (command 73)",
     parseRecordMonitors},
    {"sites", "sites PREFIX... [--level 0-3]\n"
              "                             the execution sites of probe events whose name starts with a\n"
              "                             PREFIX (command 79): each call chain down to the probe, by\n"
              "                             method or aggregated to classes, packages or components",
     parseSites},
    {"record-alloc", "record-alloc on|off          switch allocation recording, dropping what was recorded (command 49)",
     heapcli::parseRecordAlloc},
    {"heap-classes", "heap-classes [--reset-collected]\n"
                     "                             live and collected objects per class and array type that changed\n"
                     "                             since the last poll (command 3)",
     heapcli::parseHeapClasses},
    {"alloc-tree", "alloc-tree [--kind live|collected|both] [--level 0-3] [--class NAME]... [--package PREFIX]\n"
                   "           [--max-levels N] [--min-per-mille N]\n"
                   "                             the allocation tree as indented text (commands 24 and 25): method,\n"
                   "                             bytes, objects",
     heapcli::parseAllocTree},
    {"alloc-hotspots", "alloc-hotspots [--kind live|collected|both] [--level 0-3] [--class NAME]...\n"
                       "               [--package PREFIX] [--backtraces]\n"
                       "                             the allocation hot spots (command 51) and their total",
     heapcli::parseAllocHotspots},
    {"heap-dump", "heap-dump FILE [--primitive] [--path] [--existing] [--hprof] [--options A,B,C]\n"
                  "                             take a heap dump (command 7; --existing: the one the agent has)\n"
                  "                             and save it to FILE (with FILE.classes), checking its CRC-32;\n"
                  "                             prints instances and bytes per class, arrays per type, roots per\n"
                  "                             kind with their threads",
     heapcli::parseHeapDump},
    {"heap-dump-summary", "heap-dump-summary FILE       the same summary of a saved dump, without an agent",
     heapcli::parseHeapDumpSummary},
    {"heap-walker-tree", "heap-walker-tree DUMP [--class NAME] [--level 0-3] [--max-levels N]\n"
                         "                             the allocation tree of a saved dump's objects, or of one\n"
                         "                             class's (command 13): method, bytes, objects",
     heapcli::parseHeapWalkerTree},
    {"heap-walker-hotspots", "heap-walker-hotspots DUMP [--class NAME] [--level 0-3] [--filter] [--backtraces]\n"
                             "                             their allocation hot spots (command 53, backtraces 78)\n"
                             "                             and the total",
     heapcli::parseHeapWalkerHotspots},
    {"heap-walker-select", "heap-walker-select DUMP (--path M/M... [--descendants] | --hotspot M [--path M/M...])\n"
                           "                             [--level 0-3] how many of a saved dump's objects, per\n"
                           "                             class, the nodes of a path of heap-walker-tree's names\n"
                           "                             cover (command 21 kind 4), or a hot spot of\n"
                           "                             heap-walker-hotspots, whole or along its backtrace's\n"
                           "                             callers (kind 6)",
     heapcli::parseHeapWalkerSelect},
    {"probes", "probes                       the probe descriptions (command 62): each probe and its events",
     probecli::parseProbes},
    {"probe-events", "probe-events NAME            a probe's events and the call-site tree they happened in\n"
                     "                             (command 85), each end node with its events' annotation ids",
     probecli::parseProbeEvents},
    {"probe-telemetry", "probe-telemetry              the probe telemetry (command 86): each probe and its events",
     probecli::parseProbeTelemetry},
    {"probe-settings", "probe-settings 87|90 HEX     hand the probe recording settings to the Java half unchanged\n"
                       "                             (command 87 or 90)",
     probecli::parseProbeSettings},
};

// Commands that need no connection.
bool isOffline(const std::string& name) { return name == "heap-dump-summary"; }

// A plain search through the table, fast enough for the few words of a command line. It does not
// know the connection options, which parseSites recognises by their dashes.
bool isCommandName(const std::string& word) {
  for (const CommandEntry& c : kCommands) {
    if (word == c.name) return true;
  }
  return false;
}

// Writes to the stream it is given: stdout for --help, where the text is the wanted result, and
// stderr after a usage error, so that a script does not take it for an answer.
void usage(std::ostream& out) {
  out << "usage: kelmorant-cli --port N [--host ADDRESS] [--timeout SECONDS] [--retry SECONDS] COMMAND [ARGS]\n"
         "                     [COMMAND [ARGS]...]\n"
         "Runs the commands in order on one connection to the agent.\ncommands:\n";
  for (const CommandEntry& c : kCommands) {
    out << "  " << c.synopsis << "\n";
  }
}

// Returns the exit status so that main() can report and leave in one statement. The problem comes
// first, ahead of the long list of commands.
int usageError(const std::string& problem) {
  std::cerr << "kelmorant-cli: " << problem << "\n";
  usage(std::cerr);
  return kExitUsage;
}

// Reads the values of the connection options. It differs from parseBounded in working on a word
// already taken and leaving the message to the caller. "80a", empty text and numbers out of range
// are refused, and value is overwritten even then.
bool parseNumber(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && value >= low && value <= high;
}

}  // namespace

// Runs in two phases. First the whole command line is parsed into steps, so a mistake in the last
// command is found before the first one has touched the agent. Then one connection is opened and
// the steps run in order on it, sharing the client and the names gathered in g_names, until one of
// them fails.
int main(int argc, char** argv) {
  // Comes before everything else because the default action of SIGUSR1 ends the process: a script
  // may signal while the command line is parsed or the connection is still being tried.
  std::signal(SIGUSR1, onRelease);
  const Args args(argv + 1, argv + argc);
  // The heap and probe commands live in other source files and get a pointer to the same table, so
  // names learned by any command serve all of them. It has to be set before their steps run.
  heapcli::useNames(&g_names);
  probecli::useNames(&g_names);
  // -1 marks a port that was not given. parseNumber accepts 1 to 65535, so no accepted value can
  // be mistaken for it.
  long port = -1;
  long timeoutSeconds = 30;
  long retrySeconds = 0;
  frontend::Client::Options options;
  std::vector<Step> steps;
  bool online = false;
  // The loop has no step of its own; each pass takes at least one word, and the parse functions
  // move the same cursor over the words that belong to their command.
  for (size_t at = 0; at < args.size();) {
    const std::string& arg = args[at++];
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    }
    // Connection options are accepted between commands too, not just in front: "sleep 5 --port
    // 8849" works, as sleep leaves the words after its number alone. Given twice, the later value
    // counts.
    if (arg == "--port" || arg == "--host" || arg == "--timeout" || arg == "--retry") {
      if (at >= args.size()) {
        return usageError(arg + " needs a value");
      }
      const std::string& value = args[at++];
      if (arg == "--host") {
        options.host = value;
      } else if (arg == "--port" && !parseNumber(value, 1, 65535, port)) {
        return usageError("--port needs a number from 1 to 65535");
      } else if (arg == "--timeout" && !parseNumber(value, 1, 3600, timeoutSeconds)) {
        return usageError("--timeout needs a number of seconds from 1 to 3600");
      } else if (arg == "--retry" && !parseNumber(value, 0, 3600, retrySeconds)) {
        return usageError("--retry needs a number of seconds from 0 to 3600");
      }
      continue;
    }
    const CommandEntry* entry = nullptr;
    for (const CommandEntry& c : kCommands) {
      if (arg == c.name) {
        entry = &c;
      }
    }
    if (entry == nullptr) {
      return usageError("unknown command or option: " + arg);
    }
    Step step;
    // Handed over empty for each command. The option loops rely on that when they test whether a
    // more exact message has already been set.
    std::string problem;
    if (!entry->parse(args, at, step, problem)) {
      return usageError(problem);
    }
    steps.push_back(step);
    // One command that needs the agent is enough to require a port and a connection for the whole
    // line, even if heap-dump-summary is among the others.
    online = online || !isOffline(entry->name);
  }
  if (!online && !steps.empty()) {
    // The steps have one signature, so offline ones are given a client as well. It is not
    // connected, and a command listed in isOffline must not send anything on it.
    frontend::Client none;
    for (const Step& step : steps) {
      if (!step(none, std::cout)) return kExitFailure;
    }
    return 0;
  }
  // Checked after the offline case, which needs no port. An empty command line also ends here, so
  // the first thing it reports is the missing port.
  if (port < 0) {
    return usageError("--port is required");
  }
  if (steps.empty()) {
    return usageError("no command given");
  }

  // At most 3600 seconds, that is 3600000 ms, which fits an int.
  options.timeoutMs = static_cast<int>(timeoutSeconds * 1000);
  frontend::Client client;
  // An agent that is starting up may not listen yet: with --retry, try again
  // until it does or the time is up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(retrySeconds);
  // The first attempt is made before the time is looked at. With the default --retry 0 the
  // deadline has already been reached when it fails, so there is exactly one attempt; with --retry
  // 5 further ones follow, 100 ms apart, for about 5 seconds.
  while (!client.connect(static_cast<uint16_t>(port), options)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::cerr << "kelmorant-cli: " << client.error() << "\n";
      return kExitFailure;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const Step& step : steps) {
    // The first failing step ends the run: in "record-cpu on sleep 5 tree" a failed switch means
    // that neither the wait nor the tree request happens. The step has already printed its reason,
    // so nothing is added here.
    if (!step(client, std::cout)) {
      return kExitFailure;
    }
    // A script that reads the output acts on each answer as it comes.
    std::cout.flush();
  }
  std::cout.flush();
  // Closing is part of the result: if it fails the status is 1, even though every command
  // succeeded and its output has been printed.
  return client.close() ? 0 : kExitFailure;
}
