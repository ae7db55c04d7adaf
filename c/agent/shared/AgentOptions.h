#ifndef KELMORANT_SHARED_AGENTOPTIONS_H
#define KELMORANT_SHARED_AGENTOPTIONS_H

#include <jni.h>

#include <string>

class LiveProfilingSession;

// The agent option string: a comma-separated list of switches and name=value
// settings, parsed once at start-up. It fixes the start mode (default,
// no-wait, offline), the port, stack depths and diagnostic switches; in the
// no-wait and offline modes it also names the configuration file and session
// id from which the session configuration is read at once.
class AgentOptions {
 public:
  // Parses the options (null: none) into the session and the agent's
  // switches, derives the dependent switches and, offline or without waiting,
  // reads the start-up configuration; a missing configuration file or session
  // id ends the process with status -1.
  static void apply(LiveProfilingSession* session, const char* options, JNIEnv* env);

  // HOME followed by "/.kelmorant7/config.xml"; empty when HOME is not set.
  static std::string defaultConfigPath();
  // The directory of script classes next to the configuration file: the path
  // up to its last "/" (else its last "\"), "classes/" and the session id.
  static std::string scriptDirNameFor(const std::string& configPath, int sessionId);

  // The option no-array-allocs was given in this process; a later JVMPI
  // start-up keeps array allocations unrecorded.
  static bool arrayAllocationsRefused;

  static const int NO_SESSION_ID = -1;  // no id= given
  static const int MAX_PORT = 65535;
};

#endif
