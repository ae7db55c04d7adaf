/*
 * Splits the option string at commas and looks each item up in a static table, whose row either
 * runs an action or sets a flag at once. The session id and configuration path are only collected
 * in a ParseState, since they are needed together and after the last item. Then apply derives
 * thread profiling and telemetry from the switches and, in the offline and no-wait modes, reads
 * the configuration file or ends the process. As items take effect in the order given, a later one
 * can override an earlier one.
 */
#include "shared/AgentOptions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "shared/AgentSwitches.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/LiveSamplerSession.h"
#include "shared/MessageUtil.h"
#include "shared/ProfilingSessionHelper.h"
#include "shared/SessionConfig.h"
#include "shared/SessionConfigHelper.h"

namespace {

// POSIX systems keep the low eight bits of an exit status, so a parent process there sees 255.
const int EXIT_OPTION_ERROR = -1;

// What the options collect besides the switches they set directly.
struct ParseState {
  LiveProfilingSession* session;
  int sessionId;
  std::string configPath;
  // Tells an empty config= from none at all: only without the option is the default path tried,
  // while an empty value ends in the error exit.
  bool configGiven;
};

// The value is a view into a temporary string that dies after the item is applied, so an action
// that keeps the text has to copy it.
typedef void (*OptionAction)(ParseState& state, const char* value);

// WHOLE needs the item to equal the name; PREFIX needs it only to begin with the name, and the
// rest is the value. So "port=9000" hands "9000" to setPort, while "nowaiting" does not match
// "nowait".
enum Match { WHOLE, PREFIX };

// One option. Either an action, or a flag that is given a value; then the
// message (if any) is logged.
struct Option {
  const char* name;
  Match match;
  OptionAction action;
  // Used only when action is null. A row with neither would make applyItem write through a null
  // pointer.
  bool* flag;
  // False in the rows of the two monitor options, which clear flags that start out true.
  bool value;
  const char* message;
};

// Frees the earlier copy first, so a repeated option leaves one string and the last value wins.
// The target must be null or hold memory from new[], and value must not point into the old string.
void replaceCopy(char** target, const char* value) {
  delete[] *target;
  *target = SessionConfigHelper::createCopy(value);
}

void setLibraryLocation(ParseState&, const char* value) {
  replaceCopy(&LiveProfiling::s_libraryLocation, value);
}

void setPort(ParseState& state, const char* value) {
  // 0 or below, and numbers that would wrap to another port, keep the default.
  const int port = SessionConfigHelper::toInt(value);
  // For example, 70000 is ignored without a message; cut to 16 bits it would have become port
  // 4464.
  if (port > 0 && port <= AgentOptions::MAX_PORT) {
    state.session->setPort(port);
  }
}

void setSamplingStackSize(ParseState& state, const char* value) {
  const int depth = SessionConfigHelper::toInt(value);
  // A depth of 0 or below leaves the session's setting alone and logs nothing, so the message
  // appears only for a value that was taken.
  if (depth > 0) {
    state.session->setSamplingStackSize(depth);
    MessageUtil::message("Setting sampling stack size to %d.", depth);
  }
}

void setStackSize(ParseState& state, const char* value) {
  const int depth = SessionConfigHelper::toInt(value);
  if (depth > 0) {
    state.session->setStackSize(depth);
    MessageUtil::message("Setting stack size to %d.", depth);
  }
}

// This sets both flags, whereas save-instr-classes clears the wider one, so the last of the two
// options decides: "save-all-classes,save-instr-classes" ends with only the instrumented classes
// saved.
void saveAllClasses(ParseState&, const char*) {
  LiveClassProfilingHelper::saveInstrumentedClasses = true;
  LiveClassProfilingHelper::saveAllClasses = true;
}

void saveInstrumentedClasses(ParseState&, const char*) {
  LiveClassProfilingHelper::saveInstrumentedClasses = true;
  LiveClassProfilingHelper::saveAllClasses = false;
}

void refuseArrayAllocations(ParseState&, const char*) {
  g_arrayAllocations = false;
  // Kept apart from the switch above, because a later start-up step has to know that the option
  // refused array allocations and not merely that they are off.
  AgentOptions::arrayAllocationsRefused = true;
}

void setSocketAddress(ParseState&, const char* value) { replaceCopy(&g_socketAddress, value); }

void setSessionId(ParseState& state, const char* value) {
  // A value that converts to -1 equals NO_SESSION_ID and is later treated as if no id had been
  // given.
  state.sessionId = SessionConfigHelper::toInt(value);
}

void setConfigPath(ParseState& state, const char* value) {
  state.configPath = value;
  state.configGiven = true;
}

// Options of earlier versions, now set in the front end.
void retired(ParseState&, const char* item) {
  MessageUtil::message("Remote profiling has been changed.");
  MessageUtil::message("The parameter '%s' will be ignored.", item);
  MessageUtil::message("Please set the parameter in the frontend.");
}

// In the order they are tried; the first match applies.
const Option OPTIONS[] = {
    {"loc=", PREFIX, setLibraryLocation, nullptr, false, nullptr},
    {"port=", PREFIX, setPort, nullptr, false, nullptr},
    {"samplingstack=", PREFIX, setSamplingStackSize, nullptr, false, nullptr},
    {"stack=", PREFIX, setStackSize, nullptr, false, nullptr},
    {"nowait", WHOLE, nullptr, &LiveProfiling::nowait, true, "Don't wait for frontend to connect."},
    {"jniInterception", WHOLE, nullptr, &LiveProfiling::jniInterception, true, nullptr},
    {"offline", WHOLE, nullptr, &LiveProfiling::offline, true, "Offline profiling mode."},
    {"verbose-instr", WHOLE, nullptr, &LiveClassProfilingHelper::verboseInstrumentation, true,
     "Verbose instrumentation."},
    {"save-all-classes", WHOLE, saveAllClasses, nullptr, false, "Saving all classes."},
    {"save-instr-classes", WHOLE, saveInstrumentedClasses, nullptr, false,
     "Saving instrumented classes."},
    {"strict-method-stats", WHOLE, nullptr, &g_exactStatistics, true, "Strict method statistics."},
    {"disable-reachable-analysis", WHOLE, nullptr, &g_disableReachableAnalysis, true,
     "Disable reachable code analysis."},
    {"no-array-allocs", WHOLE, refuseArrayAllocations, nullptr, false,
     "Don't instrument array allocations."},
    {"disable-native-instrumentation", WHOLE, nullptr,
     &LiveProfiling::disableNativeInstrumentation, true,
     "Disabling instrumentation of native methods."},
    {"disable-thread-profiling", WHOLE, nullptr, &LiveProfiling::disableThreadProfiling, true,
     "Disabling thread profiling."},
    {"record-thread-name-changes", WHOLE, nullptr, &g_recordThreadNameChange, true,
     "Recording thread name changes."},
    {"disable-monitor-class-info", WHOLE, nullptr, &g_fetchMonitorClasses, false,
     "Disable monitor class info."},
    {"disable-monitor-owner-info", WHOLE, nullptr, &g_fetchMonitorOwner, false,
     "Disable monitor owner info."},
    {"kelmorant-threads", WHOLE, nullptr, &g_showKelmorantThreads, true,
     "Showing Kelmorant threads."},
    {"sample-agent", WHOLE, nullptr, &g_sampleAgentClasses, true, "Sample agent classes."},
    {"instrument-jre", WHOLE, nullptr, &g_instrumentJre, true, "Instrument JRE classes."},
    {"keep-temp-snapshots", WHOLE, nullptr, &ProfilingSessionHelper::keepTempSnapshots, true,
     "Keeping temp snapshots."},
    {"test-dead-tree", WHOLE, nullptr, &g_testDeadTree, true, "Testing dead tree."},
    {"address=", PREFIX, setSocketAddress, nullptr, false, nullptr},
    {"id=", PREFIX, setSessionId, nullptr, false, nullptr},
    {"config=", PREFIX, setConfigPath, nullptr, false, nullptr},
    {"estimatedcputimes", WHOLE, retired, nullptr, false, nullptr},
    {"fullinstr", WHOLE, retired, nullptr, false, nullptr},
    {"calltreecollection=", PREFIX, retired, nullptr, false, nullptr},
    {"subclassmethods", WHOLE, retired, nullptr, false, nullptr},
    {"noexit", WHOLE, retired, nullptr, false, nullptr},
};

// Applies the first row that matches and stops there. Comparison is exact, including case and
// blanks: " offline" with a leading blank matches no row and is only reported as unknown.
void applyItem(ParseState& state, const char* item) {
  for (const Option& option : OPTIONS) {
    const size_t nameLength = strlen(option.name);
    const bool matches = option.match == PREFIX ? strncmp(item, option.name, nameLength) == 0
                                                : strcmp(item, option.name) == 0;
    if (!matches) {
      continue;
    }
    if (option.action != nullptr) {
      // Retired options report the whole item, the others get their value.
      option.action(state, option.action == retired ? item : item + nameLength);
    } else {
      *option.flag = option.value;
    }
    if (option.message != nullptr) {
      MessageUtil::message("%s", option.message);
    }
    return;
  }
  MessageUtil::message("Unknown parameter %s, ignored.", item);
}

void logWhereConfigLives() {
  MessageUtil::message("If you are running Kelmorant's frontend on a different");
  MessageUtil::message("machine you have to copy the file config.xml to this");
  MessageUtil::message("computer. The file is located in $HOME/.kelmorant7 or");
  MessageUtil::message("in C:\\Documents and Settings\\[username]\\.kelmorant7.");
}

bool isReadable(const std::string& path) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) {
    return false;
  }
  fclose(file);
  return true;
}

