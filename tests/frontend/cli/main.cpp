// kelmorant-cli: a command-line front end for people and scripts. It connects to
// a running agent, runs the given commands in order on one connection and prints
// the decoded answers.
//
//   kelmorant-cli --port 8849 set-parameters config.xml state
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "HeapCommands.h"
#include "frontend/Client.h"
#include "frontend/MethodNames.h"
#include "frontend/TreeText.h"
#include "frontend/Gzip.h"
#include "frontend/Snapshot.h"
#include "frontend/answers/Descriptions.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/SaveSnapshot.h"
#include "frontend/answers/SetParameters.h"
#include "frontend/answers/StateAnswer.h"
#include "frontend/answers/ThreadDescriptions.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;

// Descriptions arrive once per connection, with whichever answer comes first.
frontend::MethodNames g_names;

// Whether the command line sends a configuration (set-parameters), known
// once it is parsed and before anything runs.
bool g_sendsConfiguration = false;

constexpr uint32_t kStateNotConfigured = 1;

// A VM that waits for its front end goes on once the first connection ends,
// with or without parameters; say so before that happens unnoticed.
void warnIfLeftUnconfigured(const frontend::StateAnswer& state) {
  // A loaded snapshot (it has a snapshot time) has no VM to hold.
  if (state.state != kStateNotConfigured || state.snapshotTime != 0 || g_sendsConfiguration) return;
  std::cerr << "kelmorant-cli: warning: the agent has no configuration yet and this command line sends none "
               "(set-parameters FILE); a VM that waits for its front end runs unconfigured once this connection "
               "closes\n";
}

// An empty tree is a result, but rarely the one wanted: name the usual causes.
void warnIfEmpty(const std::optional<frontend::UpdateNode>& tree) {
  if (tree && !tree->children.empty()) return;
  std::cerr << "kelmorant-cli: tree: warning: the tree is empty; check that CPU recording is on (record-cpu on), "
               "that the configuration sets a collection method (instrumentationType 1, 2 or 3), and that "
               "recording was switched on before the threads entered their methods\n";
}

// A parsed command, ready to run on the connection.
using Step = std::function<bool(frontend::Client&, std::ostream&)>;

struct CommandEntry {
  const char* name;
  const char* synopsis;
  // Consumes the command's arguments from args[at...]; false on a usage error.
  std::function<bool(const Args& args, size_t& at, Step& step, std::string& problem)> parse;
};

bool failed(frontend::Client& client, const char* command) {
  std::cerr << "kelmorant-cli: " << command << ": " << client.error() << "\n";
  return false;
}

bool parseState(const Args& args, size_t& at, Step& step, std::string&) {
  bool tempFile = false;
  if (at < args.size() && args[at] == "--temp-file") {
    tempFile = true;
    at++;
  }
  step = [tempFile](frontend::Client& client, std::ostream& out) {
    auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(tempFile));
    if (!state) {
      return failed(client, "state");
    }
    state->print(out);
    out.flush();
    warnIfLeftUnconfigured(*state);
    return true;
  };
  return true;
}

bool parseClasses(const Args&, size_t&, Step& step, std::string&) {
  step = [](frontend::Client& client, std::ostream& out) {
    auto answer = client.ask<frontend::DescriptionsAnswer>(frontend::DescriptionsAnswer::request());
    if (!answer) {
      return failed(client, "classes");
    }
    g_names.add(answer->methods, answer->classes);
    answer->print(out);
    return true;
  };
  return true;
}

bool parseSetParameters(const Args& args, size_t& at, Step& step, std::string& problem) {
  if (at >= args.size()) {
    problem = "set-parameters needs a configuration file";
    return false;
  }
  const std::string path = args[at++];
  g_sendsConfiguration = true;
  std::optional<int32_t> sessionId;
  if (at + 1 < args.size() && args[at] == "--session") {
    char* end = nullptr;
    long id = std::strtol(args[at + 1].c_str(), &end, 10);
    if (*end != '\0' || args[at + 1].empty()) {
      problem = "--session needs a number";
      return false;
    }
    sessionId = static_cast<int32_t>(id);
    at += 2;
  }
  step = [path, sessionId](frontend::Client& client, std::ostream& out) {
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
    std::optional<std::vector<uint8_t>> payload = request.encode();
    if (!payload) {
      std::cerr << "kelmorant-cli: set-parameters: the configuration is too large\n";
      return false;
    }
    auto answer = client.ask<frontend::SetParametersAnswer>(*payload);
    if (!answer) {
      return failed(client, "set-parameters");
    }
    out << "session: " << config.sessionId << "\n";
    answer->print(out);
    return answer->accepted();
  };
  return true;
}

