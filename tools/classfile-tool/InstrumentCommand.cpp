/*
 * Runs a tree of classes through the agent's instrumentation outside a VM and prints what happened
 * to classes and methods. Arguments and the probe file are checked first, then the process-wide
 * offline session is started and the probes are registered, and only then does the first class go
 * through. Each class leaves its outcome in a static of the driver, which is counted before the
 * next class overwrites it. Once the session has started, every way out passes through
 * offline::finish().
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ClassCorpus.h"
#include "Commands.h"
#include "OfflineInstrumentation.h"
#include "ProbeLines.h"
#include "shared/AnnotationInstrumentation.h"
#include "shared/Instrumenter.h"
#include "shared/LiveClassProfilingHelper.h"

namespace {

typedef LiveClassProfilingHelper Helper;

// Covers only classes handed to the driver. Module descriptors and empty files are copied without
// being counted, so the totals can be lower than the number of files.
struct Counts {
  int rewritten = 0;
  int unchanged = 0;
  int unreadable = 0;
  int poolTooLarge = 0;
  int poolFull = 0;
  int refused() const { return unreadable + poolTooLarge + poolFull; }
};

// Compares the last path component alone, so a descriptor is recognized at any depth below IN.
bool isModuleInfo(const std::string& path) {
  return std::filesystem::path(path).filename() == "module-info.class";
}

}  // namespace

// instrument [--config SESSION.xml [--session ID]] [--options STRING] [--probes FILE] IN OUT:
// every class
// below IN, in sorted order, through the agent's class-load driver as the
// VM's class-load hook runs it, into OUT at the same path (unchanged classes
// and module-info as they were). Exits 2 on I/O errors.
int runInstrument(int argc, char** argv) {
  const char* configPath = nullptr;
  const char* options = nullptr;
  int sessionId = -1;
  const char* probesPath = nullptr;
  // Options come in pairs, and the last two arguments are left for IN and OUT. With "--options X
  // in out" one round takes 4 down to 2. An option without its value, as in "--options in out",
  // leaves one argument and ends in the usage error below. More than two arguments also guarantees
  // that argv[1] exists.
  while (argc > 2) {
    if (std::strcmp(argv[0], "--config") == 0) {
      configPath = argv[1];
    } else if (std::strcmp(argv[0], "--session") == 0) {
      char* end = nullptr;
      sessionId = static_cast<int>(std::strtol(argv[1], &end, 10));
      // The first test catches text without a number, the second anything after it: "7" passes,
      // "7x" does not.
      if (end == argv[1] || *end != '\0') return usageError();
    } else if (std::strcmp(argv[0], "--options") == 0) {
      options = argv[1];
    } else if (std::strcmp(argv[0], "--probes") == 0) {
      probesPath = argv[1];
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

  // The probe methods join the hook table as the Java half's registration adds them.
  std::vector<probelines::ProbeLine> probes;
  std::string problem;
  // Read before the session starts, so a bad probe file can return without any session cleanup.
  if (probesPath != nullptr && !probelines::readProbeFile(probesPath, &probes, &problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 2;
  }

  offline::startSession(options, configPath, sessionId);
  for (const probelines::ProbeLine& p : probes) {
    // Lines with id 0 are accepted by the parser but not registered.
    if (p.id == 0) continue;
    // An empty class name stands for the "-" of the probe file and is passed on as null.
    AnnotationInstrumentation::addAnnotationMethod(p.className.empty() ? nullptr : p.className.c_str(),
                                                   p.name.c_str(), p.descriptor.c_str(), p.id, p.flags, p.type);
  }

  Counts counts;
  std::vector<unsigned char> bytes;
  for (const std::string& path : paths) {
    if (!classcorpus::readFile(path, &bytes)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      offline::finish();
      return 2;
    }
    const std::string target = out + "/" + std::filesystem::relative(path, in).string();
    unsigned char* rewritten = nullptr;
    int length = 0;
    // Files skipped here keep a null result and so take the copying branch below.
    if (!isModuleInfo(path) && !bytes.empty()) {
      offline::instrument(bytes.data(), static_cast<int>(bytes.size()), &rewritten, &length);
      // Must be read directly after the call, since the value describes only the latest class.
      switch (Helper::lastOutcome) {
        case Helper::REWRITTEN: counts.rewritten++; break;
        case Helper::UNREADABLE: counts.unreadable++; break;
        case Helper::POOL_TOO_LARGE: counts.poolTooLarge++; break;
        case Helper::POOL_FULL: counts.poolFull++; break;
        case Helper::UNCHANGED: counts.unchanged++; break;
      }
    }
    // The choice rests on the returned array, not on the outcome, so refused and unchanged classes
    // both end up as exact copies.
    const bool ok = rewritten != nullptr
                        ? classcorpus::writeFile(target, reinterpret_cast<const char*>(rewritten),
                                                 static_cast<size_t>(length))
                        : classcorpus::writeFile(target, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    delete[] rewritten;
    if (!ok) {
      std::fprintf(stderr, "cannot write %s\n", target.c_str());
      offline::finish();
      return 2;
    }
  }
  offline::finish();
  // Read once after the loop, so the figures cover the whole run and not one class.
  const Instrumenter::Statistics& methods = Instrumenter::statistics;
  std::printf("%d classes rewritten, %d unchanged, %d refused\n", counts.rewritten, counts.unchanged,
              counts.refused());
  std::printf("refused: unreadable %d, constant pool over 65450 %d, constant pool full %d\n", counts.unreadable,
              counts.poolTooLarge, counts.poolFull);
  // The kept total is the sum of the three codes printed after it: 1, 2 and 3 give 6.
  std::printf("methods: %d hooked, %d without call-site wrappers (too large), %d kept (2: %d, 3: %d, 4: %d)\n",
              methods.hooked, methods.withoutWrappers, methods.kept[2] + methods.kept[3] + methods.kept[4],
              methods.kept[2], methods.kept[3], methods.kept[4]);
  return 0;
}
