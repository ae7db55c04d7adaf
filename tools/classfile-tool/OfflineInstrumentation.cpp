/*
 * Builds the process-wide session that the class-load driver works with and passes single classes
 * to that driver. Starting goes from defaults through the agent options to an optional
 * configuration file, and the filters are installed last from whichever configuration is then in
 * force. The session pointer is kept only so that the cleanup can reach that configuration.
 */
#include "OfflineInstrumentation.h"

#include "shared/AgentOptions.h"
#include "shared/AgentSwitches.h"
#include "shared/FilterConfig.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveProfilingSession.h"
#include "shared/SessionConfig.h"

namespace offline {

namespace {

// A subclass so that the class part can be put directly into the base class's member, without the
// rest of a session's setup.
class OfflineSession : public LiveProfilingSession {
 public:
  LiveClassProfilingSession* installClassPart() {
    LiveClassProfilingSession* part = new LiveClassProfilingSession(this, nullptr);
    _classProfilingSession = part;
    return part;
  }
};

SessionConfig* everyMethodSelected() {
  SessionConfig* config = new SessionConfig();
  config->instrumentationType = 1;
  config->disableCPUProfiling = false;
  config->lineNumbers = true;
  return config;
}

OfflineSession* s_session = nullptr;

}  // namespace

void startSession(const char* options, const char* configPath, int sessionId) {
  // Never freed: the instrumenter's records point into it until the process ends.
  OfflineSession* session = new OfflineSession();
  s_session = session;
  session->setSessionConfig(everyMethodSelected());
  LiveClassProfilingSession* classPart = session->installClassPart();
  g_instrumentJre = true;
  if (options != nullptr) AgentOptions::apply(session, options, nullptr);
  // Fetched after the options have been applied; a configuration file then replaces this object as
  // a whole.
  SessionConfig* config = session->getSessionConfig();
  if (configPath != nullptr) {
    config = new SessionConfig();
    config->readFromFile(configPath, sessionId, session);
    session->setSessionConfig(config);
  }
  // The configuration's filters (none by default), as applying it installs them.
  classPart->setFilters(config->_filterConfig->getFilters(), config->_filterConfig->isFilterInclusive(), nullptr,
                        false);
}

void finish() {
  // Without a session this does nothing. Otherwise the current configuration is asked, which is
  // the one read from the file if there was one.
  if (s_session != nullptr) s_session->getSessionConfig()->deleteTempFile();
}

void instrument(const unsigned char* bytes, int length, unsigned char** newBytes, int* newLength) {
  LiveClassProfilingHelper::doInstrumentation(nullptr, bytes, length, newBytes, newLength, false, false, false);
}

}  // namespace offline