constexpr uint32_t kGetParametersCommand = 45;

// The snapshot as the agent saves its own files: the gzip of the stream, then
// u1 1, the session configuration and the seconds since the VM started.
bool saveSnapshot(frontend::Client& client, const std::string& path, std::ostream& out) {
  auto answer = client.ask<frontend::SaveSnapshotAnswer>(frontend::SaveSnapshotAnswer::request(false));
  if (!answer) {
    return failed(client, "snapshot");
  }
  if (answer->status != 1) {
    std::cerr << "kelmorant-cli: snapshot: the agent could not build a snapshot\n";
    return false;
  }
  std::optional<frontend::SessionConfiguration> configuration;
  const frontend::BodyReader readConfiguration = [&configuration](frontend::WireReader& in) {
    configuration = frontend::SessionConfiguration::read(in, false);
    return configuration.has_value();
  };
  if (!client.request(kGetParametersCommand, {}, &readConfiguration)) {
    return failed(client, "snapshot");
  }
  auto state = client.ask<frontend::StateAnswer>(frontend::StateAnswer::request(false));
  if (!state) {
    return failed(client, "snapshot");
  }
  std::string error;
  std::optional<frontend::Snapshot> snapshot = frontend::Snapshot::parse(answer->stream, error);
  if (!snapshot || !snapshot->verify(error)) {
    std::cerr << "kelmorant-cli: snapshot: " << error << "\n";
    return false;
  }
  frontend::SavedSnapshotTail tail;
  tail.marker = 1;
  tail.configuration = *configuration;
  const int64_t age = static_cast<int64_t>(std::time(nullptr)) - state->vmStartTimeSeconds;
  tail.seconds = static_cast<uint32_t>(age > 0 ? age : 0);
  std::vector<uint8_t> content = answer->stream;
  const std::vector<uint8_t> tailBytes = tail.bytes();
  content.insert(content.end(), tailBytes.begin(), tailBytes.end());
  if (!frontend::gzipFile(path, content)) {
    std::cerr << "kelmorant-cli: snapshot: cannot write " << path << "\n";
    return false;
  }
  out << "saved: " << path << "\n";
  snapshot->print(out);
  return true;
}

bool parseSnapshot(const Args& args, size_t& at, Step& step, std::string& problem) {
  if (at >= args.size()) {
    problem = "snapshot needs a file name";
    return false;
  }
  const std::string path = args[at++];
  step = [path](frontend::Client& client, std::ostream& out) { return saveSnapshot(client, path, out); };
  return true;
}

bool parseThreads(const Args&, size_t&, Step& step, std::string&) {
  step = [](frontend::Client& client, std::ostream& out) {
    auto answer = client.ask<frontend::ThreadDescriptionsAnswer>(frontend::ThreadDescriptionsAnswer::request());
    if (!answer) {
      return failed(client, "threads");
    }
    g_names.add(answer->methods, answer->classes);
    answer->print(out);
    return true;
  };
  return true;
}

constexpr uint32_t kSetCpuRecordingCommand = 38;

bool parseRecordCpu(const Args& args, size_t& at, Step& step, std::string& problem) {
  if (at >= args.size() || (args[at] != "on" && args[at] != "off")) {
    problem = "record-cpu needs on or off";
    return false;
  }
  const bool on = args[at++] == "on";
  step = [on](frontend::Client& client, std::ostream& out) {
    frontend::WireWriter payload;
    payload.u1(on ? 1 : 0).u4(0);  // no tracking values
    if (!client.request(kSetCpuRecordingCommand, payload.bytes())) {
      return failed(client, "record-cpu");
    }
    out << "CPU recording " << (on ? "on" : "off") << "\n";
    return true;
  };
  return true;
}

