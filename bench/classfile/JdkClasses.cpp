/*
 * Picks a class directory, either given or freshly extracted, and filters its files through a
 * round trip into one in-memory corpus that later calls share.
 */
#include "JdkClasses.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ClassCorpus.h"
#include "RoundTrip.h"

namespace benchcorpus {

const Corpus& jdkClasses() {
  // Never deleted, so the returned reference stays valid until the process ends.
  static Corpus* loaded = [] {
    Corpus* c = new Corpus();
    std::string dir;
    bool extracted = false;
    const char* given = std::getenv("KELMORANT_CLASS_CORPUS");
    if (given != nullptr) {
      dir = given;
    } else if (classcorpus::extractJdkImage(KELMORANT_JIMAGE, KELMORANT_JDK_MODULES, &dir)) {
      extracted = true;
    } else {
      std::fprintf(stderr, "cannot extract the JDK image\n");
      std::exit(1);
    }
    std::vector<std::string> paths;
    classcorpus::listClassFiles(dir, &paths);
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> written;
    for (const std::string& path : paths) {
      if (!classcorpus::readFile(path, &bytes)) continue;
      // Only classes the library reads (the module descriptors are not).
      if (roundtrip::roundTrip(bytes, &written) != roundtrip::Outcome::IDENTICAL) continue;
      // Counted only for kept classes, so the total matches what one benchmark pass processes.
      c->bytes += static_cast<int64_t>(bytes.size());
      c->classes.push_back(bytes);
    }
    // A directory named by the environment variable belongs to the user and must survive.
    if (extracted) classcorpus::removeTree(dir);
    return c;
  }();
  return *loaded;
}

}  // namespace benchcorpus