// Offline and no-wait modes: the configuration file and session id are
// mandatory, and the configuration is read now.
void readStartupConfig(ParseState& state, JNIEnv* env) {
  std::string path = state.configPath;
  // Only the default path is tested for readability, and it is dropped if it cannot be opened. A
  // path from config= goes on to the reader untested.
  if (!state.configGiven) {
    path = AgentOptions::defaultConfigPath();
    if (!path.empty() && !isReadable(path)) {
      path.clear();
    }
  }
  if (path.empty()) {
    MessageUtil::message("Could not locate the config file.");
    MessageUtil::message("Please specify config=[config filename].");
    logWhereConfigLives();
    exit(EXIT_OPTION_ERROR);
  }
  // Checked after the path, so when both are missing only the message about the configuration file
  // appears.
  if (state.sessionId == AgentOptions::NO_SESSION_ID) {
    MessageUtil::message("Please specify id=[config id]");
    logWhereConfigLives();
    exit(EXIT_OPTION_ERROR);
  }
  LiveProfiling::setScriptDirName(AgentOptions::scriptDirNameFor(path, state.sessionId).c_str(),
                                  false);
  MessageUtil::message("Using config file %s (id: %d)", path.c_str(), state.sessionId);

  LiveProfilingSession* session = state.session;
  SessionConfig* config = new SessionConfig();
  config->readFromFile(path.c_str(), state.sessionId, session);
  // Attached once it has been read, and before the class part is updated from it.
  session->setSessionConfig(config);
  LiveClassProfilingSession* classPart = session->getLiveClassProfilingSession();
  // When the agent was started inside a running VM, the class part is not updated here, though the
  // session already holds the configuration.
  if (!g_attach && classPart != nullptr) {
    classPart->updateConfig(nullptr, config, nullptr, env);
  }
}

}  // namespace