bool parseBounded(const Args& args, size_t& at, const std::string& option, long low, long high, long& value,
                  std::string& problem) {
  char* end = nullptr;
  if (at < args.size()) value = std::strtol(args[at].c_str(), &end, 10);
  if (at >= args.size() || args[at].empty() || *end != '\0' || value < low || value > high) {
    problem = option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  at++;
  return true;
}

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

bool parseTree(const Args& args, size_t& at, Step& step, std::string& problem) {
  frontend::InvocationTreeRequest request;
  request.maxLevels = 10000;  // the whole tree
  std::vector<std::string> threadNames;
  while (at < args.size() && args[at].rfind("--", 0) == 0) {
    const std::string option = args[at++];
    long value = 0;
    if (option == "--thread" && at < args.size()) {
      threadNames.push_back(args[at++]);
    } else if (option == "--level" && parseBounded(args, at, option, 0, 3, value, problem)) {
      request.view.level = static_cast<frontend::AggregationLevel>(value);
    } else if (option == "--mode" && parseBounded(args, at, option, 1, 5, value, problem)) {
      request.view.mode = static_cast<frontend::ThreadStateMode>(value);
    } else if (option == "--max-levels" && parseBounded(args, at, option, 0, 100000, value, problem)) {
      request.maxLevels = static_cast<uint32_t>(value);
    } else if (option == "--min-per-mille" && parseBounded(args, at, option, 0, 1000, value, problem)) {
      request.minPerMille = static_cast<uint32_t>(value);
    } else {
      if (problem.empty()) problem = "tree: unknown option or missing value: " + option;
      return false;
    }
  }
  step = [request, threadNames](frontend::Client& client, std::ostream& out) mutable {
    if (!threadNames.empty()) {
      auto threads = client.ask<frontend::ThreadDescriptionsAnswer>(frontend::ThreadDescriptionsAnswer::request());
      if (!threads) {
        return failed(client, "tree");
      }
      g_names.add(threads->methods, threads->classes);
      for (const std::string& name : threadNames) {
        auto named = threads->named(name);
        if (named.empty()) {
          std::cerr << "kelmorant-cli: tree: no thread named " << name << "\n";
          return false;
        }
        for (const frontend::ThreadDescription* t : named) request.view.threads.push_back(t->id);
      }
    }
    auto answer = client.ask<frontend::InvocationTreeAnswer>(request.encode());
    if (!answer) {
      return failed(client, "tree");
    }
    g_names.add(answer->methods, answer->classes);
    if (!answer->tree) {
      out << "no CPU data\n";
    } else {
      frontend::printTreeText(out, *answer->tree, g_names);
    }
    out.flush();
    warnIfEmpty(answer->tree);
    return true;
  };
  return true;
}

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
    {"threads", "threads                      the thread descriptions and bookmarks (command 11)", parseThreads},
    {"tree", "tree [--thread NAME]... [--level 0-3] [--mode 1-5] [--max-levels N] [--min-per-mille N]\n"
             "                             the invocation tree as indented text (command 41; with --thread\n"
             "                             also 11): method, share of the whole, time, invocations",
     parseTree},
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
};

void usage(std::ostream& out) {
  out << "usage: kelmorant-cli --port N [--host ADDRESS] [--timeout SECONDS] [--retry SECONDS] COMMAND [ARGS]\n"
         "                     [COMMAND [ARGS]...]\n"
         "Runs the commands in order on one connection to the agent.\ncommands:\n";
  for (const CommandEntry& c : kCommands) {
    out << "  " << c.synopsis << "\n";
  }
}

int usageError(const std::string& problem) {
  std::cerr << "kelmorant-cli: " << problem << "\n";
  usage(std::cerr);
  return kExitUsage;
}

bool parseNumber(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args(argv + 1, argv + argc);
  heapcli::useNames(&g_names);
  long port = -1;
  long timeoutSeconds = 30;
  long retrySeconds = 0;
  frontend::Client::Options options;
  std::vector<Step> steps;
  for (size_t at = 0; at < args.size();) {
    const std::string& arg = args[at++];
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    }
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
    std::string problem;
    if (!entry->parse(args, at, step, problem)) {
      return usageError(problem);
    }
    steps.push_back(step);
  }
  if (port < 0) {
    return usageError("--port is required");
  }
  if (steps.empty()) {
    return usageError("no command given");
  }

  options.timeoutMs = static_cast<int>(timeoutSeconds * 1000);
  frontend::Client client;
  // An agent that is starting up may not listen yet: with --retry, try again
  // until it does or the time is up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(retrySeconds);
  while (!client.connect(static_cast<uint16_t>(port), options)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::cerr << "kelmorant-cli: " << client.error() << "\n";
      return kExitFailure;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const Step& step : steps) {
    if (!step(client, std::cout)) {
      return kExitFailure;
    }
    // A script that reads the output acts on each answer as it comes.
    std::cout.flush();
  }
  std::cout.flush();
  return client.close() ? 0 : kExitFailure;
}
