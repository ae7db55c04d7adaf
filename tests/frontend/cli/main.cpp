// kelmorant-cli: a command-line front end for people and scripts. It connects to
// a running agent, runs the given commands in order on one connection and prints
// the decoded answers.
//
//   kelmorant-cli --port 8849 set-parameters config.xml state
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/Client.h"
#include "frontend/Gzip.h"
#include "frontend/Snapshot.h"
#include "frontend/answers/Descriptions.h"
#include "frontend/answers/SaveSnapshot.h"
#include "frontend/answers/SetParameters.h"
#include "frontend/answers/StateAnswer.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;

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
};

void usage(std::ostream& out) {
  out << "usage: kelmorant-cli --port N [--host ADDRESS] [--timeout SECONDS] COMMAND [ARGS] [COMMAND [ARGS]...]\n"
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
  long port = -1;
  long timeoutSeconds = 30;
  frontend::Client::Options options;
  std::vector<Step> steps;
  for (size_t at = 0; at < args.size();) {
    const std::string& arg = args[at++];
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    }
    if (arg == "--port" || arg == "--host" || arg == "--timeout") {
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
  if (!client.connect(static_cast<uint16_t>(port), options)) {
    std::cerr << "kelmorant-cli: " << client.error() << "\n";
    return kExitFailure;
  }
  for (const Step& step : steps) {
    if (!step(client, std::cout)) {
      return kExitFailure;
    }
  }
  std::cout.flush();
  return client.close() ? 0 : kExitFailure;
}