bool AgentOptions::arrayAllocationsRefused = false;

void AgentOptions::apply(LiveProfilingSession* session, const char* options, JNIEnv* env) {
  ParseState state = {session, NO_SESSION_ID, std::string(), false};
  // The caller's string stays untouched: items are split off a copy.
  const std::string text = options != nullptr ? options : "";
  size_t start = 0;
  // Traced for "a,,b" of length 4: the item "a" ends at 1, the empty item at 2 is skipped, "b"
  // ends at 4, and start becomes 5, which ends the loop. Since every comma splits, a value cannot
  // contain one: "config=/x,y" gives the path "/x" and a separate item "y".
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (end > start) {
      applyItem(state, text.substr(start, end - start).c_str());
    }
    start = end + 1;
  }

  // Worked out after the loop because the options involved may come in any order. The option
  // nowait turns off both thread profiling and telemetry, while offline by itself turns off
  // neither.
  LiveProfiling::threadProfiling = !LiveProfiling::disableThreadProfiling && !LiveProfiling::nowait;
  LiveSamplerHelper::vmTelemetryRecording = !LiveProfiling::nowait;
  LiveSamplerSession* sampler = session->getLiveSamplerSession();
  if (LiveSamplerHelper::vmTelemetryRecording && sampler != nullptr) {
    sampler->clearTelemetryData(env);
  }
  // Has to follow the loop, as id= and config= may stand after the option that chose the mode.
  if (LiveProfiling::offline || LiveProfiling::nowait) {
    readStartupConfig(state, env);
  }
}

std::string AgentOptions::defaultConfigPath() {
  const char* home = getenv("HOME");
  if (home == nullptr) {
    return std::string();
  }
  return std::string(home) + "/.kelmorant7/config.xml";
}

std::string AgentOptions::scriptDirNameFor(const std::string& configPath, int sessionId) {
  // A slash anywhere takes precedence, and a backslash is looked for only if there is none. The
  // separator itself is kept: "/home/u/config.xml" with id 3 gives "/home/u/classes/3", and a bare
  // "config.xml" gives the relative "classes/3".
  size_t separator = configPath.rfind('/');
  if (separator == std::string::npos) {
    separator = configPath.rfind('\\');
  }
  std::string name =
      separator == std::string::npos ? std::string() : configPath.substr(0, separator + 1);
  name += "classes/";
  name += std::to_string(sessionId);
  return name;
}
