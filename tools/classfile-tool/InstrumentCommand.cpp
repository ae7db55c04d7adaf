#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ClassCorpus.h"
#include "Commands.h"
#include "shared/AgentOptions.h"
#include "shared/AgentSwitches.h"
#include "shared/FilterConfig.h"
#include "shared/Instrumenter.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveProfilingSession.h"
#include "shared/SessionConfig.h"

namespace {

typedef LiveClassProfilingHelper Helper;

// The agent's session with nothing but a class part, as the class-load path
// sees it; without a VM its monitors do nothing.
class OfflineSession : public LiveProfilingSession {
 public:
  LiveClassProfilingSession* installClassPart() {
    LiveClassProfilingSession* part = new LiveClassProfilingSession(this, nullptr);
    _classProfilingSession = part;
    return part;
  }
};

// "Every method selected": dynamic instrumentation with CPU profiling and
// line numbers, filters set but filtering nothing, the JDK's classes too.
SessionConfig* everyMethodSelected() {
  SessionConfig* config = new SessionConfig();
  config->instrumentationType = 1;
  config->disableCPUProfiling = false;
  config->lineNumbers = true;
  return config;
}

struct Counts {
  int rewritten = 0;
  int unchanged = 0;
  int unreadable = 0;
  int poolTooLarge = 0;
  int poolFull = 0;
  int refused() const { return unreadable + poolTooLarge + poolFull; }
};

bool isModuleInfo(const std::string& path) {
  return std::filesystem::path(path).filename() == "module-info.class";
}

}  // namespace

// instrument [--config SESSION.xml] [--options STRING] IN OUT: every class
// below IN, in sorted order, through the agent's class-load driver as the
// VM's class-load hook runs it, into OUT at the same path (unchanged classes
// and module-info as they were). Exits 2 on I/O errors.
int runInstrument(int argc, char** argv) {
  const char* configPath = nullptr;
  const char* options = nullptr;
  while (argc > 2) {
    if (std::strcmp(argv[0], "--config") == 0) {
      configPath = argv[1];
    } else if (std::strcmp(argv[0], "--options") == 0) {
      options = argv[1];
    } else {
      return usageError();
    }
    argc -= 2;
    argv += 2;
  }
  if (argc != 2) return usageError();
  const std::string in = argv[0];
  const std::string out = argv[1];
  std::vector<std::string> paths;
  if (!classcorpus::listClassFiles(in, &paths)) {
    std::fprintf(stderr, "cannot read directory %s\n", in.c_str());
    return 2;
  }

  OfflineSession* session = new OfflineSession();
  session->setSessionConfig(everyMethodSelected());
  LiveClassProfilingSession* classPart = session->installClassPart();
  g_instrumentJre = true;
  if (options != nullptr) AgentOptions::apply(session, options, nullptr);
  SessionConfig* config = session->getSessionConfig();
  if (configPath != nullptr) {
    config = new SessionConfig();
    config->readFromFile(configPath, SessionConfig::NO_SESSION_ID, session);
    session->setSessionConfig(config);
  }
  // The configuration's filters (none by default), as applying it installs them.
  classPart->setFilters(config->_filterConfig->getFilters(), config->_filterConfig->isFilterInclusive(), nullptr,
                        false);

  Counts counts;
  std::vector<unsigned char> bytes;
  for (const std::string& path : paths) {
    if (!classcorpus::readFile(path, &bytes)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    const std::string target = out + "/" + std::filesystem::relative(path, in).string();
    unsigned char* rewritten = nullptr;
    int length = 0;
    if (!isModuleInfo(path) && !bytes.empty()) {
      Helper::doInstrumentation(nullptr, bytes.data(), static_cast<int>(bytes.size()), &rewritten, &length, false,
                                false, false);
      switch (Helper::lastOutcome) {
        case Helper::REWRITTEN: counts.rewritten++; break;
        case Helper::UNREADABLE: counts.unreadable++; break;
        case Helper::POOL_TOO_LARGE: counts.poolTooLarge++; break;
        case Helper::POOL_FULL: counts.poolFull++; break;
        case Helper::UNCHANGED: counts.unchanged++; break;
      }
    }
    const bool ok = rewritten != nullptr
                        ? classcorpus::writeFile(target, reinterpret_cast<const char*>(rewritten),
                                                 static_cast<size_t>(length))
                        : classcorpus::writeFile(target, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    delete[] rewritten;
    if (!ok) {
      std::fprintf(stderr, "cannot write %s\n", target.c_str());
      return 2;
    }
  }
  const Instrumenter::Statistics& methods = Instrumenter::statistics;
  std::printf("%d classes rewritten, %d unchanged, %d refused\n", counts.rewritten, counts.unchanged,
              counts.refused());
  std::printf("refused: unreadable %d, constant pool over 65450 %d, constant pool full %d\n", counts.unreadable,
              counts.poolTooLarge, counts.poolFull);
  std::printf("methods: %d hooked, %d without call-site wrappers (too large), %d kept (2: %d, 3: %d, 4: %d)\n",
              methods.hooked, methods.withoutWrappers, methods.kept[2] + methods.kept[3] + methods.kept[4],
              methods.kept[2], methods.kept[3], methods.kept[4]);
  // The session and its records stay: the process ends here.
  return 0;
}
